// Parses a generated patch list of 200,000 lines and compares the parse rate with the time
// it takes just to read the same bytes from disk; both in MB/s. Also parses a quarter and a
// half of the list, so a cost that grows faster than the list shows in the per-line times.

#include "PatchListParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray makePatchList(int lines)
{
    QByteArray list;
    list.reserve(lines * 64);
    for (int i = 0; i < lines; ++i) {
        const QByteArray number = QByteArray::number(i);
        switch (i % 10) {
        case 0:
            list += "[d]\tsystem\\old\\file" + number + ".dat\r\n";
            break;
        case 1:
            list += "[f]\t" + QByteArray::number(i * 2654435761u, 16) + "\tmaps\\map" + number + ".map\r\n";
            break;
        default:
            list += "[s]\t" + QByteArray::number(i * 2654435761u, 16) + "\tsystem\\data\\folder"
                + QByteArray::number(i % 97) + "\\file" + number + (i % 7 == 0 ? ".txt.ru" : ".dat") + "\r\n";
        }
    }
    return list;
}

/// Best of a few runs, in seconds.
template<typename Run> double bestSeconds(Run run)
{
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = qMin(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("patch.dat"));
    const int lines = 200000;
    const QByteArray body = makePatchList(lines);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            return 1;
    }
    const double megabytes = double(body.size()) / 1e6;

    int failures = 0;
    const double readSeconds = bestSeconds([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll().size() != body.size())
            ++failures;
    });

    std::printf("patch list: %d lines, %.1f MB\n", lines, megabytes);
    std::printf("read file:  %8.1f ms  %8.1f MB/s\n", readSeconds * 1e3, megabytes / readSeconds);
    for (const int part : { lines / 4, lines / 2, lines }) {
        const QByteArray slice = makePatchList(part);
        int parsed = 0;
        const double seconds = bestSeconds([&] {
            QList<PatchEntry> patches;
            parsePatchList(slice, patches);
            parsed = patches.size();
        });
        std::printf("parse %6d lines: %8.1f ms  %8.1f MB/s  %6.0f ns/line  (%d entries)\n", part,
            seconds * 1e3, double(slice.size()) / 1e6 / seconds, seconds * 1e9 / part, parsed);
        if (parsed != part)
            ++failures;
    }
    const double parseSeconds = bestSeconds([&] {
        QList<PatchEntry> patches;
        parsePatchList(body, patches);
        if (patches.size() != lines)
            ++failures;
    });
    std::printf("parse / read time ratio: %.1f\n", parseSeconds / readSeconds);
    std::printf("failures: %d\n", failures);
    return failures == 0 ? 0 : 2;
}
