// The path rules on listed paths of 10 to 80 KB, next to one plain counting pass over the
// same text: a rule whose time per character grows with the path's length shows here as a
// ratio that doubles with each row.
//   bench_pathrules [--max-kib=80] [--rounds=5]

#include "BenchTools.h"
#include "GameFolderPath.h"
#include "PathRules.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>

namespace {

/// Best time of `rounds` calls of `run`, in nanoseconds.
qint64 bestNanoseconds(int rounds, const std::function<void()>& run)
{
    qint64 best = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        const qint64 elapsed = timer.nsecsElapsed();
        if (best < 0 || elapsed < best)
            best = elapsed;
    }
    return best;
}

struct Shape
{
    const char* name;
    std::function<QString(int)> make;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int maxKib = BenchTools::argument(QStringLiteral("max-kib"), QStringLiteral("80")).toInt();
    const int rounds = BenchTools::argument(QStringLiteral("rounds"), QStringLiteral("5")).toInt();

    const Shape shapes[] = {
        { "points then \\",
            [](int size) -> QString {
                return QString(size - 6, QLatin1Char('.')) + QStringLiteral("\\a.dat");
            } },
        { "points then /",
            [](int size) -> QString {
                return QString(size - 6, QLatin1Char('.')) + QStringLiteral("/a.dat");
            } },
        { "points alone", [](int size) -> QString { return QString(size, QLatin1Char('.')); } },
        { "\\.\\ repeated", [](int size) -> QString { return QStringLiteral("\\.").repeated(size / 2); } },
        { "separators alone", [](int size) -> QString { return QStringLiteral("\\/").repeated(size / 2); } },
    };

    std::printf("%-18s %8s %14s %14s %14s %14s %10s\n", "path", "KiB", "scan ns/char", "normalize",
        "excepted", "inside rule", "ratio");
    for (const Shape& shape : shapes) {
        for (int kib = 10; kib <= maxKib; kib *= 2) {
            const QString path = shape.make(kib * 1024);
            const double chars = path.size();
            volatile int sink = 0;
            const qint64 scan = bestNanoseconds(rounds, [&] { sink = sink + path.count(QLatin1Char('.')); });
            const qint64 normalize = bestNanoseconds(rounds, [&] {
                QString text = path;
                sink = sink + normalizePath(text).size();
            });
            const qint64 excepted = bestNanoseconds(rounds,
                [&] { sink = sink + (isExceptedFile(QStringLiteral("system\\a.dat;"), path) ? 1 : 0); });
            const qint64 parent
                = bestNanoseconds(rounds, [&] { sink = sink + (staysInsideGameFolder(path) ? 1 : 0); });
            std::printf("%-18s %8d %14.2f %14.2f %14.2f %14.2f %10.1f\n", shape.name, kib, scan / chars,
                normalize / chars, excepted / chars, parent / chars,
                double(normalize) / double(qMax<qint64>(scan, 1)));
        }
    }
    std::printf(
        "(ns/char columns; ratio: normalizePath over the scan, which stays flat when the rule is linear)\n");
    return 0;
}
