#include "WebEngineStartup.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCoreApplication>

void prepareWebBrowserControl()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // The launcher only shows the update service's pages: no background requests of the engine's own.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArrayList quiet { "--disable-background-networking", "--disable-component-update",
        "--disable-domain-reliability", "--no-pings" };
    for (const QByteArray& flag : quiet) {
        if (!flags.split(' ').contains(flag))
            flags += (flags.isEmpty() ? "" : " ") + flag;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}
