// Unpacking throughput: Worker::installFile (unpack into a staging file while summing it, then
// the rename onto the target) against a plain QuaZip loop that copies the same entries in
// 262144-byte blocks (the library's limit), with `unzip -o -q` beside them, on the same packs
// in the same run, after a warm-up pass. Installing consumes a small pack (its file becomes the
// target), so every pass of every contender starts from a folder laid anew with the same packs.
//   bench_unpack [--count=2000] [--min-kib=64] [--max-kib=4096] [--rounds=2] [--dir=PATH]
// A quick run: bench_unpack --count=50

#include "BenchTools.h"
#include "PackBuilder.h"
#include "VersionBuilder.h"
#include "Worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <cstdio>

namespace {

constexpr qint64 Block = 262144;

/// Game-like data that deflates to about half its size.
QByteArray compressibleBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(16) + 'a');
    return bytes;
}

bool plainQuaZipLoop(const QString& packPath)
{
    QuaZip zip(packPath);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    QuaZipFile entry(&zip);
    const QString folder = QFileInfo(packPath).path();
    QByteArray buffer(Block, Qt::Uninitialized);
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!entry.open(QIODevice::ReadOnly))
            return false;
        QFile target(folder + QLatin1Char('/') + zip.getCurrentFileName());
        if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        qint64 count = 0;
        while ((count = entry.read(buffer.data(), Block)) > 0) {
            if (target.write(buffer.constData(), count) != count)
                return false;
        }
        entry.close();
        if (count < 0 || entry.getZipError() != UNZ_OK)
            return false;
    }
    return true;
}

/// Empties `folder` and copies the `packs` into it, warm in the page cache.
bool layPacks(const QString& folder, const QStringList& packs)
{
    QDir work(folder);
    if ((work.exists() && !work.removeRecursively()) || !QDir().mkpath(folder))
        return false;
    QStringList laid;
    for (const QString& pack : packs) {
        laid << work.filePath(QFileInfo(pack).fileName());
        if (!QFile::copy(pack, laid.last()))
            return false;
    }
    BenchTools::warmCache(laid);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = BenchTools::argument(QStringLiteral("count"), QStringLiteral("2000")).toInt();
    const qint64 minSize
        = BenchTools::argument(QStringLiteral("min-kib"), QStringLiteral("64")).toLongLong() * 1024;
    const qint64 maxSize
        = BenchTools::argument(QStringLiteral("max-kib"), QStringLiteral("4096")).toLongLong() * 1024;
    const int rounds = BenchTools::argument(QStringLiteral("rounds"), QStringLiteral("2")).toInt();
    QTemporaryDir temporary(BenchTools::temporaryTemplate(QStringLiteral("bench_unpack")));
    if (!temporary.isValid())
        return 1;

    // The packs are made once in `source` and copied into `work` before each pass.
    const QString sourceFolder = temporary.filePath(QStringLiteral("source"));
    const QString workFolder = temporary.filePath(QStringLiteral("work"));
    if (!QDir().mkpath(sourceFolder))
        return 1;
    QStringList sourcePacks;
    QStringList packs;
    QHash<QString, Installation> installations;
    qint64 totalBytes = 0;
    QRandomGenerator sizes(7);
    for (int i = 0; i < count; ++i) {
        const qint64 size = minSize + sizes.bounded(static_cast<quint32>(maxSize - minSize + 1));
        const QString name = QStringLiteral("f%1.dat").arg(i);
        const QString packName = name + QStringLiteral(".0000abcd.pack");
        const QByteArray content = compressibleBytes(size, static_cast<quint32>(i));
        Installation installation;
        installation.listedPath = name;
        installation.packPath = workFolder + QLatin1Char('/') + packName;
        installation.entryName = name;
        installation.stagingPath = workFolder + QLatin1Char('/') + name + QStringLiteral(".0000abcd.new");
        installation.targetPath = workFolder + QLatin1Char('/') + name;
        installation.checkedPath = installation.targetPath;
        installation.expected = VersionBuilder::bytesChecksum(content);
        sourcePacks << sourceFolder + QLatin1Char('/') + packName;
        packs << installation.packPath;
        installations.insert(installation.packPath, installation);
        if (!PackBuilder::writeSingleFile(sourcePacks.last(), name, content))
            return 1;
        totalBytes += size;
    }
    const auto layWorkFolder = [&workFolder, &sourcePacks] { return layPacks(workFolder, sourcePacks); };

    Worker worker;
    int failures = 0;
    if (!layWorkFolder() || !plainQuaZipLoop(packs.first()))
        ++failures;
    const qint64 workerTime = BenchTools::bestPass(
        rounds, packs,
        [&worker, &installations](
            const QString& pack) { return worker.installFile(installations.value(pack)); },
        &failures, layWorkFolder);
    const qint64 loopTime = BenchTools::bestPass(rounds, packs, plainQuaZipLoop, &failures, layWorkFolder);
    const auto unzipPass = [&workFolder](const QString& pack) {
        const QStringList arguments { QStringLiteral("-o"), QStringLiteral("-q"), pack, QStringLiteral("-d"),
            workFolder };
        return QProcess::execute(QStringLiteral("unzip"), arguments) == 0;
    };
    const qint64 unzipTime = BenchTools::bestPass(rounds, packs, unzipPass, &failures, layWorkFolder);

    const double workerRate = BenchTools::megabytesPerSecond(totalBytes, workerTime);
    const double loopRate = BenchTools::megabytesPerSecond(totalBytes, loopTime);
    const double unzipRate = BenchTools::megabytesPerSecond(totalBytes, unzipTime);
    std::printf("packs: %d, %.1f MB unpacked in all, best of %d passes, warm cache\n", count,
        totalBytes / 1e6, rounds);
    std::printf("installFile         %8.0f MB/s\n", workerRate);
    std::printf("plain QuaZip loop   %8.0f MB/s\n", loopRate);
    std::printf("unzip -o -q         %8.0f MB/s (one process per pack)\n", unzipRate);
    std::printf("ratio installFile / QuaZip loop: %.3f (goal >= 0.95)\n", workerRate / loopRate);
    std::printf("ratio installFile / unzip: %.3f\n", workerRate / unzipRate);
    std::printf("failures: %d\n", failures);
    return failures == 0 ? 0 : 2;
}
