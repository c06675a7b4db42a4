// The launcher's own start-up, pointed at a test update service, for tests that need a whole
// launcher process (its exit, its restart). Arguments, in any order:
//   --resolver=<address>     the DNS responder that answers the mirror lookups
//   --mirror-host=<name>     the one host name whose TXT records list the mirrors
// Message boxes are answered with OK, as a user would.
#include "LauncherLock.h"
#include "MainWindow.h"
#include "MessageBoxCloser.h"
#include "MetaTypes.h"
#include "Mirrors.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, false);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);
    QApplication app(argc, argv);
    registerMetaTypes();
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    const QString resolverOption = QStringLiteral("--resolver=");
    const QString hostOption = QStringLiteral("--mirror-host=");
    for (const QString& argument : QCoreApplication::arguments()) {
        if (argument.startsWith(resolverOption))
            mirrorResolver = QHostAddress(argument.mid(resolverOption.size()));
        else if (argument.startsWith(hostOption))
            mirrorHosts = QStringList { argument.mid(hostOption.size()) };
    }

    LauncherLock folderLock(QDir::currentPath());
    if (!folderLock.acquire())
        return 1;
    MessageBoxCloser messageBoxes(120000);
    MainWindow window;
    QObject::connect(&window, &MainWindow::aboutToRestart, [&folderLock] { folderLock.release(); });
    window.show();
    return app.exec();
}
