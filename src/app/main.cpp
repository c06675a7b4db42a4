#include "MainWindow.h"
#include "MetaTypes.h"
#include "WebEngineStartup.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QIcon>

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
    for (const QString& family : {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif")})
        QFont::insertSubstitution(family, QStringLiteral("DejaVu Sans Condensed"));
    QFont defaultFont = QApplication::font();
    defaultFont.setPointSize(8);
    QApplication::setFont(defaultFont);
#endif
    registerMetaTypes();
    // Every relative path of the launcher resolves beside the executable from here on.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    MainWindow window;
    window.show();
    return app.exec();
}
