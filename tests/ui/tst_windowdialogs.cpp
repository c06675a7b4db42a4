#include "MainWindow.h"
#include "MetaTypes.h"
#include "Mirrors.h"
#include "QAxWidget.h"
#include "TestDnsServer.h"
#include "TestHttpServer.h"
#include "UpdateFileController.h"
#include "Updater.h"
#include "VersionBuilder.h"
#include "WidgetWatcher.h"
#include "Worker.h"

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
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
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

template<typename T> T* childOf(QWidget* parent, const char* name)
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

QStringList listTexts(QWidget* dialog)
{
    auto* list = childOf<QListWidget>(dialog, "listWidget");
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

void clickListEntry(QWidget* dialog, const QString& text)
{
    auto* list = childOf<QListWidget>(dialog, "listWidget");
    const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
}

const QString mirrorHost = QStringLiteral("mirrors.kestrune.test");

const QByteArray allDefaults = "[Options]\nProxyType=0\nProxyAddress=\nProxyPort=0\nProxyUser=\nProxyPass=\n"
                               "AutoUpdate=0\nAutoRun=0\nLanguage=EN\nSelfUpdate=1\n";

} // namespace

class TestWindowDialogs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir configHome;
    QTemporaryDir serviceFolder;
    TestDnsServer dns;
    TestHttpServer mirror;
    std::unique_ptr<QTemporaryDir> gameFolder;
    QString previousDir;
    std::unique_ptr<MainWindow> window;

    QString iniPath() const
    {
        return gameFolder->filePath(
            QFileInfo(QCoreApplication::applicationFilePath()).baseName() + QStringLiteral(".ini"));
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

    // The mirror's option list: Beta listed first, then Alpha, each with a page of its own.
    void serveOptionList()
    {
        mirror.setRoute("/option.xml",
            TestHttpResponse::ok(
                VersionBuilder::optionList({ { QStringLiteral("Beta"), mirror.url(QStringLiteral("/beta/")),
                                                 mirror.url(QStringLiteral("/beta.html")) },
                    { QStringLiteral("Alpha"), mirror.url(QStringLiteral("/alpha/")),
                        mirror.url(QStringLiteral("/alpha.html")) } }),
                "text/xml"));
    }

    // The proxy that the window's manager gives a request to a host that is not loopback.
    static QNetworkProxy launcherProxy(const QNetworkAccessManager* manager)
    {
        QNetworkProxyFactory* factory = manager->proxyFactory();
        return factory
            ? factory->queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://mirror.example/")))).value(0)
            : manager->proxy();
    }

    QAxWidget* webWidget() const { return childOf<QAxWidget>(window.get(), "axWidget"); }

    // Waits until the web widget shows the page titled `title`.
    bool pageShown(const QString& title) const
    {
        return QTest::qWaitFor(
            [&] {
                return webWidget()->isVisible() && webWidget()->property("LocationName").toString() == title;
            },
            15000);
    }

    // Starts a window with a saved version and waits until its init has run.
    void startReadyWindow(const QByteArray& extraOptions = QByteArray())
    {
        startWindow("[Options]\nGameVersion=Beta\n" + extraOptions);
        QTRY_VERIFY_WITH_TIMEOUT(childOf<QPushButton>(window.get(), "pbUpdate")->isEnabled(), 15000);
        QCOMPARE(childOf<QComboBox>(window.get(), "cbGameVersion")->currentText(), QStringLiteral("Beta"));
    }

private slots:
    void initTestCase()
    {
        // The protection key of the stored password stays out of the real user's configuration.
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        previousDir = QDir::currentPath();
        registerMetaTypes();

        // The update service on loopback: one host lists the mirror, which offers Beta
        // (listed first) and Alpha; Beta is a real version of one file.
        QVERIFY(dns.start());
        QVERIFY(mirror.start());
        mirrorResolver = dns.address();
        mirrorHosts = QStringList { mirrorHost, QStringLiteral("none1.kestrune.test"),
            QStringLiteral("none2.kestrune.test"), QStringLiteral("none3.kestrune.test") };
        dns.addTxtRecord(mirrorHost, { "um=" + mirror.baseUrl().toUtf8().toBase64() });

        const QString files = serviceFolder.filePath(QStringLiteral("files"));
        QVERIFY(QDir().mkpath(files + QStringLiteral("/system")));
        QFile gameFile(files + QStringLiteral("/system/game.dat"));
        QVERIFY(gameFile.open(QIODevice::WriteOnly));
        gameFile.write("the game's data");
        gameFile.close();
        VersionBuilder beta(files);
        QVERIFY2(
            beta.build(serviceFolder.filePath(QStringLiteral("www/beta"))), qPrintable(beta.errorString()));
        mirror.setDocumentRoot(serviceFolder.filePath(QStringLiteral("www")));
        mirror.setRoute(
            "/beta.html", TestHttpResponse::ok("<html><title>Beta page</title></html>", "text/html"));
        mirror.setRoute(
            "/alpha.html", TestHttpResponse::ok("<html><title>Alpha page</title></html>", "text/html"));
    }

    void init()
    {
        gameFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(gameFolder->path()).mkdir(QStringLiteral("system")));
        QVERIFY(QDir::setCurrent(gameFolder->path()));
        serveOptionList();
    }

    void cleanup()
    {
        window.reset();
        dns.clearLog();
        mirror.clearRequests();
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
        dns.clearLog();
        mirror.clearRequests();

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
        const auto* manager
            = window->findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(manager);
        QCOMPARE(launcherProxy(manager).type(), QNetworkProxy::NoProxy);
        QCOMPARE(dns.queriedNames(), QStringList());
        QCOMPARE(mirror.requestedPaths(), QList<QByteArray>());
    }

    void firstLaunchOkProceeds()
    {
        QStringList listed;
        QString statusWhileOpen;
        bool openAfterBareOk = false;
        WidgetWatcher firstLaunch("SelectGameDialog", [&](QWidget* dialog) {
            listed = listTexts(dialog);
            statusWhileOpen = childOf<QLabel>(window.get(), "lblStatus")->text();
            click(dialog, "pbOk");
            openAfterBareOk = dialog->isVisible();
            clickListEntry(dialog, QStringLiteral("Beta"));
            click(dialog, "pbOk");
        });
        startWindow(allDefaults + "GameVersion=\n");
        QTRY_VERIFY_WITH_TIMEOUT(firstLaunch.done(), 15000);

        QCOMPARE(listed, (QStringList { QStringLiteral("Beta"), QStringLiteral("Alpha") }));
        QCOMPARE(statusWhileOpen, QStringLiteral("Please select game version!"));
        QVERIFY(openAfterBareOk);
        QCOMPARE(updater()->gameVersion(), QStringLiteral("Beta"));
        // The window goes on as with a saved version: list, page, ready to update.
        QVERIFY(pageShown(QStringLiteral("Beta page")));
        QVERIFY(!mirror.requestedPaths().contains("/alpha.html"));
        auto* versions = childOf<QComboBox>(window.get(), "cbGameVersion");
        QCOMPARE(versions->count(), 2);
        QCOMPARE(versions->currentText(), QStringLiteral("Beta"));
        QVERIFY(childOf<QPushButton>(window.get(), "pbUpdate")->isEnabled());
        QCOMPARE(childOf<QLabel>(window.get(), "lblStatus")->text(),
            QStringLiteral("Ready to update game files!"));
        QVERIFY(window->isVisible());
        QVERIFY(!worker()->stopRequested.load());

        // Later option lists reach the window again, not a dialog.
        versions->clear();
        updater()->loadOptions();
        QCOMPARE(versions->count(), 2);
    }

    void versionPageFollowsTheChoice()
    {
        startReadyWindow();
        QVERIFY(pageShown(QStringLiteral("Beta page")));
        QVERIFY(!mirror.requestedPaths().contains("/alpha.html"));

        auto* versions = childOf<QComboBox>(window.get(), "cbGameVersion");
        versions->setFocus();
        QTest::keyClick(versions, Qt::Key_Down);
        QCOMPARE(versions->currentText(), QStringLiteral("Alpha"));
        QVERIFY(webWidget()->isHidden());
        QVERIFY(pageShown(QStringLiteral("Alpha page")));
        QVERIFY(mirror.requestedPaths().contains("/alpha.html"));
        QCOMPARE(setting("Options/GameVersion"), QStringLiteral("Alpha"));
    }

    void failedRetrievalEmptiesTheFirstLaunchList()
    {
        QStringList listedBefore;
        QStringList listedAfter { QStringLiteral("unread") };
        WidgetWatcher settings(
            "SettingsDialog", [&](QWidget* dialog) { clickBox(dialog, QDialogButtonBox::Ok); });
        WidgetWatcher firstLaunch("SelectGameDialog", [&](QWidget* dialog) {
            listedBefore = listTexts(dialog);
            mirror.setRoute("/option.xml", TestHttpResponse::htmlError(503));
            click(dialog, "pbSettings");
            listedAfter = listTexts(dialog);
            click(dialog, "pbExit");
        });
        startWindow(allDefaults + "GameVersion=\n");
        QTRY_VERIFY_WITH_TIMEOUT(firstLaunch.done(), 20000);

        QVERIFY(settings.done());
        QCOMPARE(listedBefore, (QStringList { QStringLiteral("Beta"), QStringLiteral("Alpha") }));
        QCOMPARE(listedAfter, QStringList());
    }

    void unknownSavedVersionAsksAgainAndExitKeepsIt()
    {
        bool shown = false;
        WidgetWatcher firstLaunch("SelectGameDialog", [&](QWidget* dialog) {
            shown = true;
            click(dialog, "pbExit");
        });
        startWindow(allDefaults + "GameVersion=Gamma\n");
        QTRY_VERIFY_WITH_TIMEOUT(firstLaunch.done(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);

        QVERIFY(shown);
        QCOMPARE(setting("Options/GameVersion"), QStringLiteral("Gamma"));
        QCOMPARE(updater()->gameVersion(), QStringLiteral("Gamma"));
        QVERIFY(worker()->stopRequested.load());
    }

    void acceptingSettingsAppliesThemAndStartsOver_data()
    {
        QTest::addColumn<bool>("socks5");
        QTest::newRow("direct") << false;
        QTest::newRow("socks5 proxy with user") << true;
    }

    void acceptingSettingsAppliesThemAndStartsOver()
    {
        QFETCH(bool, socks5);
        startReadyWindow("ProxyType=2\nProxyAddress=old.lan\nProxyPort=3128\n");
        auto* status = childOf<QLabel>(window.get(), "lblStatus");
        status->setText(QStringLiteral("stale text"));
        dns.clearLog();
        mirror.clearRequests();

        // The manager reports a finished reply before the Updater parses it.
        bool updateEnabledDuringRetrieval = true;
        auto* manager = window->findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(manager);
        const auto duringRetrieval = connect(manager, &QNetworkAccessManager::finished, this, [&] {
            updateEnabledDuringRetrieval = childOf<QPushButton>(window.get(), "pbUpdate")->isEnabled();
        });
        WidgetWatcher settings("SettingsDialog", [&](QWidget* dialog) {
            if (socks5) {
                toggle(dialog, "rbSocks5Proxy");
                auto* address = childOf<QLineEdit>(dialog, "leProxyAddress");
                address->selectAll();
                QTest::keyClicks(address, QStringLiteral("socks.lan"));
                auto* port = childOf<QLineEdit>(dialog, "leProxyPort");
                port->selectAll();
                QTest::keyClicks(port, QStringLiteral("1080"));
                toggle(dialog, "cbAuthorization");
                QTest::keyClicks(childOf<QLineEdit>(dialog, "leProxyUser"), QStringLiteral("player"));
                QTest::keyClicks(childOf<QLineEdit>(dialog, "leProxyPass"), QStringLiteral("hunter2"));
            } else {
                toggle(dialog, "rbDirectConn");
            }
            clickBox(dialog, QDialogButtonBox::Ok);
        });
        window->launchSettingsDialog();
        disconnect(duringRetrieval);
        QVERIFY(settings.done());

        const QNetworkProxy proxy = launcherProxy(manager);
        if (socks5) {
            QCOMPARE(setting("Options/ProxyType"), QStringLiteral("3"));
            QCOMPARE(setting("Options/ProxyAddress"), QStringLiteral("socks.lan"));
            QCOMPARE(setting("Options/ProxyPort"), QStringLiteral("1080"));
            QCOMPARE(setting("Options/ProxyAuth"), QStringLiteral("1"));
            QCOMPARE(setting("Options/ProxyUser"), QStringLiteral("player"));
            QVERIFY(!readBytes(iniPath()).contains("hunter2"));
            QVERIFY(!setting("Options/ProxyPass").isEmpty());
            QCOMPARE(proxy.type(), QNetworkProxy::Socks5Proxy);
            QCOMPARE(proxy.hostName(), QStringLiteral("socks.lan"));
            QCOMPARE(proxy.port(), quint16(1080));
            QCOMPARE(proxy.user(), QStringLiteral("player"));
            QCOMPARE(proxy.password(), QStringLiteral("hunter2"));
        } else {
            QCOMPARE(setting("Options/ProxyType"), QStringLiteral("1"));
            QCOMPARE(setting("Options/ProxyAddress"), QStringLiteral("old.lan"));
            QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
        }
        // The road ran again from the DNS step (the loopback mirror is reached directly
        // whatever the proxy); the window stayed all-disabled until the list was applied.
        QVERIFY(dns.queriedNames().contains(mirrorHost, Qt::CaseInsensitive));
        QVERIFY(mirror.requestedPaths().contains("/option.xml"));
        QVERIFY(!updateEnabledDuringRetrieval);
        QCOMPARE(status->text(), QStringLiteral("Ready to update game files!"));
        QVERIFY(childOf<QPushButton>(window.get(), "pbUpdate")->isEnabled());
    }

    void failedRetrievalAfterSettingsLeavesTheWindowDisabled()
    {
        startReadyWindow();
        mirror.setRoute("/option.xml", TestHttpResponse::htmlError(503));
        WidgetWatcher settings(
            "SettingsDialog", [&](QWidget* dialog) { clickBox(dialog, QDialogButtonBox::Ok); });
        window->launchSettingsDialog();

        QVERIFY(settings.done());
        const QString status = childOf<QLabel>(window.get(), "lblStatus")->text();
        QVERIFY2(status.contains(QStringLiteral(" Error (")), qPrintable(status));
        QVERIFY(!childOf<QPushButton>(window.get(), "pbUpdate")->isEnabled());
        QVERIFY(!childOf<QComboBox>(window.get(), "cbGameVersion")->isEnabled());
        QVERIFY(childOf<QPushButton>(window.get(), "pbSettings")->isEnabled());
    }

    void acceptingSettingsDuringFirstLaunchRefillsTheList()
    {
        QStringList listedAfterSettings;
        bool selectionAfterSettings = true;
        WidgetWatcher settings(
            "SettingsDialog", [&](QWidget* dialog) { clickBox(dialog, QDialogButtonBox::Ok); });
        WidgetWatcher firstLaunch("SelectGameDialog", [&](QWidget* dialog) {
            clickListEntry(dialog, QStringLiteral("Alpha"));
            click(dialog, "pbSettings");
            listedAfterSettings = listTexts(dialog);
            selectionAfterSettings = !childOf<QListWidget>(dialog, "listWidget")->selectedItems().isEmpty();
            // OK without a new selection does nothing; the player selects again.
            click(dialog, "pbOk");
            QVERIFY(dialog->isVisible());
            clickListEntry(dialog, QStringLiteral("Beta"));
            click(dialog, "pbOk");
        });
        startWindow(allDefaults + "GameVersion=\n");
        QTRY_VERIFY_WITH_TIMEOUT(firstLaunch.done(), 20000);

        QVERIFY(settings.done());
        QCOMPARE(listedAfterSettings, (QStringList { QStringLiteral("Beta"), QStringLiteral("Alpha") }));
        QVERIFY(!selectionAfterSettings);
        QCOMPARE(updater()->gameVersion(), QStringLiteral("Beta"));
        QCOMPARE(childOf<QComboBox>(window.get(), "cbGameVersion")->currentText(), QStringLiteral("Beta"));
    }

    void updateAutorunStartsTheUpdate()
    {
        startReadyWindow();

        WidgetWatcher settings("SettingsDialog", [&](QWidget* dialog) {
            toggle(dialog, "cbAutoUpdate");
            clickBox(dialog, QDialogButtonBox::Ok);
        });
        window->launchSettingsDialog();
        QVERIFY(settings.done());

        QCOMPARE(setting("Options/AutoUpdate"), QStringLiteral("1"));
        // Nobody pressed the update button: the run starts by itself and brings the game
        // file in, ending ready to start the game.
        const QList<QByteArray> requested = mirror.requestedPaths();
        QVERIFY(std::any_of(requested.cbegin(), requested.cend(),
            [](const QByteArray& path) { return path.endsWith("/patch.dat"); }));
        QTRY_VERIFY_WITH_TIMEOUT(childOf<QPushButton>(window.get(), "pbStart")->isEnabled(), 20000);
        QCOMPARE(readBytes(gameFolder->filePath(QStringLiteral("system/game.dat"))),
            QByteArray("the game's data"));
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
