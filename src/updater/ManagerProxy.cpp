#include "ManagerProxy.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QThread>

void setManagerProxy(QNetworkAccessManager* manager, const QNetworkProxy& proxy)
{
    const auto apply = [manager, proxy] {
        manager->setProxy(proxy);
        manager->clearAccessCache();
    };
    // A manager may be used only in the thread it lives in.
    if (manager->thread() == QThread::currentThread())
        apply();
    else
        QMetaObject::invokeMethod(manager, apply, Qt::QueuedConnection);
}
