// Download throughput from nginx on loopback, to disk:
//  1. one big pack with Worker::downloadFile against `curl -o` from the same nginx;
//  2. many packs one after another with downloadFile against a single curl process that
//     fetches the same URLs in sequence over one connection.
//   bench_download [--big-mib=2048] [--count=2000] [--min-kib=64] [--max-kib=4096] [--rounds=2] [--dir=PATH]
// A quick run: bench_download --big-mib=64 --count=50

#include "BenchTools.h"
#include "NginxServer.h"
#include "Worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool runCurl(const QStringList& arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    return curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

void discardDebugOutput(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The worker names every file it downloads on the debug output; 2000 lines of it would
    // measure the terminal.
    qInstallMessageHandler(discardDebugOutput);
    const qint64 bigSize = BenchTools::argument(QStringLiteral("big-mib"), QStringLiteral("2048")).toLongLong() << 20;
    const int count = BenchTools::argument(QStringLiteral("count"), QStringLiteral("2000")).toInt();
    const qint64 minSize = BenchTools::argument(QStringLiteral("min-kib"), QStringLiteral("64")).toLongLong() * 1024;
    const qint64 maxSize = BenchTools::argument(QStringLiteral("max-kib"), QStringLiteral("4096")).toLongLong() * 1024;
    QTemporaryDir temporary(BenchTools::temporaryTemplate(QStringLiteral("bench_download")));
    if (!temporary.isValid())
        return 1;
    const QString served = temporary.filePath(QStringLiteral("www"));
    const QString workerOut = temporary.filePath(QStringLiteral("worker"));
    const QString curlOut = temporary.filePath(QStringLiteral("curl"));
    QDir().mkpath(served);
    QDir().mkpath(workerOut);
    QDir().mkpath(curlOut);

    const QString bigPack = QStringLiteral("big.dat.0000abcd.pack");
    if (!BenchTools::writeRandomFile(served + QLatin1Char('/') + bigPack, bigSize, 1))
        return 1;
    QStringList smallPacks;
    qint64 smallBytes = 0;
    QRandomGenerator sizes(11);
    for (int i = 0; i < count; ++i) {
        const qint64 size = minSize + sizes.bounded(static_cast<quint32>(maxSize - minSize + 1));
        smallPacks << QStringLiteral("f%1.dat.0000abcd.pack").arg(i);
        if (!BenchTools::writeRandomFile(served + QLatin1Char('/') + smallPacks.last(), size, static_cast<quint32>(i + 2)))
            return 1;
        smallBytes += size;
    }

    NginxServer nginx;
    if (!nginx.start(served)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(nginx.errorText()));
        return 1;
    }
    const QString root = nginx.baseUrl() + QLatin1Char('/');
    QDir::setCurrent(workerOut);
    Worker worker;
    int failures = 0;
    const int rounds = BenchTools::argument(QStringLiteral("rounds"), QStringLiteral("2")).toInt();

    // Every pass starts from the same state: served files in the page cache, earlier output
    // removed and written back, so that no pass pays for the previous one's dirty pages.
    QStringList servedFiles{served + QLatin1Char('/') + bigPack};
    for (const QString& pack : smallPacks)
        servedFiles << served + QLatin1Char('/') + pack;
    const auto settle = [&] {
        QDir(curlOut).removeRecursively();
        QDir().mkpath(curlOut);
        for (const QString& name : QDir(workerOut).entryList(QDir::Files))
            QFile::remove(workerOut + QLatin1Char('/') + name);
        QProcess::execute(QStringLiteral("sync"), {});
        BenchTools::warmCache(servedFiles);
    };
    const auto best = [](qint64 current, qint64 candidate) { return current < 0 || candidate < current ? candidate : current; };

    // 1. One big pack.
    QFile config(temporary.filePath(QStringLiteral("curl.config")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    for (const QString& pack : smallPacks)
        config.write(QStringLiteral("url = \"%1\"\noutput = \"%2/%3\"\n").arg(root + pack, curlOut, pack).toUtf8());
    config.close();

    qint64 curlBigTime = -1;
    qint64 workerBigTime = -1;
    qint64 curlManyTime = -1;
    qint64 workerManyTime = -1;
    QElapsedTimer clock;
    for (int round = 0; round < rounds; ++round) {
        settle();
        clock.start();
        if (!runCurl({QStringLiteral("-s"), QStringLiteral("-o"), curlOut + QLatin1Char('/') + bigPack, root + bigPack}))
            ++failures;
        curlBigTime = best(curlBigTime, clock.nsecsElapsed());

        settle();
        clock.start();
        if (!worker.downloadFile(QStringLiteral("big.dat"), QStringLiteral(".\\") + bigPack, root))
            ++failures;
        workerBigTime = best(workerBigTime, clock.nsecsElapsed());
        if (QFileInfo(bigPack).size() != bigSize)
            ++failures;

        // 2. Many packs in sequence; curl reads its URL list from a config file and keeps one
        //    connection open for all of them.
        settle();
        clock.start();
        if (!runCurl({QStringLiteral("-s"), QStringLiteral("-K"), config.fileName()}))
            ++failures;
        curlManyTime = best(curlManyTime, clock.nsecsElapsed());

        settle();
        clock.start();
        for (const QString& pack : smallPacks) {
            if (!worker.downloadFile(pack, QStringLiteral(".\\") + pack, root))
                ++failures;
        }
        workerManyTime = best(workerManyTime, clock.nsecsElapsed());
    }

    const double workerBig = BenchTools::megabytesPerSecond(bigSize, workerBigTime);
    const double curlBig = BenchTools::megabytesPerSecond(bigSize, curlBigTime);
    const double workerMany = BenchTools::megabytesPerSecond(smallBytes, workerManyTime);
    const double curlMany = BenchTools::megabytesPerSecond(smallBytes, curlManyTime);
    std::printf("one pack of %lld MiB from nginx to disk\n", static_cast<long long>(bigSize >> 20));
    std::printf("  downloadFile    %8.0f MB/s  (%.2f s)\n", workerBig, workerBigTime / 1e9);
    std::printf("  curl -o         %8.0f MB/s  (%.2f s)\n", curlBig, curlBigTime / 1e9);
    std::printf("  ratio downloadFile / curl: %.3f (goal >= 1.0)\n", workerBig / curlBig);
    std::printf("%d packs, %.1f MB in all, one after another\n", count, smallBytes / 1e6);
    std::printf("  downloadFile    %8.0f MB/s  (%.2f s)\n", workerMany, workerManyTime / 1e9);
    std::printf("  one curl        %8.0f MB/s  (%.2f s)\n", curlMany, curlManyTime / 1e9);
    std::printf("  ratio downloadFile / curl: %.3f (goal >= 0.8)\n", workerMany / curlMany);
    std::printf("failures: %d\n", failures);
    return failures == 0 ? 0 : 2;
}
