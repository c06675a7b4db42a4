// Download throughput and cost per pack from nginx on loopback, to disk, for three contenders
// side by side in one run: the worker on the launcher's own reply (LauncherNetworkManager), the
// same worker on the network layer's own reply (a plain QNetworkAccessManager), and curl.
// downloadFile runs as the launcher runs it: in a worker thread's own event loop, the whole
// series inside one queued call, so that whatever a pack leaves for that loop piles up as it
// would in a run.
//  1. one big pack: throughput, processor time (every thread of the contender: the worker's,
//     the reply's own, curl's) and peak resident memory;
//  2. for each count of packs (100 and 6,000 by default): time per pack and peak resident
//     memory of fetching them one after another (curl: one process fetching the same URLs in
//     sequence over one connection).
// Exits non-zero when any download fails or leaves a file of the wrong size.
//   bench_download [--big-mib=2048] [--counts=100,6000] [--pack-kib=16] [--rounds=6] [--dir=PATH]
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
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

/// The processor time (user and system) that this process has used, in seconds.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// Runs curl with `arguments` under /usr/bin/time; `*peakMiB` becomes its peak resident size
/// and `*cpuSeconds` the processor time it used.
bool runCurl(const QStringList& arguments, const QString& peakFile, double* peakMiB, double* cpuSeconds)
{
    QProcess curl;
    curl.start(QStringLiteral("/usr/bin/time"),
        QStringList { QStringLiteral("-f"), QStringLiteral("%M %U %S"), QStringLiteral("-o"), peakFile,
            QStringLiteral("curl") }
            + arguments);
    const bool ran
        = curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    QFile peak(peakFile);
    if (!ran || !peak.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> figures = peak.readAll().simplified().split(' ');
    if (figures.size() != 3)
        return false;
    *peakMiB = qMax(*peakMiB, figures[0].toDouble() / 1024);
    *cpuSeconds = figures[1].toDouble() + figures[2].toDouble();
    return true;
}

void discardDebugOutput(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

/// A worker in a thread of its own, as UpdateFileController sets it up; with `qtReply` its
/// requests go to the network layer's own reply instead of the launcher's.
class WorkerThread
{
public:
    explicit WorkerThread(bool qtReply)
        : worker(new Worker)
    {
        if (qtReply) {
            delete worker->network;
            worker->network = new QNetworkAccessManager(worker);
        }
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
    /// of failed downloads, `*nanoseconds` the time the call took, `*cpuSeconds` the processor
    /// time that the process used meanwhile (in every thread: the worker's, the reply's own),
    /// `*peakMiB` the peak resident size of the process during it and `*riseMiB` how far that
    /// peak rose above the size at the start (both workers share the process, so the rise is
    /// this one's own).
    int fetch(const QStringList& packs, const QString& root, qint64* nanoseconds, double* cpuSeconds,
        double* peakMiB, double* riseMiB)
    {
        int failures = 0;
        QSemaphore done;
        BenchTools::resetPeakResident();
        const double residentBefore = peakResidentMiB();
        const double cpuBefore = processCpuSeconds();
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
        *cpuSeconds = processCpuSeconds() - cpuBefore;
        *peakMiB = qMax(*peakMiB, peakResidentMiB());
        *riseMiB = qMax(*riseMiB, peakResidentMiB() - residentBefore);
        return failures;
    }

private:
    QThread thread;
    Worker* worker;
};

/// One contender's best time, least processor time and highest peak over the rounds.
struct Result
{
    qint64 nanoseconds = -1;
    double cpuSeconds = -1;
    double peakMiB = 0;
    double riseMiB = -1;  ///< above the resident size at the start; -1 for another process
    QList<qint64> rounds; ///< each round's time

    void add(qint64 candidate, double candidateCpuSeconds)
    {
        rounds << candidate;
        if (nanoseconds < 0 || candidate < nanoseconds)
            nanoseconds = candidate;
        if (cpuSeconds < 0 || candidateCpuSeconds < cpuSeconds)
            cpuSeconds = candidateCpuSeconds;
    }
};

enum Contender { LauncherReply, QtReply, Curl, ContenderCount };
const char* const contenderNames[ContenderCount] = { "launcher reply", "Qt reply", "curl" };

struct Series
{
    int count = 0;
    Result results[ContenderCount];
};

QString memoryText(const Result& result)
{
    const QString peak = QStringLiteral("%1 MiB").arg(result.peakMiB, 0, 'f', 1);
    return result.riseMiB < 0 ? peak : peak + QStringLiteral(" (+%1)").arg(result.riseMiB, 0, 'f', 1);
}

/// The median over the rounds of `other`'s time over `launcher`'s in the same round: what
/// the kernel's state costs a round costs both, which a ratio of best times can hide.
double medianRoundRatio(const Result& other, const Result& launcher)
{
    QList<double> ratios;
    for (int round = 0; round < qMin(other.rounds.size(), launcher.rounds.size()); ++round)
        ratios << double(other.rounds[round]) / double(launcher.rounds[round]);
    if (ratios.isEmpty())
        return 0;
    std::sort(ratios.begin(), ratios.end());
    const int middle = ratios.size() / 2;
    return ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
}

/// How many of `names` in `folder` lack the size `size`.
int wrongSizes(const QString& folder, const QStringList& names, qint64 size)
{
    int wrong = 0;
    for (const QString& name : names) {
        if (QFileInfo(folder + QLatin1Char('/') + name).size() != size)
            ++wrong;
    }
    return wrong;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The worker names every file it downloads on the debug output; thousands of lines of it
    // would measure the terminal.
    qInstallMessageHandler(discardDebugOutput);
    const qint64 bigSize
        = BenchTools::argument(QStringLiteral("big-mib"), QStringLiteral("2048")).toLongLong() << 20;
    const qint64 packSize
        = BenchTools::argument(QStringLiteral("pack-kib"), QStringLiteral("16")).toLongLong() * 1024;
    const int rounds = BenchTools::argument(QStringLiteral("rounds"), QStringLiteral("6")).toInt();
    QList<int> counts;
    for (const QString& count :
        BenchTools::argument(QStringLiteral("counts"), QStringLiteral("100,6000")).split(QLatin1Char(',')))
        counts << count.toInt();
    const int mostPacks = *std::max_element(counts.cbegin(), counts.cend());

    QTemporaryDir temporary(BenchTools::temporaryTemplate(QStringLiteral("bench_download")));
    if (!temporary.isValid())
        return 1;
    const QString served = temporary.filePath(QStringLiteral("www"));
    const QString workerOut = temporary.filePath(QStringLiteral("worker"));
    const QString curlOut = temporary.filePath(QStringLiteral("curl"));
    const QString curlPeak = temporary.filePath(QStringLiteral("curl-peak"));
    QDir().mkpath(served);
    QDir().mkpath(workerOut);
    QDir().mkpath(curlOut);

    const QString bigPack = QStringLiteral("big.dat.0000abcd.pack");
    if (!BenchTools::writeRandomFile(served + QLatin1Char('/') + bigPack, bigSize, 1))
        return 1;
    QStringList smallPacks;
    for (int i = 0; i < mostPacks; ++i) {
        smallPacks << QStringLiteral("f%1.dat.0000abcd.pack").arg(i);
        if (!BenchTools::writeRandomFile(
                served + QLatin1Char('/') + smallPacks.last(), packSize, static_cast<quint32>(i + 2)))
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
    QStringList servedFiles { served + QLatin1Char('/') + bigPack };
    for (const QString& pack : smallPacks)
        servedFiles << served + QLatin1Char('/') + pack;
    const QString scratch = temporary.filePath(QStringLiteral("scratch"));
    const auto settle = [&](qint64 writeBytes) {
        QDir(curlOut).removeRecursively();
        QDir().mkpath(curlOut);
        for (const QString& name : QDir(workerOut).entryList(QDir::Files))
            QFile::remove(workerOut + QLatin1Char('/') + name);
        QProcess::execute(QStringLiteral("sync"), {});
        BenchTools::warmCache(servedFiles);
        // The kernel gives the page cache large pieces of memory for large writes, and after
        // many small files whoever writes first pays for gathering them: two to five times
        // the time. Writing as much once beforehand spares the measured pass that cost.
        if (writeBytes > 0) {
            if (!BenchTools::writeRandomFile(scratch, writeBytes, 0))
                ++failures;
            QFile::remove(scratch);
            QProcess::execute(QStringLiteral("sync"), {});
        }
    };
    const auto curlConfig = [&](int count) {
        const QString path = temporary.filePath(QStringLiteral("curl-%1.config").arg(count));
        QFile config(path);
        if (config.open(QIODevice::WriteOnly)) {
            for (const QString& pack : smallPacks.mid(0, count))
                config.write(QStringLiteral("url = \"%1\"\noutput = \"%2/%3\"\n")
                                 .arg(root + pack, curlOut, pack)
                                 .toUtf8());
        }
        return path;
    };

    WorkerThread launcherWorker(false);
    WorkerThread qtWorker(true);
    WorkerThread* workers[] = { &launcherWorker, &qtWorker };
    Result big[ContenderCount];
    QList<Series> series;
    for (const int count : counts) {
        Series one;
        one.count = count;
        series << one;
    }
    // One pass of `contender` over `packs` of `size` bytes each, into `*result`.
    const auto pass = [&](Contender contender, const QStringList& packs, qint64 size,
                          const QString& curlConfigPath, Result* result) {
        settle(size == bigSize ? bigSize : 0);
        if (contender == Curl) {
            QElapsedTimer clock;
            clock.start();
            const QStringList arguments = packs.size() == 1
                ? QStringList { QStringLiteral("-s"), QStringLiteral("-o"),
                      curlOut + QLatin1Char('/') + packs.first(), root + packs.first() }
                : QStringList { QStringLiteral("-s"), QStringLiteral("-K"), curlConfigPath };
            double cpuSeconds = 0;
            if (!runCurl(arguments, curlPeak, &result->peakMiB, &cpuSeconds))
                ++failures;
            result->add(clock.nsecsElapsed(), cpuSeconds);
            failures += wrongSizes(curlOut, packs, size);
            return;
        }
        qint64 elapsed = 0;
        double cpuSeconds = 0;
        failures += workers[contender]->fetch(
            packs, root, &elapsed, &cpuSeconds, &result->peakMiB, &result->riseMiB);
        result->add(elapsed, cpuSeconds);
        failures += wrongSizes(workerOut, packs, size);
    };
    // A pass pays for what the one before it left behind (whoever follows curl runs slower
    // here), and for its place in the round: each round turns the order by one, and every
    // second set of three rounds runs it backwards, so that in six rounds each contender has
    // each place once in each direction and follows each of the others equally often.
    for (int round = 0; round < rounds; ++round) {
        const int turn = round % ContenderCount;
        const bool backwards = round / ContenderCount % 2 == 1;
        QList<Contender> order;
        for (int place = 0; place < ContenderCount; ++place)
            order << Contender((backwards ? turn - place + ContenderCount : turn + place) % ContenderCount);
        for (const Contender contender : qAsConst(order))
            pass(contender, { bigPack }, bigSize, QString(), &big[contender]);
        for (Series& one : series) {
            const QString config = curlConfig(one.count);
            for (const Contender contender : qAsConst(order))
                pass(contender, smallPacks.mid(0, one.count), packSize, config, &one.results[contender]);
        }
    }

    std::printf("one pack of %lld MiB from nginx to disk (workers in a thread of their own), best of %d\n",
        static_cast<long long>(bigSize >> 20), rounds);
    std::printf(
        "  %-16s %10s %10s %16s %24s\n", "", "MB/s", "seconds", "CPU s per GiB", "peak resident (rise)");
    for (int contender = 0; contender < ContenderCount; ++contender) {
        std::printf("  %-16s %10.0f %10.2f %16.2f %24s\n", contenderNames[contender],
            BenchTools::megabytesPerSecond(bigSize, big[contender].nanoseconds),
            big[contender].nanoseconds / 1e9, big[contender].cpuSeconds / (double(bigSize) / (1 << 30)),
            qPrintable(memoryText(big[contender])));
    }
    std::printf("  launcher reply / Qt reply %.3f, launcher reply / curl %.3f (throughput; goal >= 1.0)\n",
        static_cast<double>(big[QtReply].nanoseconds) / static_cast<double>(big[LauncherReply].nanoseconds),
        static_cast<double>(big[Curl].nanoseconds) / static_cast<double>(big[LauncherReply].nanoseconds));
    std::printf("  median over the rounds: launcher reply / Qt reply %.3f, launcher reply / curl %.3f\n",
        medianRoundRatio(big[QtReply], big[LauncherReply]), medianRoundRatio(big[Curl], big[LauncherReply]));
    // Writing to the page cache costs the same for every contender but varies from run to run
    // with the kernel's state; the processor time shows what each one adds.
    std::printf("  processor time: Qt reply / launcher reply %.3f, curl / launcher reply %.3f\n",
        big[QtReply].cpuSeconds / big[LauncherReply].cpuSeconds,
        big[Curl].cpuSeconds / big[LauncherReply].cpuSeconds);

    std::printf("packs of %lld KiB one after another in one run: time per pack, peak resident (rise)\n",
        static_cast<long long>(packSize / 1024));
    std::printf("  %8s", "packs");
    for (const char* name : contenderNames)
        std::printf("  %34s", name);
    std::printf("\n");
    for (const Series& one : qAsConst(series)) {
        std::printf("  %8d", one.count);
        for (const Result& result : one.results)
            std::printf(
                "  %9.1f us %22s", result.nanoseconds / 1e3 / one.count, qPrintable(memoryText(result)));
        std::printf("\n");
    }
    std::printf("  (peak memory flat in the count)\n");
    std::printf("failures: %d\n", failures);
    return failures == 0 ? 0 : 2;
}
