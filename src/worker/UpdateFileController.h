#pragma once

#include "PatchEntry.h"
#include "Updater.h"

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QThread>

class QNetworkProxy;
class Worker;

/// The GUI thread's side of the file update: owns the worker thread and the `Worker` living
/// in it, and forwards the worker's signals. The window talks to this object only.
class UpdateFileController : public QObject
{
    Q_OBJECT

public:
    /// Creates the worker, moves it into `workerThread` and starts the thread.
    explicit UpdateFileController(QObject* parent);
    /// Quits the worker thread and waits, without a time limit, until it has ended.
    ~UpdateFileController() override;

    /// The worker's requests go through `proxy` from the next run on; set in the worker's thread.
    void setProxy(const QNetworkProxy& proxy);

    QThread workerThread;
    /// Has no parent; deleted in the worker thread when that thread finishes.
    Worker* worker;

signals:
    /// Queued to `Worker::updateFiles`: starts one update run.
    void operate(QString patchUrlRootPath, QList<PatchEntry> filesList, Updater::CheckMode checkMode,
        const QSettings* sett);
    void statusChanged(QString statusStr);
    void errorOccurred(QString errorStr);
    void progressFileChanged(qlonglong, qlonglong);
    void progressTotalChanged(int itemsProcessed, int itemsTotal);
    /// Queued to `Worker::stopDownload`: aborts the download in progress.
    void stopDownload();
    void updateFilesFinished();
    void updateFilesStopped();
    void selfUpdateRequired(QString newUpdaterFileName);

public slots:
    /// Does nothing; kept for the signal set's users.
    void handleResults(QString);
    /// Sets the worker's stop flag, then emits `stopDownload`.
    void stopAnyWork();
};
