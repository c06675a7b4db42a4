#include "MainWindow.h"
#include "UpdateFileController.h"
#include "Updater.h"
#include "Worker.h"
#include "WidgetWatcher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template <typename T> T* childOf(QWidget* parent, const char* name)
{
    T* widget = parent->findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("%s has no widget %s", parent->metaObject()->className(), name);
    return widget;
}

void click(QWidget* parent, const char* name)
{
    QTest::mouseClick(childOf<QAbstractButton>(parent, name), Qt::LeftButton);
}

// Check and radio buttons react to clicks on their indicator.
void toggle(QWidget* parent, const char* name)
{
    auto* button = childOf<QAbstractButton>(parent, name);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

void clickBox(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    QTest::mouseClick(childOf<QDialogButtonBox>(dialog, "buttonBox")->button(which), Qt::LeftButton);
}

const QByteArray allDefaults = "[Options]\nProxyType=0\nProxyAddress=\nProxyPort=0\nProxyUser=\nProxyPass=\n"
                               "AutoUpdate=0\nAutoRun=0\nLanguage=EN\nSelfUpdate=1\n";

} // namespace

class TestWindowDialogs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir configHome;
    std::unique_ptr<QTemporaryDir> gameFolder;
    QString previousDir;
    std::unique_ptr<MainWindow> window;

    QString iniPath() const
    {
        return gameFolder->filePath(QFileInfo(QCoreApplication::applicationFilePath()).baseName()
                                    + QStringLiteral(".ini"));
    }
    Updater* updater() const { return window->findChild<Updater*>(); }
    Worker* worker() const { return window->findChild<UpdateFileController*>()->worker; }
    QString setting(const char* key) const
    {
        return QSettings(iniPath(), QSettings::IniFormat).value(QLatin1String(key)).toString();
    }

    // Lays out the launcher's settings file and starts the window as the entry point does;
    // its init runs from the next event loop.
    void startWindow(const QByteArray& ini)
    {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        window = std::make_unique<MainWindow>();
        window->show();
    }

    // Starts a window with a saved version and waits until its init has run.
    void startReadyWindow(const QByteArray& extraOptions = QByteArray())
    {
        startWindow("[Options]\nGameVersion=Beta\n" + extraOptions);
        QTRY_VERIFY_WITH_TIMEOUT(QSettings(iniPath(), QSettings::IniFormat).contains(QStringLiteral("Options/SelfUpdate")), 10000);
        QMetaObject::invokeMethod(window.get(), "setReadyUpdateUI");
    }

private slots:
    void initTestCase()
    {
        // The protection key of the stored password stays out of the real user's configuration.
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        previousDir = QDir::currentPath();
    }

    void init()
    {
        gameFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(gameFolder->path()).mkdir(QStringLiteral("system")));
        QVERIFY(QDir::setCurrent(gameFolder->path()));
    }

    void cleanup()
    {
        window.reset();
        QDir::setCurrent(previousDir);
        gameFolder.reset();
    }

    void cleanupTestCase() { QDir::setCurrent(previousDir); }

    void firstLaunchPresets_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<bool>("russianChecked");
        QTest::newRow("EN") << QByteArray("EN") << false;
        QTest::newRow("RU") << QByteArray("RU") << true;
    }

    void firstLaunchPresets()
    {
        QFETCH(QByteArray, language);
        QFETCH(bool, russianChecked);

        bool dialogRussian = !russianChecked;
        bool windowBoxAtOpen = false;
        bool windowBoxAfterClear = true;
        WidgetWatcher firstLaunch("SelectGameDialog", [&](QWidget* dialog) {
            dialogRussian = childOf<QPushButton>(dialog, "pbLangRU")->isChecked();
            QVERIFY(childOf<QCheckBox>(dialog, "cbCheckMode")->isChecked());
            windowBoxAtOpen = childOf<QCheckBox>(window.get(), "cbCheckMode")->isChecked();
            toggle(dialog, "cbCheckMode");
            windowBoxAfterClear = childOf<QCheckBox>(window.get(), "cbCheckMode")->isChecked();
            click(dialog, "pbExit");
        });
        startWindow("[Options]\nGameVersion=\nLanguage=" + language + "\n");
        QTRY_VERIFY_WITH_TIMEOUT(firstLaunch.done(), 15000);

        QCOMPARE(dialogRussian, russianChecked);
        QVERIFY(windowBoxAtOpen);
        QVERIFY(!windowBoxAfterClear);
    }

    void firstLaunchLanguageSwitchesTheProgram()
    {
        QString titleAfterSwitch;
        WidgetWatcher firstLaunch("SelectGameDialog", [&](QWidget* dialog) {
            click(dialog, "pbLangRU");
            titleAfterSwitch = childOf<QLabel>(dialog, "label_3")->text();
            click(dialog, "pbLangEN");
            click(dialog, "pbExit");
        });
        startWindow("[Options]\nLanguage=EN\n");
        QTRY_VERIFY_WITH_TIMEOUT(firstLaunch.done(), 15000);

        // Retranslated through the window's language change, saved through the Updater.
        QCOMPARE(titleAfterSwitch, QStringLiteral("Пожалуйста, выберите версию игры"));
        QCOMPARE(setting("Options/Language"), QStringLiteral("EN"));
        QCOMPARE(QSettings(gameFolder->filePath(QStringLiteral("system/system.ini")), QSettings::IniFormat)
                     .value(QStringLiteral("Options/Language"))
                     .toString(),
                 QStringLiteral("EN"));
    }

    void settingsOpenOverTheFirstLaunchDialog()
    {
        bool settingsShown = false;
        WidgetWatcher settings("SettingsDialog", [&](QWidget* dialog) {
            settingsShown = true;
            clickBox(dialog, QDialogButtonBox::Cancel);
        });
        bool firstLaunchStillOpen = false;
        WidgetWatcher firstLaunch("SelectGameDialog", [&](QWidget* dialog) {
            click(dialog, "pbSettings");
            firstLaunchStillOpen = dialog->isVisible();
            click(dialog, "pbExit");
        });
        startWindow(allDefaults);
        QTRY_VERIFY_WITH_TIMEOUT(firstLaunch.done(), 15000);
        QVERIFY(settingsShown);
        QVERIFY(firstLaunchStillOpen);
    }

    void leavingSettingsWritesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << QStringLiteral("Cancel");
        QTest::newRow("Escape") << QStringLiteral("Escape");
        QTest::newRow("title bar close") << QStringLiteral("close");
    }

    void leavingSettingsWritesNothing()
    {
        QFETCH(QString, how);
        startReadyWindow("ExceptFiles=\"a;\"\n");
        auto* status = childOf<QLabel>(window.get(), "lblStatus");
        status->setText(QStringLiteral("Ready"));
        const QByteArray before = readBytes(iniPath());

        WidgetWatcher settings("SettingsDialog", [&](QWidget* dialog) {
            toggle(dialog, "rbHttpProxy");
            QTest::keyClicks(childOf<QLineEdit>(dialog, "leProxyAddress"), QStringLiteral("proxy.lan"));
            toggle(dialog, "cbAutoUpdate");
            if (how == QLatin1String("Cancel"))
                clickBox(dialog, QDialogButtonBox::Cancel);
            else if (how == QLatin1String("Escape"))
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->close();
        });
        window->launchSettingsDialog();

        QVERIFY(settings.done());
        QCOMPARE(readBytes(iniPath()), before);
        QCOMPARE(status->text(), QStringLiteral("Ready"));
        QVERIFY(childOf<QPushButton>(window.get(), "pbUpdate")->isEnabled());
    }

    void acceptingSettingsSavesAndStartsOver()
    {
        startReadyWindow();
        auto* status = childOf<QLabel>(window.get(), "lblStatus");
        status->setText(QStringLiteral("Ready"));

        WidgetWatcher settings("SettingsDialog", [&](QWidget* dialog) {
            toggle(dialog, "rbSocks5Proxy");
            auto* port = childOf<QLineEdit>(dialog, "leProxyPort");
            port->selectAll();
            QTest::keyClicks(port, QStringLiteral("1080"));
            QTest::keyClicks(childOf<QLineEdit>(dialog, "leProxyAddress"), QStringLiteral("127.0.0.1"));
            toggle(dialog, "cbAuthorization");
            QTest::keyClicks(childOf<QLineEdit>(dialog, "leProxyUser"), QStringLiteral("player"));
            QTest::keyClicks(childOf<QLineEdit>(dialog, "leProxyPass"), QStringLiteral("hunter2"));
            clickBox(dialog, QDialogButtonBox::Ok);
        });
        window->launchSettingsDialog();

        QVERIFY(settings.done());
        QCOMPARE(setting("Options/ProxyType"), QStringLiteral("3"));
        QCOMPARE(setting("Options/ProxyAddress"), QStringLiteral("127.0.0.1"));
        QCOMPARE(setting("Options/ProxyPort"), QStringLiteral("1080"));
        QCOMPARE(setting("Options/ProxyAuth"), QStringLiteral("1"));
        QCOMPARE(setting("Options/ProxyUser"), QStringLiteral("player"));
        QVERIFY(!readBytes(iniPath()).contains("hunter2"));
        QVERIFY(!setting("Options/ProxyPass").isEmpty());
        QCOMPARE(status->text(), QString());
        // All-disabled until the new option list arrives; settings stay reachable.
        QVERIFY(!childOf<QComboBox>(window.get(), "cbGameVersion")->isEnabled());
        QVERIFY(!childOf<QPushButton>(window.get(), "pbUpdate")->isEnabled());
        QVERIFY(childOf<QPushButton>(window.get(), "pbSettings")->isEnabled());
    }

    // Last: the program really ends here, so the application's event loop is run for it.
    void firstLaunchExitEndsTheProgram()
    {
        bool shown = false;
        WidgetWatcher firstLaunch("SelectGameDialog", [&](QWidget* dialog) {
            shown = true;
            // The window system cannot close it, Escape cannot either.
            QTest::keyClick(dialog, Qt::Key_Escape);
            QVERIFY(dialog->isVisible());
            click(dialog, "pbExit");
        });
        startWindow(allDefaults + "GameVersion=\n");
        QVERIFY(!worker()->stopRequested.load());

        QTimer::singleShot(30000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);

        QVERIFY(shown);
        QVERIFY(worker()->stopRequested.load());
        QVERIFY(!window->isVisible());
        QCOMPARE(setting("Options/GameVersion"), QString());
        QVERIFY(QSettings(iniPath(), QSettings::IniFormat).contains(QStringLiteral("Options/GameVersion")));
    }
};

QTEST_MAIN(TestWindowDialogs)
#include "tst_windowdialogs.moc"
