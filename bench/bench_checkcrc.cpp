// Verification throughput: Worker::checkCrc against a plain loop of 262144-byte reads into
// zlib's adler32 (the limit for this sum) and against reading alone, on the same files in
// the same process, after a warm-up pass.
//   bench_checkcrc [--big-mib=2048] [--small-count=2000] [--dir=PATH] [--rounds=3]
// A quick run: bench_checkcrc --big-mib=64 --small-count=50

#include "BenchTools.h"
#include "ProcessStatus.h"
#include "Worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdio>

namespace {

constexpr qint64 Block = 262144;

/// The Adler-32 of the file at `path` into `sum`; false when it cannot be read.
bool zlibLoop(const QString& path, quint32* sum)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(Block, Qt::Uninitialized);
    uLong value = adler32(0L, Z_NULL, 0);
    qint64 count = 0;
    while ((count = file.read(buffer.data(), Block)) > 0)
        value = adler32(value, reinterpret_cast<const Bytef*>(buffer.constData()), static_cast<uInt>(count));
    *sum = static_cast<quint32>(value);
    return count == 0;
}

/// Reads the file at `path` to its end; false when it cannot be read.
bool readOnly(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(Block, Qt::Uninitialized);
    volatile quint32 touched = 0;
    qint64 count = 0;
    while ((count = file.read(buffer.data(), Block)) > 0)
        touched = touched + static_cast<unsigned char>(buffer[0]);
    return count == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 bigSize
        = BenchTools::argument(QStringLiteral("big-mib"), QStringLiteral("2048")).toLongLong() << 20;
    const int smallCount
        = BenchTools::argument(QStringLiteral("small-count"), QStringLiteral("2000")).toInt();
    const int rounds = BenchTools::argument(QStringLiteral("rounds"), QStringLiteral("3")).toInt();
    QTemporaryDir temporary(BenchTools::temporaryTemplate(QStringLiteral("bench_checkcrc")));
    if (!temporary.isValid())
        return 1;

    QStringList files;
    qint64 totalBytes = 0;
    QRandomGenerator sizes(42);
    files << temporary.filePath(QStringLiteral("big.dat"));
    if (!BenchTools::writeRandomFile(files.last(), bigSize, 1))
        return 1;
    totalBytes += bigSize;
    for (int i = 0; i < smallCount; ++i) {
        const qint64 size = 65536 + sizes.bounded(4 * 1024 * 1024 - 65536 + 1);
        files << temporary.filePath(QStringLiteral("small%1.dat").arg(i));
        if (!BenchTools::writeRandomFile(files.last(), size, static_cast<quint32>(i + 2)))
            return 1;
        totalBytes += size;
    }
    BenchTools::warmCache(files);

    QHash<QString, quint32> sums;
    for (const QString& path : files) {
        quint32 sum = 0;
        if (!zlibLoop(path, &sum))
            return 1;
        sums.insert(path, sum);
    }

    Worker worker;
    const double residentBefore = peakResidentMiB();
    BenchTools::resetPeakResident();
    int mismatches = 0;
    const qint64 workerTime = BenchTools::bestPass(
        rounds, files, [&](const QString& path) { return worker.checkCrc(path, sums.value(path), nullptr); },
        &mismatches);
    const double residentDuring = peakResidentMiB();
    const auto zlibPass = [&sums](const QString& path) {
        quint32 sum = 0;
        return zlibLoop(path, &sum) && sum == sums.value(path);
    };
    const qint64 zlibTime = BenchTools::bestPass(rounds, files, zlibPass, &mismatches);
    const qint64 readTime = BenchTools::bestPass(rounds, files, readOnly, &mismatches);

    const double workerRate = BenchTools::megabytesPerSecond(totalBytes, workerTime);
    const double zlibRate = BenchTools::megabytesPerSecond(totalBytes, zlibTime);
    const double readRate = BenchTools::megabytesPerSecond(totalBytes, readTime);
    std::printf("files: 1 x %lld MiB + %d small, %.1f MB in all, best of %d passes, warm cache\n",
        static_cast<long long>(bigSize >> 20), smallCount, totalBytes / 1e6, rounds);
    std::printf("checkCrc        %8.0f MB/s\n", workerRate);
    std::printf("zlib adler32    %8.0f MB/s\n", zlibRate);
    std::printf("read alone      %8.0f MB/s\n", readRate);
    std::printf("ratio checkCrc / zlib loop: %.3f (goal >= 0.95)\n", workerRate / zlibRate);
    std::printf(
        "peak resident during checkCrc: %.1f MiB (before: %.1f MiB)\n", residentDuring, residentBefore);
    std::printf("failures (sum mismatches, unreadable files): %d\n", mismatches);
    return mismatches == 0 ? 0 : 2;
}
