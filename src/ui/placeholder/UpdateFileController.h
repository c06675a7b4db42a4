#pragma once
// Temporary stand-in until the worker lands on main.

#include "Updater.h"

#include <QList>
#include <QObject>
#include <QSettings>

class UpdateFileController : public QObject
{
    Q_OBJECT
public:
    explicit UpdateFileController(QObject* parent) : QObject(parent) {}
signals:
    void operate(QString patchUrlRootPath, QList<PatchEntry> filesList, Updater::CheckMode checkMode, const QSettings* sett);
    void statusChanged(QString statusStr);
    void errorOccurred(QString errorStr);
    void progressFileChanged(qlonglong, qlonglong);
    void progressTotalChanged(int itemsProcessed, int itemsTotal);
    void stopDownload();
    void updateFilesFinished();
    void updateFilesStopped();
    void selfUpdateRequired(QString newUpdaterFileName);
public slots:
    void stopAnyWork() { emit stopDownload(); }
};
