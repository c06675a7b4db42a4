// Download throughput and cost per pack from nginx on loopback, to disk. downloadFile runs as
// the launcher runs it: in a worker thread's own event loop, the whole series inside one
// queued call, so that whatever a pack leaves for that loop piles up as it would in a run.
//  1. one big pack against `curl -o` from the same nginx;
//  2. for each count of packs (100 and 6,000 by default, side by side): time and peak resident
//     memory of fetching them one after another, against one curl process that fetches the same
//     URLs in sequence over one connection.
//   bench_download [--big-mib=2048] [--counts=100,6000] [--pack-kib=16] [--rounds=2] [--dir=PATH]
// A quick run: bench_download --big-mib=64 --counts=100,2000

#include "BenchTools.h"
#include "NginxServer.h"
#include "ProcessStatus.h"
#include "Worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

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

/// A worker in a thread of its own, as UpdateFileController sets it up.
class WorkerThread
{
public:
    WorkerThread()
        : worker(new Worker)
    {
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
    }
    ~WorkerThread()
    {
        thread.quit();
        thread.wait();
    }

    /// Fetches `packs` from `root` in one queued call in the worker thread; returns the number
    /// of failed downloads, `*nanoseconds` the time the call took and `*peakMiB` the peak
    /// resident size of the process during it.
    int fetch(const QStringList& packs, const QString& root, qint64* nanoseconds, double* peakMiB)
    {
        int failures = 0;
        QSemaphore done;
        BenchTools::resetPeakResident();
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(
            worker,
            [&] {
                for (const QString& pack : packs) {
                    if (!worker->downloadFile(pack, QStringLiteral(".\\") + pack, root))
                        ++failures;
                }
                done.release();
            },
            Qt::QueuedConnection);
        done.acquire();
        *nanoseconds = clock.nsecsElapsed();
        *peakMiB = peakResidentMiB();
        return failures;
    }

private:
    QThread thread;
    Worker* worker;
};

struct SeriesResult
{
    int count = 0;
    qint64 bytes = 0;
    qint64 workerTime = -1;
    qint64 curlTime = -1;
    double workerPeakMiB = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The worker names every file it downloads on the debug output; thousands of lines of it
    // would measure the terminal.
    qInstallMessageHandler(discardDebugOutput);
    const qint64 bigSize = BenchTools::argument(QStringLiteral("big-mib"), QStringLiteral("2048")).toLongLong() << 20;
    const qint64 packSize = BenchTools::argument(QStringLiteral("pack-kib"), QStringLiteral("16")).toLongLong() * 1024;
    const int rounds = BenchTools::argument(QStringLiteral("rounds"), QStringLiteral("2")).toInt();
    QList<int> counts;
    for (const QString& count : BenchTools::argument(QStringLiteral("counts"), QStringLiteral("100,6000")).split(QLatin1Char(',')))
        counts << count.toInt();
    const int mostPacks = *std::max_element(counts.cbegin(), counts.cend());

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
    for (int i = 0; i < mostPacks; ++i) {
        smallPacks << QStringLiteral("f%1.dat.0000abcd.pack").arg(i);
        if (!BenchTools::writeRandomFile(served + QLatin1Char('/') + smallPacks.last(), packSize, static_cast<quint32>(i + 2)))
            return 1;
    }

    NginxServer nginx;
    if (!nginx.start(served)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(nginx.errorText()));
        return 1;
    }
    const QString root = nginx.baseUrl() + QLatin1Char('/');
    QDir::setCurrent(workerOut);
    int failures = 0;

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
    const auto curlConfig = [&](int count) {
        const QString path = temporary.filePath(QStringLiteral("curl-%1.config").arg(count));
        QFile config(path);
        if (config.open(QIODevice::WriteOnly)) {
            for (const QString& pack : smallPacks.mid(0, count))
                config.write(QStringLiteral("url = \"%1\"\noutput = \"%2/%3\"\n").arg(root + pack, curlOut, pack).toUtf8());
        }
        return path;
    };

    WorkerThread workerThread;
    qint64 curlBigTime = -1;
    qint64 workerBigTime = -1;
    double bigPeakMiB = 0;
    QList<SeriesResult> series;
    for (const int count : counts) {
        SeriesResult result;
        result.count = count;
        result.bytes = count * packSize;
        series << result;
    }
    QElapsedTimer clock;
    for (int round = 0; round < rounds; ++round) {
        settle();
        clock.start();
        if (!runCurl({QStringLiteral("-s"), QStringLiteral("-o"), curlOut + QLatin1Char('/') + bigPack, root + bigPack}))
            ++failures;
        curlBigTime = best(curlBigTime, clock.nsecsElapsed());

        settle();
        qint64 elapsed = 0;
        failures += workerThread.fetch({bigPack}, root, &elapsed, &bigPeakMiB);
        workerBigTime = best(workerBigTime, elapsed);
        if (QFileInfo(bigPack).size() != bigSize)
            ++failures;

        for (SeriesResult& result : series) {
            const QString config = curlConfig(result.count);
            settle();
            clock.start();
            if (!runCurl({QStringLiteral("-s"), QStringLiteral("-K"), config}))
                ++failures;
            result.curlTime = best(result.curlTime, clock.nsecsElapsed());

            settle();
            double peak = 0;
            failures += workerThread.fetch(smallPacks.mid(0, result.count), root, &elapsed, &peak);
            result.workerTime = best(result.workerTime, elapsed);
            result.workerPeakMiB = qMax(result.workerPeakMiB, peak);
        }
    }

    const double workerBig = BenchTools::megabytesPerSecond(bigSize, workerBigTime);
    const double curlBig = BenchTools::megabytesPerSecond(bigSize, curlBigTime);
    std::printf("one pack of %lld MiB from nginx to disk, in the worker thread\n", static_cast<long long>(bigSize >> 20));
    std::printf("  downloadFile    %8.0f MB/s  (%.2f s, peak resident %.1f MiB)\n", workerBig, workerBigTime / 1e9, bigPeakMiB);
    std::printf("  curl -o         %8.0f MB/s  (%.2f s)\n", curlBig, curlBigTime / 1e9);
    std::printf("  ratio downloadFile / curl: %.3f (goal >= 1.0)\n", workerBig / curlBig);
    std::printf("packs of %lld KiB one after another in one run, in the worker thread\n", static_cast<long long>(packSize / 1024));
    std::printf("  %8s  %14s  %14s  %10s  %16s\n", "packs", "downloadFile", "one curl", "ratio", "peak resident");
    for (const SeriesResult& result : qAsConst(series)) {
        std::printf("  %8d  %11.1f us  %11.1f us  %10.3f  %12.1f MiB\n", result.count,
                    result.workerTime / 1e3 / result.count, result.curlTime / 1e3 / result.count,
                    static_cast<double>(result.curlTime) / static_cast<double>(result.workerTime), result.workerPeakMiB);
    }
    std::printf("  (time per pack; ratio curl / downloadFile, goal >= 0.8; peak memory flat in the count)\n");
    std::printf("failures: %d\n", failures);
    return failures == 0 ? 0 : 2;
}
