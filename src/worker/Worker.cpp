#include "Worker.h"

#include "DiskSpace.h"
#include "FileSystemPath.h"
#include "GameFolderPath.h"
#include "LauncherFiles.h"
#include "LauncherLock.h"
#include "LauncherNetworkManager.h"
#include "PathRules.h"
#include "PlainRequest.h"
#include "SettingsText.h"
#include "TransferBound.h"
#include "WebUrl.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <quazip/quaadler32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

/// Files are verified and pack entries copied in blocks of this size.
constexpr qint64 BlockSize = 262144;
/// Packs up to this size are unpacked from memory.
constexpr qint64 SmallPackBytes = 1024 * 1024;
/// During a verification, file progress goes out after every this many blocks.
constexpr int ProgressBlockInterval = 20;
/// Upper bound of the bytes a pack reply holds before the worker has written them out;
/// Qt's unbounded default lets memory grow with the pack and slows big downloads down.
constexpr qint64 ReplyReadBufferSize = 1024 * 1024;

// Dynamic properties of a pack reply.
const char* const FilePropertyName = "file";
const char* const RangeStartPropertyName = "rangeStart";
/// Whether the answer's status let its bytes into the pack; absent until it is judged.
const char* const AnswerAcceptedPropertyName = "answerAccepted";
const char* const RejectionPropertyName = "rejection";
const char* const PackPathPropertyName = "packPath";
/// Set on a reply whose pack would have taken the disk's reserve (reported already).
const char* const DiskReservePropertyName = "diskReserve";

const QString LauncherMarker = LauncherFiles::newLauncherMarker();
const QString BackupFolder = QStringLiteral(".\\__TMP__");
/// The ending of the file, beside its target, into which a pack entry is unpacked first.
const QString StagingEnding = QStringLiteral(".new");

QString fileNamePart(const QString& path)
{
    const int separator = qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(separator + 1);
}

bool isLauncherEntry(const PatchEntry& entry)
{
    return entry.path.contains(LauncherMarker, Qt::CaseInsensitive);
}

/// True when two launcher-form paths relative to the game folder name the same file once
/// cleaned lexically.
bool isSameFile(const QString& path, const QString& other)
{
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity FileNameCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity FileNameCase = Qt::CaseSensitive;
#endif
    return QDir::cleanPath(fileSystemPath(path)).compare(QDir::cleanPath(fileSystemPath(other)), FileNameCase) == 0;
}

/// First byte offset of a "Content-Range: bytes FIRST-LAST/TOTAL" header; -1 when absent or
/// not of that form.
qint64 contentRangeStart(const QByteArray& header)
{
    const QByteArray unit = QByteArrayLiteral("bytes ");
    if (!header.startsWith(unit))
        return -1;
    const int dash = header.indexOf('-', unit.size());
    if (dash < 0)
        return -1;
    bool ok = false;
    const qint64 start = header.mid(unit.size(), dash - unit.size()).trimmed().toLongLong(&ok);
    return ok ? start : -1;
}

/// True when the partial pack that a range request from `rangeStart` has left can never be
/// completed by another range request: the server has no such pack (404) or answered for
/// another offset; or it sent the whole pack instead (200) and none of it reached the emptied
/// file. Any other failure (a 5xx answer, a broken connection, a stall) passes, and the pack
/// waits for the next run. A range that the server cannot serve (416) never gets here: the
/// pack is fetched whole at once.
bool rangeIsLost(const QNetworkReply* reply, qint64 rangeStart, qint64 packSize)
{
    switch (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) {
    case 404:
        return true;
    case 206:
        return contentRangeStart(reply->rawHeader(QByteArrayLiteral("Content-Range"))) != rangeStart;
    case 200:
        return reply->error() != QNetworkReply::NoError && packSize == 0;
    default:
        return false;
    }
}

/// The process's file mode creation mask. Read from the kernel's status file, since the
/// umask() call can only read it by changing it, which would race other threads creating
/// files; 022, the usual default, where the file is not there.
quint32 fileCreationMask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray prefix = QByteArrayLiteral("Umask:");
        for (const QByteArray& line : status.readAll().split('\n')) {
            bool ok = false;
            const quint32 mask = line.startsWith(prefix) ? line.mid(prefix.size()).trimmed().toUInt(&ok, 8) : 0;
            if (ok)
                return mask & 0777;
        }
    }
    return 022;
}

/// The permissions of a Unix `mode`.
QFileDevice::Permissions permissionsOfMode(quint32 mode)
{
    struct Bit {
        quint32 mode;
        QFileDevice::Permissions permission;
    };
    static const Bit bits[] = {
        {0400, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {0200, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {0100, QFileDevice::ExeOwner | QFileDevice::ExeUser},
        {0040, QFileDevice::ReadGroup},
        {0020, QFileDevice::WriteGroup},
        {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther},
        {0002, QFileDevice::WriteOther},
        {0001, QFileDevice::ExeOther},
    };
    QFileDevice::Permissions result;
    for (const Bit& bit : bits) {
        if (mode & bit.mode)
            result |= bit.permission;
    }
    return result;
}

/// What a file that the user creates gets (the umask applied).
QFileDevice::Permissions newFilePermissions(quint32 creationMask)
{
    return permissionsOfMode(0666 & ~creationMask);
}

/// Permissions for a file whose zip entry records Unix ones, or none when the archive was not
/// made on Unix. Only the execute bits come from the pack: read and write follow the umask like
/// any file the user creates, and the owner can always write, so that a later update can
/// replace the file and a pack can never leave it writable for everyone.
bool unpackedFilePermissions(const QuaZipFileInfo64& info, quint32 creationMask, QFileDevice::Permissions* permissions)
{
    constexpr int UnixHost = 3;
    const quint32 recorded = info.externalAttr >> 16;
    if ((info.versionCreated >> 8) != UnixHost || (recorded & 0777) == 0)
        return false;
    *permissions = permissionsOfMode(((0666 | (recorded & 0111)) & ~creationMask) | 0200);
    return true;
}

/// The settings of one run, read once at its start.
struct RunOptions
{
    Updater::CheckMode checkMode = Updater::QuickCheck;
    /// ".ru" or ".en" for the chosen language; "." without one, which no variant ends in.
    QString languageSuffix;
    bool selfUpdate = true;
    QString exceptFiles;
    QString launcherName;
    QString settingsFile;
    QString lockFile;
};

RunOptions readRunOptions(const QSettings* sett, Updater::CheckMode checkMode)
{
    RunOptions options;
    options.checkMode = checkMode;
    options.languageSuffix
        = QLatin1Char('.') + settingsText(sett, QStringLiteral("Options/Language")).toLower();
    options.selfUpdate = sett->value(QStringLiteral("Options/SelfUpdate"), 1).toBool();
    options.exceptFiles = settingsText(sett, QStringLiteral("Options/ExceptFiles"));
    options.launcherName = LauncherFiles::appFileName();
    options.settingsFile = QDir::current().relativeFilePath(QFileInfo(sett->fileName()).absoluteFilePath());
    options.lockFile = LauncherLock::fileName();
    return options;
}

/// Whether a delete entry may move the file at `localPath` away: it lies in the game folder and
/// is neither the launcher nor its settings, which the next start needs, nor the lock that keeps
/// a second launcher out of the folder while this one runs.
bool mayBackUp(const QString& localPath, const RunOptions& options)
{
    return staysInsideGameFolder(localPath) && !isSameFile(localPath, options.launcherName)
        && !isSameFile(localPath, options.settingsFile) && !isSameFile(localPath, options.lockFile);
}

/// Where the file of `entry` comes from and goes, or nothing when this run leaves the entry
/// alone: not selected (self-update off, excepted, full check only, another language), a
/// target that is the folder's lock, or a path that the run would use outside the game folder. The list comes from the mirror, so
/// every path is judged as it is used, a variant's target after its suffix is gone.
std::optional<Worker::Installation> plannedInstallation(const PatchEntry& entry, const RunOptions& options)
{
    const bool launcher = isLauncherEntry(entry);
    if (launcher ? !options.selfUpdate : isExceptedFile(options.exceptFiles, entry.path))
        return std::nullopt;
    if (entry.type == PatchEntry::FullCheckEntry && options.checkMode == Updater::QuickCheck)
        return std::nullopt;

    const QString localPath = QStringLiteral(".\\") + entry.path;
    Worker::Installation installation;
    installation.listedPath = entry.path;
    installation.packPath = localPath + QLatin1Char('.') + entry.crc + QStringLiteral(".pack");
    installation.stagingPath = localPath + QLatin1Char('.') + entry.crc + StagingEnding;
    installation.entryName = fileNamePart(entry.path);
    installation.targetPath = localPath;
    if (!launcher && hasLanguageSuffix(localPath)) {
        if (localPath.right(3) != options.languageSuffix)
            return std::nullopt;
        installation.targetPath.chop(3);
    }
    if (isSameFile(installation.targetPath, options.lockFile))
        return std::nullopt;
    installation.checkedPath
        = launcher ? QStringLiteral(".\\") + options.launcherName : installation.targetPath;
    installation.expected = entry.crc.toUInt(nullptr, 16);
    installation.newLauncher = launcher;
    for (const QString* path :
        { &installation.packPath, &installation.stagingPath, &installation.targetPath }) {
        if (!staysInsideGameFolder(*path))
            return std::nullopt;
    }
    return installation;
}

/// Puts the file `from` in the place of `to` in one step, replacing a file there; both are
/// paths of this platform. `error` receives the system's reason when it fails.
bool replaceFile(const QString& from, const QString& to, QString* error)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
            reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
            MOVEFILE_REPLACE_EXISTING))
        return true;
    *error = qt_error_string(static_cast<int>(GetLastError()));
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = qt_error_string(errno);
#endif
    return false;
}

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

    const QString packFolder = QFileInfo(fileSystemPath(packPath)).path();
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
    if (QFile::exists(fileSystemPath(packPath))) {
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
            rangeStart = QFileInfo(fileSystemPath(packPath)).size();
    }
    const PackTransfer transfer = fetchPack(request, packPath, rangeStart);
    // The server cannot continue the partial pack (it changed, or two writers made it longer
    // than the server's): it has been dropped, and the pack is fetched whole in this run.
    if (transfer == RangeRefused && !stopRequested.load())
        return fetchPack(request, packPath, 0) == PackFetched;
    return transfer == PackFetched;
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

Worker::PackTransfer Worker::fetchPack(QNetworkRequest request, const QString& packPath, qint64 rangeStart)
{
    // Unbuffered: every write goes straight to the file, so a failed write shows at once.
    auto packFile = std::make_unique<QFile>(fileSystemPath(packPath));
    const QIODevice::OpenMode mode = rangeStart > 0 ? QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered
                                                    : QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (!packFile->open(mode)) {
        reportIoError(packFile.get());
        return PackFailed;
    }
    if (rangeStart > 0)
        request.setRawHeader(QByteArrayLiteral("Range"), QByteArrayLiteral("bytes=") + QByteArray::number(rangeStart) + '-');

    // Deleted as soon as its loop has ended: a deletion left for later would wait until the
    // run returns, and every pack's reply would pile up until then.
    const std::unique_ptr<QNetworkReply> reply(network->get(request));
    reply->setReadBufferSize(ReplyReadBufferSize);
    reply->setProperty(FilePropertyName, QVariant::fromValue(packFile.get()));
    reply->setProperty(RangeStartPropertyName, rangeStart);
    reply->setProperty(PackPathPropertyName, packPath);
    QEventLoop loop;
    connect(this, &Worker::stopDownload, reply.get(), &QNetworkReply::abort);
    connect(reply.get(), &QIODevice::readyRead, this, &Worker::httpReadyRead);
    connect(reply.get(), &QNetworkReply::downloadProgress, this, &Worker::progressFileChanged);
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    new TransferBound(reply.get(), stallTimeoutMs.load());
    loop.exec();

    // An error answer without a body never reached httpReadyRead: judge it here.
    if (!reply->property(AnswerAcceptedPropertyName).isValid())
        acceptAnswer(reply.get());
    packFile.reset();

    if (reply->property(DiskReservePropertyName).toBool()) {
        // Reported already; what this pack took must not keep the disk full.
        QFile::remove(fileSystemPath(packPath));
        return PackFailed;
    }
    if (rangeStart > 0 && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 416) {
        QFile::remove(fileSystemPath(packPath));
        return RangeRefused;
    }
    return judgeTransfer(reply.get(), packPath, rangeStart) ? PackFetched : PackFailed;
}

bool Worker::judgeTransfer(QNetworkReply* reply, const QString& packPath, qint64 rangeStart)
{
    const qint64 packSize = QFileInfo(fileSystemPath(packPath)).size();
    // Drop a partial pack that no range request can complete, so that the next run fetches
    // it whole; one that failed for a passing reason stays for the next run to resume.
    if (rangeStart > 0 && rangeIsLost(reply, rangeStart, packSize))
        QFile::remove(fileSystemPath(packPath));

    const QString rejection = reply->property(RejectionPropertyName).toString();
    if (!rejection.isEmpty()) {
        // An error status, or a redirect that failed for a reason of its own (a loop, a
        // refused target), carries Qt's own text; a bad range answer or an unexpected status
        // has only ours (the worker aborted such a reply itself).
        const QNetworkReply::NetworkError error = reply->error();
        if (error != QNetworkReply::NoError && error != QNetworkReply::OperationCanceledError)
            return reportIoError(reply);
        return reportFailure(rejection);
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
    const qint64 expectedSize = (ranged ? rangeStart : 0) + length.toLongLong();
    if (length.isValid() && packSize != expectedSize)
        return reportFailure(tr("Error transferring %1 - the connection closed after %2 of %3 bytes")
                                 .arg(reply->url().toString())
                                 .arg(packSize)
                                 .arg(expectedSize));
    return true;
}

bool Worker::acceptAnswer(QNetworkReply* reply)
{
    const bool accepted = judgeAnswer(reply);
    reply->setProperty(AnswerAcceptedPropertyName, accepted);
    return accepted;
}

bool Worker::judgeAnswer(QNetworkReply* reply)
{
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return true; // no answer at all: the reply's own error tells why
    const int status = statusAttribute.toInt();
    const qint64 rangeStart = reply->property(RangeStartPropertyName).toLongLong();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    if (status == 200) {
        if (rangeStart > 0) {
            // The server ignored the range and sends the whole pack: start the file again.
            auto* packFile = reply->property(FilePropertyName).value<QFile*>();
            if (packFile && !packFile->resize(0)) {
                reportIoError(packFile);
                return false;
            }
        }
        return leavesReserveFor(reply, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    }
    if (status == 206) {
        const QByteArray contentRange = reply->rawHeader(QByteArrayLiteral("Content-Range"));
        if (contentRangeStart(contentRange) == rangeStart)
            return leavesReserveFor(reply, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
        reply->setProperty(RejectionPropertyName,
                           tr("Error transferring %1 - the server sent the range \"%2\" for bytes=%3-")
                               .arg(reply->url().toString(), QString::fromLatin1(contentRange))
                               .arg(rangeStart));
        return false;
    }
    // A range that the server cannot serve is no failure: the pack is fetched whole instead.
    if (status == 416 && rangeStart > 0)
        return false;
    reply->setProperty(RejectionPropertyName, tr("Error transferring %1 - server replied: %2 %3")
                                                  .arg(reply->url().toString())
                                                  .arg(status)
                                                  .arg(reason));
    return false;
}

bool Worker::leavesReserveFor(QNetworkReply* reply, qint64 bytes)
{
    const QString packPath = reply->property(PackPathPropertyName).toString();
    if (leavesDiskReserve(QFileInfo(fileSystemPath(packPath)).path(), bytes))
        return true;
    reply->setProperty(DiskReservePropertyName, true);
    reportFailure(diskReserveFailureText(packPath.mid(2)));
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

bool Worker::unpackFile(const Installation& installation, quint32* sum)
{
    QString shownPath = installation.packPath;
    emit statusChanged(tr("Unpacking ") + normalizePath(shownPath));

    // A small pack is read whole first: the zip library reads its directory in many small
    // seeks and reads, which then cost no system call each.
    QFile packFile(fileSystemPath(installation.packPath));
    QBuffer packInMemory; // outlives the archive, which closes it
    QuaZip zip;
    const bool packHeldInMemory = packFile.size() <= SmallPackBytes && packFile.open(QIODevice::ReadOnly);
    if (packHeldInMemory) {
        packInMemory.setData(packFile.readAll());
        packFile.close();
        zip.setIoDevice(&packInMemory);
    } else {
        zip.setZipName(packFile.fileName());
    }

    if (!zip.open(QuaZip::mdUnzip))
        return reportDamagedPack(installation, zipErrorText(zip.getZipError()));
    // An empty name would unset the current entry and still succeed.
    if (installation.entryName.isEmpty() || !zip.setCurrentFile(installation.entryName)) {
        if (zip.getZipError() != UNZ_OK)
            return reportDamagedPack(installation, zipErrorText(zip.getZipError()));
        return false;
    }
    // Packs are stored or deflated. The zip library's other decoders cannot all tell a
    // truncated stream from a slow one (bzip2 spins for ever), so no other method is opened.
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info) || (info.method != 0 && info.method != Z_DEFLATED))
        return reportDamagedPack(installation, zipErrorText(UNZ_BADZIPFILE));
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        return reportDamagedPack(installation, entry.errorString());

    const QString stagingPath = fileSystemPath(installation.stagingPath);
    auto removeStaging = qScopeGuard([&stagingPath] { QFile::remove(stagingPath); });
    // A pack read whole gives its file to the staging copy, so that each small entry makes
    // one file and removes none: a file system that skips recently freed entries when it
    // makes a file (ext4 without a journal) would otherwise scan past all those of the run.
    // Where the pack cannot be moved, a new file is made and the pack's removal tells why.
    QString error;
    const bool packBecameStaging = packHeldInMemory && replaceFile(packFile.fileName(), stagingPath, &error);
    // Unbuffered: every write goes straight to the file, so a failed write shows at once.
    // The pack's file is overwritten and cut to length rather than emptied on opening: ext4
    // writes out a file emptied that way when it is closed, which costs a wait for each file.
    QFile staging(stagingPath);
    const QIODevice::OpenMode mode = packBecameStaging ? QIODevice::ReadWrite : QIODevice::WriteOnly;
    if (!staging.open(mode | QIODevice::Unbuffered))
        return reportFileError(&staging, installation.stagingPath);
    if (!copyEntry(&entry, &staging, installation, sum))
        return false;
    if (packBecameStaging && !staging.resize(staging.pos()))
        return reportFileError(&staging, installation.stagingPath);
    staging.close();
    // Closing tests the archive's own CRC-32 of the entry, which catches a directory that
    // states a shorter size than the data holds.
    entry.close();
    if (entry.getZipError() != UNZ_OK)
        return reportDamagedPack(installation, entry.errorString());

    QFileDevice::Permissions permissions;
    if (unpackedFilePermissions(info, creationMask(), &permissions))
        staging.setPermissions(permissions);
    else if (QFileInfo::exists(fileSystemPath(installation.targetPath)))
        staging.setPermissions(QFileInfo(fileSystemPath(installation.targetPath)).permissions());
    else if (packBecameStaging)
        staging.setPermissions(newFilePermissions(creationMask())); // not the pack's
    removeStaging.dismiss();
    return true;
}

quint32 Worker::creationMask()
{
    if (!cachedCreationMask)
        cachedCreationMask = fileCreationMask();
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

QString Worker::zipErrorText(int code)
{
    return tr("Zip error code: ") + QString::number(code);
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
            const QString localPath = QStringLiteral(".\\") + entry.path;
            if (mayBackUp(localPath, options) && !backUpFile(entry, localPath))
                break;
            continue;
        }
        const std::optional<Installation> installation = plannedInstallation(entry, options);
        if (!installation || isInstalled(*installation))
            continue;
        if (isInterrupted() || !fetchAndInstall(*installation, patchUrlRootPath))
            break;
        if (installation->newLauncher) {
            emit selfUpdateRequired(QStringLiteral(".\\") + fileNamePart(entry.path));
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

    const QString backupFolder = fileSystemPath(BackupFolder);
    if (!QDir(backupFolder).exists())
        QDir().mkdir(backupFolder);

    quint32 sum = 0;
    checkCrc(localPath, 0, &sum);
    if (isInterrupted())
        return false;

    const QString backupName = BackupFolder + QLatin1Char('\\') + fileNamePart(entry.path) + QLatin1Char('.')
        + QStringLiteral("%1").arg(sum, 8, 16, QLatin1Char('0'));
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

void Worker::httpReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    auto* packFile = reply->property(FilePropertyName).value<QFile*>();
    if (!packFile)
        return;
    const QVariant accepted = reply->property(AnswerAcceptedPropertyName);
    const bool rejected = accepted.isValid() ? !accepted.toBool() : !acceptAnswer(reply);
    if (failed || stopRequested.load() || rejected) {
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
    if (!leavesReserveFor(reply, bytes.size())) {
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
