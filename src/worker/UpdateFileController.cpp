#include "UpdateFileController.h"

#include "ManagerProxy.h"
#include "Worker.h"

UpdateFileController::UpdateFileController(QObject* parent)
    : QObject(parent)
    , worker(new Worker)
{
    worker->moveToThread(&workerThread);

    connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
    // A new run forgets earlier stops here, in the thread that queues it, so that a stop pressed
    // after the run was queued but before the worker took it up still counts.
    connect(this, &UpdateFileController::operate, this, [this] { worker->stopRequested.store(false); });
    connect(this, &UpdateFileController::operate, worker, &Worker::updateFiles);
    connect(this, &UpdateFileController::stopDownload, worker, &Worker::stopDownload);
    connect(worker, &Worker::statusChanged, this, &UpdateFileController::statusChanged);
    connect(worker, &Worker::errorOccurred, this, &UpdateFileController::errorOccurred);
    connect(worker, &Worker::progressFileChanged, this, &UpdateFileController::progressFileChanged);
    connect(worker, &Worker::progressTotalChanged, this, &UpdateFileController::progressTotalChanged);
    connect(worker, &Worker::updateFilesFinished, this, &UpdateFileController::updateFilesFinished);
    connect(worker, &Worker::updateFilesStopped, this, &UpdateFileController::updateFilesStopped);
    connect(worker, &Worker::selfUpdateRequired, this, &UpdateFileController::selfUpdateRequired);

    workerThread.start(QThread::InheritPriority);
}

UpdateFileController::~UpdateFileController()
{
    workerThread.quit();
    workerThread.wait();
}

void UpdateFileController::setProxy(const QNetworkProxy& proxy)
{
    setManagerProxy(worker->network, proxy);
}

void UpdateFileController::handleResults(QString)
{
}

void UpdateFileController::stopAnyWork()
{
    // The flag goes first: the worker sees the stop at its next test, even before the
    // queued signal reaches it.
    worker->stopRequested.store(true);
    emit stopDownload();
}
