#include "Worker.h"

#include "DiskSpace.h"
#include "FilePermissions.h"
#include "FileReplace.h"
#include "FileSystemPath.h"
#include "LauncherNetworkManager.h"
#include "PackArchive.h"
#include "PackTransfer.h"
#include "PathRules.h"
#include "PlainRequest.h"
#include "RunOptions.h"
#include "RunPlan.h"
#include "StagingFile.h"
#include "TransferBound.h"
#include "WebUrl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QUrl>

#include <quazip/quaadler32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <memory>
#include <optional>

namespace {

/// Files are verified and pack entries copied in blocks of this size.
constexpr qint64 BlockSize = 262144;
/// During a verification, file progress goes out after every this many blocks.
constexpr int ProgressBlockInterval = 20;
/// Upper bound of the bytes a pack reply holds before the worker has written them out;
/// Qt's unbounded default lets memory grow with the pack and slows big downloads down.
constexpr qint64 ReplyReadBufferSize = 1024 * 1024;

/// The dynamic property of a pack reply that lends it the pack file.
const char* const FilePropertyName = "file";

} // namespace

Worker::Worker()
    : QObject(nullptr)
    , network(new LauncherNetworkManager(this))
    , stopRequested(false)
    , failed(false)
    , stallTimeoutMs(DefaultStallTimeoutMs)
{
}

Worker::~Worker() = default;

void Worker::setStallTimeout(int milliseconds)
{
    stallTimeoutMs.store(milliseconds);
}

bool Worker::checkCrc(const QString& fileName, quint32 expected, quint32* actual)
{
    QString shownName = fileName;
    emit statusChanged(tr("CRC checking ") + normalizePath(shownName));

    quint32 value = 0;
    if (!readChecksum(fileName, &value, true))
        return false;
    if (actual)
        *actual = value;
    return value == expected;
}

bool Worker::readChecksum(const QString& fileName, quint32* value, bool withProgress)
{
    QFile file(fileSystemPath(fileName));
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return reportIoError(&file);

    QuaAdler32 sum;
    sum.reset();
    qint64 bytesRead = 0;
    int blocksRead = 0;
    QByteArray buffer(BlockSize, Qt::Uninitialized);
    while (!file.atEnd() && !stopRequested.load()) {
        const qint64 count = file.read(buffer.data(), BlockSize);
        if (count <= 0) {
            if (count < 0 || file.error() != QFileDevice::NoError)
                return reportIoError(&file);
            break; // a file that shrank under us: nothing more to read
        }
        sum.update(QByteArray::fromRawData(buffer.constData(), static_cast<int>(count)));
        ++blocksRead;
        bytesRead += count;
        if (withProgress && blocksRead % ProgressBlockInterval == 0)
            emit progressFileChanged(bytesRead, file.size());
    }
    if (withProgress)
        emit progressFileChanged(bytesRead, file.size());
    *value = sum.value();
    return true;
}

bool Worker::isInterrupted() const
{
    return stopRequested.load() || failed;
}

bool Worker::reportIoError(QIODevice* device)
{
    return reportFailure(device->errorString());
}

bool Worker::reportFileError(QFileDevice* file, const QString& path)
{
    return reportFailure(path.mid(2) + QStringLiteral(": ") + file->errorString());
}

bool Worker::reportFailure(const QString& errorText)
{
    qDebug().noquote() << errorText;
    failed = true;
    emit errorOccurred(errorText);
    return false;
}

bool Worker::downloadFile(const QString& fileName, const QString& packPath, const QString& urlRoot)
{
    if (stopRequested.load())
        return false;

    emit statusChanged(tr("Downloading ") + fileName);
    qDebug().noquote() << QStringLiteral("Downloading ") + fileName;

    const QString packFile = fileSystemPath(packPath);
    const QString packFolder = QFileInfo(packFile).path();
    QString packUrlPath = packPath;
    packUrlPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QUrl url = QUrl(urlRoot + packUrlPath, QUrl::TolerantMode).adjusted(QUrl::NormalizePathSegments);
    const QNetworkRequest request = plainRequest(url);

    // Only the service's own web addresses: a file: or other root would read local files.
    if (!isWebUrl(url.toString()))
        return reportFailure(tr("Packs are fetched over HTTP or HTTPS only: %1").arg(url.toString()));

    if (!QDir(packFolder).exists())
        QDir().mkpath(packFolder);

    qint64 rangeStart = 0;
    if (QFile::exists(packFile)) {
        const int probe = probeRangeSupport(request, packPath);
        if (probe == PackComplete)
            return true;
        if (probe == ProbeFailed)
            return false;
        // A stop that came as the probe ended was consumed by the probe's event loop; without
        // this test the transfer would run with nobody to abort it. The pack stays as it is.
        if (stopRequested.load())
            return false;
        if (probe == ResumeRange)
            rangeStart = QFileInfo(packFile).size();
    }
    const FetchOutcome outcome = fetchPack(request, packPath, packFile, rangeStart);
    // The server cannot continue the partial pack (it changed, or two writers made it longer
    // than the server's): it has been dropped, and the pack is fetched whole in this run.
    if (outcome == RangeNotServed && !stopRequested.load())
        return fetchPack(request, packPath, packFile, 0) == PackFetched;
    return outcome == PackFetched;
}

int Worker::probeRangeSupport(const QNetworkRequest& request, const QString& packPath)
{
    const qint64 localSize = QFileInfo(fileSystemPath(packPath)).size();

    const std::unique_ptr<QNetworkReply> reply(network->head(request));
    QEventLoop loop;
    // A stop must not wait for a server that is slow to answer.
    connect(this, &Worker::stopDownload, reply.get(), &QNetworkReply::abort);
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    new TransferBound(reply.get(), stallTimeoutMs.load());
    loop.exec();

    if (TransferBound::breachOf(reply.get()) == TransferBound::Stalled) {
        reportStall(reply.get());
        return ProbeFailed;
    }
    if (reply->error() != QNetworkReply::NoError) {
        reportIoError(reply.get());
        return ProbeFailed;
    }
    const bool resumable = reply->hasRawHeader(QByteArrayLiteral("Accept-Ranges"));
    // Compared in full: a length of 4 GiB or more never matches a local pack, rather than
    // matching on its lower 32 bits alone.
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 serverLength = lengthHeader.isValid() ? lengthHeader.toLongLong() : 0;
    if (localSize <= 0xFFFFFFFFLL && serverLength <= 0xFFFFFFFFLL && localSize == serverLength)
        return PackComplete;
    // No range can complete a pack that is already longer than the server's.
    if (lengthHeader.isValid() && localSize > serverLength)
        return FetchWhole;
    return resumable ? ResumeRange : FetchWhole;
}

Worker::FetchOutcome Worker::fetchPack(
    QNetworkRequest request, const QString& packPath, const QString& packFile, qint64 rangeStart)
{
    // Unbuffered: every write goes straight to the file, so a failed write shows at once.
    auto file = std::make_unique<QFile>(packFile);
    const QIODevice::OpenMode mode = rangeStart > 0
        ? QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered
        : QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (!file->open(mode)) {
        reportIoError(file.get());
        return PackFailed;
    }
    if (rangeStart > 0)
        request.setRawHeader(
            QByteArrayLiteral("Range"), QByteArrayLiteral("bytes=") + QByteArray::number(rangeStart) + '-');

    // Deleted as soon as its loop has ended: a deletion left for later would wait until the
    // run returns, and every pack's reply would pile up until then.
    const std::unique_ptr<QNetworkReply> reply(network->get(request));
    reply->setReadBufferSize(ReplyReadBufferSize);
    reply->setProperty(FilePropertyName, QVariant::fromValue(file.get()));
    auto* transfer = new PackTransfer(reply.get(), packPath, packFile, rangeStart);
    QEventLoop loop;
    connect(this, &Worker::stopDownload, reply.get(), &QNetworkReply::abort);
    connect(reply.get(), &QIODevice::readyRead, this, &Worker::httpReadyRead);
    connect(reply.get(), &QNetworkReply::downloadProgress, this, &Worker::progressFileChanged);
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    new TransferBound(reply.get(), stallTimeoutMs.load());
    loop.exec();

    // An error answer without a body never reached httpReadyRead: its status is judged here.
    letsBytesIn(reply.get(), transfer);
    file.reset();

    if (transfer->tookDiskReserve) {
        // Reported already; what this pack took must not keep the disk full.
        QFile::remove(packFile);
        return PackFailed;
    }
    if (rangeStart > 0 && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 416) {
        QFile::remove(packFile);
        return RangeNotServed;
    }
    return checkFinishedTransfer(reply.get(), transfer) ? PackFetched : PackFailed;
}

bool Worker::checkFinishedTransfer(QNetworkReply* reply, const PackTransfer* transfer)
{
    const qint64 packSize = QFileInfo(transfer->packFile).size();
    // Drop a partial pack that no range request can complete, so that the next run fetches
    // it whole; one that failed for a passing reason stays for the next run to resume.
    if (transfer->rangeStart > 0 && transfer->rangeIsLost(packSize))
        QFile::remove(transfer->packFile);

    if (!transfer->rejection.isEmpty()) {
        // An error status, or a redirect that failed for a reason of its own (a loop, a
        // refused target), carries Qt's own text; a bad range answer or an unexpected status
        // has only ours (the worker aborted such a reply itself).
        const QNetworkReply::NetworkError error = reply->error();
        if (error != QNetworkReply::NoError && error != QNetworkReply::OperationCanceledError)
            return reportIoError(reply);
        return reportFailure(transfer->rejection);
    }
    if (TransferBound::breachOf(reply) == TransferBound::Stalled)
        return reportStall(reply);
    if (reply->error() != QNetworkReply::NoError)
        return reportIoError(reply);
    // Qt sometimes ends a reply without an error when the server closed the connection short
    // of the announced length; such a pack is partial, not complete. The body is never
    // decoded (the request asks for the identity encoding), so the length counts the bytes
    // on disk even when a server compresses the answer anyway.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool ranged = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 206;
    const qint64 expectedSize = (ranged ? transfer->rangeStart : 0) + length.toLongLong();
    if (length.isValid() && packSize != expectedSize)
        return reportFailure(tr("Error transferring %1 - the connection closed after %2 of %3 bytes")
                                 .arg(reply->url().toString())
                                 .arg(packSize)
                                 .arg(expectedSize));
    return true;
}

bool Worker::letsBytesIn(QNetworkReply* reply, PackTransfer* transfer)
{
    if (!transfer->answerAccepted)
        transfer->answerAccepted = admitAnswer(reply, transfer);
    return *transfer->answerAccepted;
}

bool Worker::admitAnswer(QNetworkReply* reply, PackTransfer* transfer)
{
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    switch (transfer->judgeStatusLine()) {
    case PackTransfer::NoStatus:
        return true;
    case PackTransfer::WholePack:
        if (transfer->rangeStart > 0) {
            // The server ignored the range and sends the whole pack: start the file again.
            auto* packFile = reply->property(FilePropertyName).value<QFile*>();
            if (packFile && !packFile->resize(0)) {
                reportIoError(packFile);
                return false;
            }
        }
        return leavesReserveFor(transfer, announced);
    case PackTransfer::RangeAsAsked:
        return leavesReserveFor(transfer, announced);
    case PackTransfer::RangeRefused:
    case PackTransfer::Rejected:
        return false;
    }
    return false;
}

bool Worker::leavesReserveFor(PackTransfer* transfer, qint64 bytes)
{
    if (leavesDiskReserve(transfer->packFolder, bytes))
        return true;
    transfer->tookDiskReserve = true;
    reportFailure(diskReserveFailureText(transfer->packPath.mid(2)));
    return false;
}

bool Worker::reportStall(QNetworkReply* reply)
{
    const TransferBound* bound = TransferBound::of(reply);
    return reportFailure(tr("Error transferring %1 - the transfer stalled (less than %2 bytes in %3 seconds)")
                             .arg(reply->url().toString())
                             .arg(bound->requiredBytes())
                             .arg(bound->windowMs() / 1000.0));
}

void Worker::httpReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    auto* packFile = reply->property(FilePropertyName).value<QFile*>();
    PackTransfer* transfer = PackTransfer::of(reply);
    if (!packFile || !transfer)
        return;
    const bool admitted = letsBytesIn(reply, transfer);
    if (failed || stopRequested.load() || !admitted) {
        endTransfer(reply);
        return;
    }

    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty() && reply->error() != QNetworkReply::NoError) {
        reportIoError(reply);
        reply->abort();
        return;
    }
    // A server may send more than it announced, or announce nothing: each write is held to
    // the reserve as well.
    if (!leavesReserveFor(transfer, bytes.size())) {
        reply->abort();
        return;
    }
    if (packFile->write(bytes) == -1) {
        reportIoError(packFile);
        reply->abort();
    }
}

void Worker::endTransfer(QNetworkReply* reply)
{
    // Nothing more reaches the pack. A reply left with a full bounded buffer would never
    // finish, so it is aborted; an error answer is drained instead, since Qt reports its
    // error status itself when it ends and an abort would report a second error.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400 || reply->error() != QNetworkReply::NoError)
        reply->readAll();
    else
        reply->abort();
}

void Worker::downloadFileFinished()
{
}

bool Worker::unpackFile(const Installation& installation, quint32* sum)
{
    QString shownPath = installation.packPath;
    emit statusChanged(tr("Unpacking ") + normalizePath(shownPath));

    PackArchive pack(fileSystemPath(installation.packPath));
    if (!pack.open())
        return reportZipError(pack.zipError(), installation);
    switch (pack.selectEntry(installation.entryName)) {
    case PackArchive::EntryFound:
        break;
    case PackArchive::EntryMissing:
        return false;
    case PackArchive::ArchiveDamaged:
        return reportZipError(pack.zipError(), installation);
    }
    QuaZipFileInfo64 info;
    if (!pack.readableEntryInfo(&info))
        return reportZipError(UNZ_BADZIPFILE, installation);
    QuaZipFile entry(pack.zip());
    if (!entry.open(QIODevice::ReadOnly))
        return reportDamagedPack(installation, entry.errorString());

    StagingFile staging(fileSystemPath(installation.stagingPath));
    if (pack.isHeldInMemory())
        staging.takeOverPack(pack.fileName());
    if (!staging.open())
        return reportFileError(staging.file(), installation.stagingPath);
    if (!copyEntry(&entry, staging.file(), installation, sum))
        return false;
    if (!staging.finish())
        return reportFileError(staging.file(), installation.stagingPath);
    // Closing tests the archive's own CRC-32 of the entry, which catches a directory that
    // states a shorter size than the data holds.
    entry.close();
    if (entry.getZipError() != UNZ_OK)
        return reportDamagedPack(installation, entry.errorString());

    staging.takePermissions(info, fileSystemPath(installation.targetPath), creationMask());
    staging.keep();
    return true;
}

quint32 Worker::creationMask()
{
    if (!cachedCreationMask)
        cachedCreationMask = FilePermissions::creationMask();
    return *cachedCreationMask;
}

bool Worker::copyEntry(QuaZipFile* entry, QFile* staging, const Installation& installation, quint32* sum)
{
    const QString folder = QFileInfo(staging->fileName()).path();
    QuaAdler32 adler;
    adler.reset();
    QByteArray buffer(BlockSize, Qt::Uninitialized);
    const qint64 size = entry->size();
    qint64 written = 0;
    emit progressFileChanged(0, size);
    while (!entry->atEnd()) {
        if (stopRequested.load())
            return false;
        const qint64 count = entry->read(buffer.data(), BlockSize);
        if (count <= 0) {
            if (count < 0 || entry->getZipError() != UNZ_OK)
                return reportDamagedPack(installation, entry->errorString());
            break; // the data ends early; the sum tells whether that is what the list wants
        }
        if (!leavesDiskReserve(folder, count))
            return reportFailure(diskReserveFailureText(installation.targetPath.mid(2)));
        if (staging->write(buffer.constData(), count) != count)
            return reportFileError(staging, installation.targetPath);
        adler.update(QByteArray::fromRawData(buffer.constData(), static_cast<int>(count)));
        written += count;
        emit progressFileChanged(written, size);
    }
    *sum = adler.value();
    return true;
}

bool Worker::installFile(const Installation& installation)
{
    quint32 sum = 0;
    if (!unpackFile(installation, &sum))
        return isInterrupted() ? false : reportWrongContent(installation);
    const QString staging = fileSystemPath(installation.stagingPath);
    auto removeStaging = qScopeGuard([&staging] { QFile::remove(staging); });
    if (sum != installation.expected)
        return reportWrongContent(installation);
    if (installation.newLauncher)
        takeLauncherPermissions(installation.stagingPath);
    QString error;
    if (!replaceFile(staging, fileSystemPath(installation.targetPath), &error))
        return reportFailure(installation.targetPath.mid(2) + QStringLiteral(": ") + error);
    removeStaging.dismiss();
    return true;
}

bool Worker::reportWrongContent(const Installation& installation)
{
    const QString shown = installation.targetPath.mid(2);
    if (installation.newLauncher)
        return reportFailure(
            tr("The new launcher %1 does not match its checksum and was removed").arg(shown));
    return reportFailure(tr("%1 does not match its checksum after the update").arg(shown));
}

bool Worker::reportZipError(int zipError, const Installation& installation)
{
    return reportDamagedPack(installation, tr("Zip error code: ") + QString::number(zipError));
}

bool Worker::reportDamagedPack(const Installation& installation, const QString& reason)
{
    return reportFailure(tr("The pack of %1 is damaged (%2)").arg(installation.targetPath.mid(2), reason));
}

bool Worker::isInstalled(const Installation& installation)
{
    if (!checkCrc(installation.checkedPath, installation.expected, nullptr))
        return false;
    // A run killed between the install and the removal of its pack leaves these behind.
    QFile::remove(fileSystemPath(installation.packPath));
    QFile::remove(fileSystemPath(installation.stagingPath));
    return true;
}

bool Worker::fetchAndInstall(const Installation& installation, const QString& urlRoot)
{
    downloadFile(installation.listedPath, installation.packPath, urlRoot);
    if (isInterrupted())
        return false;
    const bool installed = installFile(installation);
    // A small pack became the staging file; any other is removed here.
    QFile pack(fileSystemPath(installation.packPath));
    if (pack.exists() && !pack.remove())
        return reportFileError(&pack, installation.packPath);
    return installed;
}

bool Worker::updateFiles(QString patchUrlRootPath, QList<PatchEntry> filesList, Updater::CheckMode checkMode,
    const QSettings* sett)
{
    // The stop flag was cleared when this run was queued (UpdateFileController).
    failed = false;
    const RunOptions options = readRunOptions(sett, checkMode);
    const QList<PatchEntry> entries = filesList;
    const int total = entries.size();
    int processed = 0;

    for (const PatchEntry& entry : entries) {
        emit progressTotalChanged(processed, total);
        ++processed;
        if (isInterrupted())
            break;

        if (entry.type == PatchEntry::DeleteEntry) {
            const QString localPath = RunPlan::localPath(entry);
            if (RunPlan::mayBackUp(localPath, options) && !backUpFile(entry, localPath))
                break;
            continue;
        }
        const std::optional<Installation> installation = RunPlan::plannedInstallation(entry, options);
        if (!installation || isInstalled(*installation))
            continue;
        if (isInterrupted() || !fetchAndInstall(*installation, patchUrlRootPath))
            break;
        if (installation->newLauncher) {
            emit selfUpdateRequired(QStringLiteral(".\\") + RunPlan::fileNamePart(entry.path));
            emit statusChanged(tr("Application restart is required!"));
            emit updateFilesStopped();
            return false;
        }
    }
    return endRun(processed, total);
}

bool Worker::endRun(int processed, int total)
{
    emit progressTotalChanged(processed, total);
    if (stopRequested.load()) {
        emit statusChanged(tr("Update stopped!"));
        emit updateFilesStopped();
        return false;
    }
    if (failed) {
        emit updateFilesStopped();
        return false;
    }
    emit statusChanged(tr("All files are updated! Hope you will enjoy the game!"));
    emit updateFilesFinished();
    return true;
}

bool Worker::backUpFile(const PatchEntry& entry, const QString& localPath)
{
    QFile gameFile(fileSystemPath(localPath));
    if (!gameFile.exists())
        return true;

    const QString backupFolder = fileSystemPath(RunPlan::backupFolder());
    if (!QDir(backupFolder).exists())
        QDir().mkdir(backupFolder);

    quint32 sum = 0;
    checkCrc(localPath, 0, &sum);
    if (isInterrupted())
        return false;

    const QString backupName = RunPlan::backupPath(entry, sum);
    QFile backupFile(fileSystemPath(backupName));
    if (backupFile.exists() && !backupFile.remove())
        return reportFileError(&backupFile, backupName);
    if (!gameFile.rename(fileSystemPath(backupName)))
        return reportFileError(&gameFile, localPath);
    return true;
}

void Worker::takeLauncherPermissions(const QString& newLauncherPath)
{
    const QFileInfo running(QCoreApplication::applicationFilePath());
    QFile::setPermissions(fileSystemPath(newLauncherPath), running.permissions());
}

void Worker::stopAnyWork()
{
    stopRequested.store(true);
    emit stopDownload();
}
