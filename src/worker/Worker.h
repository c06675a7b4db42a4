#pragma once

#include "Installation.h"
#include "PatchEntry.h"
#include "Updater.h"

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>

#include <atomic>
#include <optional>

class PackTransfer;
class QFile;
class QFileDevice;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QuaZipFile;

/// Does the file work of an update run in the worker thread: verifies game files, downloads
/// and unpacks their packs, backs up deleted files and reports everything through its
/// signals. Paths are written the launcher's way (backslashes, relative to the current
/// directory, which is the game folder).
class Worker : public QObject
{
    Q_OBJECT

public:
    /// Probe results of `probeRangeSupport`.
    enum RangeProbe {
        FetchWhole = 0,   ///< local pack differs and no "Accept-Ranges", or is longer: fetch it again
        ResumeRange = 1,  ///< local pack differs, "Accept-Ranges" sent: resume with "Range"
        PackComplete = 2, ///< local pack size equals the server's length: no download
        ProbeFailed = 3,  ///< the HEAD request failed and has been reported
    };

    /// Production bound of `setStallTimeout`: generous enough for any working link.
    static constexpr int DefaultStallTimeoutMs = 30000;

    Worker();
    ~Worker() override;

    /// A pack or probe reply that makes less progress within a window of `milliseconds` than
    /// every transfer must make (`TransferBound`) is aborted and reported as stalled; the
    /// partial pack stays for resuming. May be called from any thread; applies to the
    /// requests sent after it.
    void setStallTimeout(int milliseconds);

    /// Verifies `fileName` against `expected` in 262144-byte blocks. False when the file is
    /// missing (nothing reported), cannot be read (reported) or differs. A stop ends the
    /// reading early; the sum of what was read is then compared. `actual`, when given,
    /// receives the computed sum unless the file is missing or failed.
    bool checkCrc(const QString& fileName, quint32 expected, quint32* actual);
    /// True when a stop was requested or a failure was reported in this run.
    bool isInterrupted() const;
    /// Reports the device's error string, sets `failed`; always false.
    bool reportIoError(QIODevice* device);
    /// Reports a pack of `installation` whose archive cannot be read: "Zip error code: " and
    /// `zipError`, the zip library's own number, naming the file; sets `failed`; always false.
    bool reportZipError(int zipError, const Installation& installation);

    /// Leaves the complete pack of `fileName` at `packPath`, fetched from `urlRoot`: fresh,
    /// resumed with a range request, or found complete already; a local pack that no range
    /// can complete is fetched whole at once. False on a stop before the start or after a
    /// reported failure.
    bool downloadFile(const QString& fileName, const QString& packPath, const QString& urlRoot);
    /// HEAD probe of a pack that exists on disk; returns a `RangeProbe` value. A stop or the
    /// stall bound ends it as a reported failure.
    int probeRangeSupport(const QNetworkRequest& request, const QString& packPath);

    /// Unpacks the entry `entryName` of the pack into `stagingPath` (created or emptied),
    /// keeping the disk reserve free, and puts the Adler-32 of what it wrote into `sum`. True
    /// when the entry was written whole and passed the archive's own test. False after a
    /// reported failure, on a stop, or when the pack holds no such entry (not reported); the
    /// staging file is then removed. Other entries of the pack are never written: nothing
    /// lists a sum that would prove them.
    bool unpackFile(const Installation& installation, quint32* sum);
    /// Unpacks, verifies against the listed sum, and only then replaces the target by the new
    /// file in one rename. On every failure the target stays as it was and the staging file is
    /// removed. False after a reported failure or on a stop.
    bool installFile(const Installation& installation);

    /// The worker's own network access manager, a child of the worker.
    QNetworkAccessManager* network;
    /// Set by the GUI thread to ask for a stop; cleared when the controller queues a new run.
    std::atomic<bool> stopRequested;
    /// Set when a failure is reported; cleared at the start of each run. Worker thread only.
    bool failed;

signals:
    void statusChanged(QString statusStr);
    void errorOccurred(QString errorStr);
    void progressFileChanged(qlonglong, qlonglong);
    void progressTotalChanged(int itemsProcessed, int itemsTotal);
    void stopDownload();
    void updateFilesFinished();
    void updateFilesStopped();
    void selfUpdateRequired(QString newUpdaterFileName);

public slots:
    /// One update run over `filesList`; true when it ended with `updateFilesFinished`.
    bool updateFiles(QString patchUrlRootPath, QList<PatchEntry> filesList, Updater::CheckMode checkMode,
        const QSettings* sett);
    /// Sets `stopRequested` and emits `stopDownload`.
    void stopAnyWork();
    /// Streams the bytes that a pack reply has received into its pack file.
    void httpReadyRead();
    /// Does nothing.
    void downloadFileFinished();

private:
    /// Reports `errorText` as reportIoError does; always false.
    bool reportFailure(const QString& errorText);
    /// Reports the error of `file`, preceded by its launcher-form `path` without the ".\", so
    /// that the player sees which file failed; always false.
    bool reportFileError(QFileDevice* file, const QString& path);
    /// Adler-32 of `fileName`, read to its end or to a stop, into `value`; emits file progress
    /// when `withProgress` is set. False when the file is missing or after a reported failure.
    bool readChecksum(const QString& fileName, quint32* value, bool withProgress);
    /// How one pack GET ended.
    enum FetchOutcome {
        PackFetched,    ///< the whole pack lies on disk
        PackFailed,     ///< reported; the pack stays for resuming unless no range can complete it
        RangeNotServed, ///< the server cannot serve the asked range (416); the pack was removed
    };
    /// One GET of the pack at `packPath` (`packFile` on this file system), from `rangeStart`
    /// on (0: the whole pack, emptying the file), with its reply and timers freed before it
    /// returns.
    FetchOutcome fetchPack(
        QNetworkRequest request, const QString& packPath, const QString& packFile, qint64 rangeStart);
    /// Checks the finished pack `reply` (its rejection, stall, error and length) and reports a
    /// failure; removes a partial pack that no range request can complete.
    bool checkFinishedTransfer(QNetworkReply* reply, const PackTransfer* transfer);
    /// Whether the answer's bytes go into the pack: decided once (`admitAnswer`), at its
    /// first bytes or, when none came, at its end, and kept on the transfer.
    bool letsBytesIn(QNetworkReply* reply, PackTransfer* transfer);
    /// Admits 200 (emptying a resumed pack, whose range the server ignored) and a 206 that
    /// starts at the requested offset, each only when the announced length leaves the disk
    /// reserve. False when the bytes must not be kept: the transfer's rejection then says
    /// why, except for a 416 to a range, which sends the pack to be fetched whole.
    bool admitAnswer(QNetworkReply* reply, PackTransfer* transfer);
    /// Whether `bytes` more fit into the transfer's pack above the disk reserve; otherwise
    /// reports it and marks the transfer, whose pack is then removed. False in that case.
    bool leavesReserveFor(PackTransfer* transfer, qint64 bytes);
    /// Reports a reply that its transfer bound ended as stalled; always false.
    bool reportStall(QNetworkReply* reply);
    /// Ends what a pack reply still delivers without writing it.
    void endTransfer(QNetworkReply* reply);
    /// Moves the file of a delete entry into the backup folder; false after a reported failure
    /// or a stop.
    bool backUpFile(const PatchEntry& entry, const QString& localPath);
    /// Gives the unpacked new launcher the running executable's permissions.
    void takeLauncherPermissions(const QString& newLauncherPath);
    /// True when the file is current; then removes what a killed run may have left of it.
    bool isInstalled(const Installation& installation);
    /// Downloads the pack, installs from it and removes it whatever the outcome, so that a
    /// pack whose content proved wrong is fetched anew; false after a failure or a stop.
    bool fetchAndInstall(const Installation& installation, const QString& urlRoot);
    /// Reports a file that the staged install refuses; always false.
    bool reportWrongContent(const Installation& installation);
    /// Copies the open `entry` into `staging` block by block, summing what it writes; false
    /// after a reported failure or on a stop.
    bool copyEntry(QuaZipFile* entry, QFile* staging, const Installation& installation, quint32* sum);
    /// Reports a pack whose archive or entry data is damaged; always false.
    bool reportDamagedPack(const Installation& installation, const QString& reason);
    /// The closing signals of a run; true when it finished.
    bool endRun(int processed, int total);
    /// The process's file mode creation mask, read once: a run asks for it with every file.
    quint32 creationMask();

    std::atomic<int> stallTimeoutMs;
    std::optional<quint32> cachedCreationMask;
};
