// Peak memory of an update run that replaces one big file: the pack is served by nginx,
// downloaded, unpacked and deleted by Worker::updateFiles, and the process's peak resident
// size is printed before and after.
//   bench_update_memory [--mib=2048] [--dir=PATH]
// A quick run: bench_update_memory --mib=64

#include "BenchTools.h"
#include "NginxServer.h"
#include "PackBuilder.h"
#include "ProcessStatus.h"
#include "VersionBuilder.h"
#include "Worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = BenchTools::argument(QStringLiteral("mib"), QStringLiteral("2048")).toLongLong()
        << 20;
    QTemporaryDir temporary(BenchTools::temporaryTemplate(QStringLiteral("bench_update_memory")));
    if (!temporary.isValid())
        return 1;
    const QString files = temporary.filePath(QStringLiteral("files"));
    const QString game = temporary.filePath(QStringLiteral("game"));
    QDir().mkpath(files + QStringLiteral("/system"));
    QDir().mkpath(game);
    if (!BenchTools::writeRandomFile(files + QStringLiteral("/system/big.dat"), size, 3))
        return 1;
    VersionBuilder version(files);
    version.setCompressionLevel(0); // random data does not deflate; storing keeps the set-up short
    if (!version.build(temporary.filePath(QStringLiteral("www/v1")))) {
        std::fprintf(stderr, "%s\n", qPrintable(version.errorString()));
        return 1;
    }
    QFile::remove(files + QStringLiteral("/system/big.dat"));

    NginxServer nginx;
    if (!nginx.start(temporary.filePath(QStringLiteral("www")))) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(nginx.errorText()));
        return 1;
    }
    QDir::setCurrent(game);
    QSettings settings(temporary.filePath(QStringLiteral("Kestrune.ini")), QSettings::IniFormat);

    Worker worker;
    const double before = peakResidentMiB();
    QElapsedTimer clock;
    clock.start();
    const bool finished = worker.updateFiles(
        nginx.baseUrl() + QStringLiteral("/v1/"), version.entries(), Updater::QuickCheck, &settings);
    const qint64 elapsed = clock.nsecsElapsed();
    const double peak = peakResidentMiB();
    const bool complete = QFileInfo(QStringLiteral("system/big.dat")).size() == size;

    std::printf("update of one %lld MiB file from nginx: %s in %.2f s\n", static_cast<long long>(size >> 20),
        finished && complete ? "finished" : "FAILED", elapsed / 1e9);
    std::printf("peak resident: %.1f MiB (%.1f MiB before the run; goal below 64 MiB)\n", peak, before);
    return finished && complete ? 0 : 2;
}
