#include "AppGlobals.h"
#include "LauncherFiles.h"
#include "LauncherLock.h"
#include "MainWindow.h"
#include "MetaTypes.h"
#include "Updater.h"
#include "WebEngineStartup.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

namespace {

/// The refusal closes itself: the player loses nothing by missing it (the running launcher's
/// window is there), and a scripted start must not wait for a click that never comes.
const int refusalShownMs = 10000;

/// Tells the player, in the language of the launcher's settings, that the folder is taken.
void tellAnotherLauncherRuns()
{
    const Updater settingsReader(nullptr, LauncherFiles::exePath(), nullptr);
    if (settingsReader.language().contains(QLatin1String("ru"), Qt::CaseInsensitive)
        && translator.load(QStringLiteral(":/ru.qm")))
        QCoreApplication::installTranslator(&translator);

    const QString text = QCoreApplication::translate(
        "LauncherLock", "Another launcher is already running in this game folder!");
    qWarning().noquote() << text;
    QMessageBox message(QMessageBox::Information, QString(), text, QMessageBox::Ok);
    QTimer::singleShot(refusalShownMs, &message, &QMessageBox::reject);
    message.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // Before the application object, as the toolkit requires: keep the fixed 800 x 600 layout
    // and its bitmaps unscaled on high-density screens.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, false);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);
    prepareWebBrowserControl();
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    // On Windows the icon group of the executable's resources gives every window its icon.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Resources/Kestrune.png")));
    // The forms are laid out for the Windows dialog fonts and their 8 pt default size; a narrow
    // face stands in for those fonts here so that the fixed layout's captions fit.
    for (const QString& family : { QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif") })
        QFont::insertSubstitution(family, QStringLiteral("DejaVu Sans Condensed"));
    QFont defaultFont = QApplication::font();
    defaultFont.setPointSize(8);
    QApplication::setFont(defaultFont);
#endif
    registerMetaTypes();
    // Every relative path of the launcher resolves beside the executable from here on.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    // Taken before the window touches the folder, and let go only after the window (and with it
    // the worker) has ended, or for the new launcher of a self-replacement, whose old one has
    // finished its update run by then.
    LauncherLock folderLock(QDir::currentPath());
    if (!folderLock.acquire()) {
        tellAnotherLauncherRuns();
        return 1;
    }
    MainWindow window;
    QObject::connect(&window, &MainWindow::aboutToRestart, [&folderLock] { folderLock.release(); });
    window.show();
    return app.exec();
}
