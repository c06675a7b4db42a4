/*
 * Drives SettingsDialog against a real INI file in a temporary folder. openOn writes exact bytes,
 * opens a QSettings on them, builds the dialog around that object, calls loadSettings and shows
 * the window; saveAndReopen calls saveSettings and returns a second QSettings for reading the
 * result. Helpers click check and radio buttons, type into line edits, press Ok, and report the
 * five proxy controls' enabled states as one string of '1' and '0'. Tests cover how ProxyType,
 * ProxyAuth and the other keys load, which proxy entries Ok refuses with a message box, what each
 * key is saved as, the semicolon-separated exception list and its editing, the protected proxy
 * password, and loading of malformed values. The dialog is always destroyed before the QSettings
 * it was given.
 */
#include "MessageBoxCloser.h"
#include "ProxyPassword.h"
#include "SettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A missing or unreadable file gives an empty array, so a before-and-after comparison still works
// when no file exists.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncate keeps bytes from a longer earlier file from surviving past the new content.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Which of the five proxy controls are enabled, in the order address, port, authorisation box,
// user, password, as a text of '1' and '0' so that a failure shows the whole picture.
using Enabled = QByteArray;

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private:
    // configHome is set as XDG_CONFIG_HOME in initTestCase and folder holds the INI; QTemporaryDir
    // removes both directories when the test object is destroyed.
    QTemporaryDir configHome;
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
    // Members are destroyed in reverse order, so at teardown the dialog also goes before the
    // settings object it was handed.
    std::unique_ptr<SettingsDialog> dialog;

    // The same path serves each test; openOn rewrites its contents.
    QString iniPath() const { return folder.filePath(QStringLiteral("Kestrune.ini")); }

    template<typename T> T* child(const char* name) const
    {
        T* widget = dialog->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("the form has no widget %s", name);
        return widget;
    }
    QListWidget* exceptions() const { return child<QListWidget>("lwFileExcpt"); }

    Enabled proxyControlsEnabled() const
    {
        // For example, "11100" means address, port and the authorisation box are enabled while
        // user and password are not.
        Enabled state;
        for (const char* name :
            { "leProxyAddress", "leProxyPort", "cbAuthorization", "leProxyUser", "leProxyPass" })
            state += dialog->findChild<QWidget*>(QLatin1String(name))->isEnabled() ? '1' : '0';
        return state;
    }

    QString checkedConnection() const
    {
        // Returns the object name of the first checked radio button in this order, or a null
        // QString if none is checked.
        for (const char* name : { "rbDirectConn", "rbHttpProxy", "rbSocks5Proxy" }) {
            if (child<QRadioButton>(name)->isChecked())
                return QLatin1String(name);
        }
        return QString();
    }

    // Opens the dialog on an INI file with exactly these bytes.
    void openOn(const QByteArray& ini)
    {
        // The dialog goes first, so it never outlives its QSettings. The old QSettings is
        // destroyed before the file is rewritten, so any pending write it makes happens before the
        // new bytes, not over them.
        dialog.reset();
        settings.reset();
        writeBytes(iniPath(), ini);
        settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
        dialog = std::make_unique<SettingsDialog>(settings.get(), nullptr);
        dialog->loadSettings();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Saves and reads the file back through a settings object of its own.
    std::unique_ptr<QSettings> saveAndReopen()
    {
        dialog->saveSettings();
        // A separate object for reading the saved values; the dialog keeps its own QSettings.
        return std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
    }

    // Clicks the indicator: a check or radio button only reacts there and on its label.
    void toggle(const char* name)
    {
        auto* button = child<QAbstractButton>(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

    void clickOk()
    {
        // Pressing the box's standard Ok button runs the dialog's own accept handling, as a
        // player's click would.
        QTest::mouseClick(child<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    void typeInto(const char* name, const QString& text)
    {
        auto* edit = child<QLineEdit>(name);
        // Clearing first and then sending key clicks replaces the text through keystrokes, as
        // typing would; an empty text leaves the field empty.
        edit->clear();
        QTest::keyClicks(edit, text);
    }

private slots:
    // Runs once before the first test, so every password stored during the run falls under the
    // temporary directory.
    void initTestCase()
    {
        // The protection key of the stored password stays out of the real user's configuration.
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    }

    // There is no init, because each test opens its own file through openOn.
    void cleanup()
    {
        dialog.reset();
        settings.reset();
    }

    void formHasFixedSize()
    {
        openOn(QByteArray());
        QCOMPARE(dialog->size(), QSize(600, 340));
        // Equal minimum and maximum sizes keep the window at 600 by 340.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(child<QLineEdit>("leProxyPass")->echoMode(), QLineEdit::Password);
        QCOMPARE(exceptions()->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    void loadConnection_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<Enabled>("enabled");
        QTest::addColumn<bool>("authorization");

        // ProxyType 0 and 1 both check Direct with every proxy control disabled, 2 checks HTTP and
        // 3 SOCKS5. Any non-zero ProxyAuth, such as 5, ticks the box and enables user and
        // password. Row "0" shows the box ticked yet disabled. ProxyType 7 leaves the form's
        // default Direct with all five controls enabled, and text values read as 0.
        QTest::newRow("no file") << QByteArray() << "rbDirectConn" << Enabled("00000") << false;
        QTest::newRow("0") << QByteArray("[Options]\nProxyType=0\nProxyAuth=1\n") << "rbDirectConn"
                           << Enabled("00000") << true;
        QTest::newRow("1") << QByteArray("[Options]\nProxyType=1\n") << "rbDirectConn" << Enabled("00000")
                           << false;
        QTest::newRow("2 without auth") << QByteArray("[Options]\nProxyType=2\nProxyAuth=0\n")
                                        << "rbHttpProxy" << Enabled("11100") << false;
        QTest::newRow("2 with auth") << QByteArray("[Options]\nProxyType=2\nProxyAuth=1\n") << "rbHttpProxy"
                                     << Enabled("11111") << true;
        QTest::newRow("3 with auth 5") << QByteArray("[Options]\nProxyType=3\nProxyAuth=5\n")
                                       << "rbSocks5Proxy" << Enabled("11111") << true;
        QTest::newRow("7 keeps the form") << QByteArray("[Options]\nProxyType=7\nProxyAuth=1\n")
                                          << "rbDirectConn" << Enabled("11111") << true;
        QTest::newRow("text reads as 0") << QByteArray("[Options]\nProxyType=socks\nProxyAuth=yes\n")
                                         << "rbDirectConn" << Enabled("00000") << false;
    }

    void loadConnection()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, connection);
        QFETCH(Enabled, enabled);
        QFETCH(bool, authorization);

        openOn(ini);
        QCOMPARE(checkedConnection(), connection);
        QCOMPARE(proxyControlsEnabled(), enabled);
        QCOMPARE(child<QCheckBox>("cbAuthorization")->isChecked(), authorization);
    }

    void switchingConnectionFollowsTheNewButton()
    {
        openOn(QByteArray());
        toggle("rbHttpProxy");
        QCOMPARE(proxyControlsEnabled(), Enabled("11100"));
        toggle("cbAuthorization");
        QCOMPARE(proxyControlsEnabled(), Enabled("11111"));
        toggle("rbSocks5Proxy");
        QCOMPARE(proxyControlsEnabled(), Enabled("11111"));
        toggle("rbDirectConn");
        QCOMPARE(proxyControlsEnabled(), Enabled("00000"));
        // Going back to Direct kept the box ticked, so this click unticks it, giving 11100 under
        // HTTP.
        toggle("rbHttpProxy");
        toggle("cbAuthorization");
        QCOMPARE(proxyControlsEnabled(), Enabled("11100"));
    }

    void toggleUnderDirectChangesNothing()
    {
        // ProxyType 7 leaves Direct checked with every proxy control enabled.
        openOn(QByteArray("[Options]\nProxyType=7\n"));
        // The tick changes, but the enabled states under Direct do not.
        toggle("cbAuthorization");
        QVERIFY(child<QCheckBox>("cbAuthorization")->isChecked());
        QCOMPARE(proxyControlsEnabled(), Enabled("11111"));
    }

    void accepting_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("authorization");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("refusal");

        const QByteArray empty;
        const QByteArray defaults(
            "[Options]\nProxyType=0\nProxyAddress=\nProxyPort=0\nProxyUser=\nProxyPass=\n");
        const QString noAddress = QStringLiteral("Please enter proxy address and port!");
        const QString noUser = QStringLiteral("Please enter proxy user!");

        // An empty refusal means Ok accepts. Direct is never refused; HTTP and SOCKS5 are refused
        // only when both address and port are empty, and with authorisation ticked a user is
        // needed but a password is not. The SOCKS5 row with nothing typed reports the missing
        // address, not the missing user, so the address is checked first.
        QTest::newRow("direct with nothing") << empty << "rbDirectConn"
                                             << ""
                                             << "" << false << ""
                                             << "";
        QTest::newRow("http with nothing") << empty << "rbHttpProxy"
                                           << ""
                                           << "" << false << "" << noAddress;
        QTest::newRow("socks with nothing") << empty << "rbSocks5Proxy"
                                            << ""
                                            << "" << true << "" << noAddress;
        QTest::newRow("address only") << empty << "rbHttpProxy"
                                      << "proxy.lan"
                                      << "" << false << ""
                                      << "";
        QTest::newRow("port only") << empty << "rbSocks5Proxy"
                                   << ""
                                   << "1080" << false << ""
                                   << "";
        // The null texts keep the fields as loaded, and the file's ProxyPort=0 puts "0" in the
        // port field, so the empty address alone does not cause a refusal.
        QTest::newRow("defaults show port 0")
            << defaults << "rbHttpProxy" << QString() << QString() << false << ""
            << "";
        QTest::newRow("auth without user") << empty << "rbSocks5Proxy"
                                           << "h"
                                           << "1" << true << "" << noUser;
        QTest::newRow("auth with user, no password") << empty << "rbHttpProxy"
                                                     << "h"
                                                     << "1" << true << "me"
                                                     << "";
    }

    void accepting()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, connection);
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(bool, authorization);
        QFETCH(QString, user);
        QFETCH(QString, refusal);

        openOn(ini);
        toggle(connection.toLatin1().constData());
        // A null text leaves the field as the file filled it.
        if (!address.isNull())
            typeInto("leProxyAddress", address);
        if (!port.isNull())
            typeInto("leProxyPort", port);
        if (authorization)
            toggle("cbAuthorization");
        typeInto("leProxyUser", user);
        // Snapshot of the file before Ok; the final comparison shows that accepting or refusing
        // writes nothing, since saving happens only through saveSettings.
        const QByteArray before = readBytes(iniPath());

        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        MessageBoxCloser boxes;
        // boxes.texts() afterwards gives the message-box texts seen during this click.
        clickOk();

        if (refusal.isEmpty()) {
            QCOMPARE(boxes.texts(), QStringList());
            QCOMPARE(accepted.count(), 1);
            QVERIFY(!dialog->isVisible());
        } else {
            QCOMPARE(boxes.texts(), QStringList { refusal });
            QCOMPARE(accepted.count(), 0);
            QVERIFY(dialog->isVisible());
            // A refusal keeps the chosen connection and the typed user in place.
            QCOMPARE(checkedConnection(), connection);
            QCOMPARE(child<QLineEdit>("leProxyUser")->text(), user);
        }
        QCOMPARE(readBytes(iniPath()), before);
    }

    void cancelAndEscapeReject_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }

    void cancelAndEscapeReject()
    {
        QFETCH(bool, escape);
        // Even a refused proxy does not hold up leaving without saving.
        openOn(QByteArray("[Options]\nProxyType=2\n"));
        MessageBoxCloser boxes;
        QSignalSpy rejected(dialog.get(), &QDialog::rejected);
        if (escape)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(
                child<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        // Both routes reject exactly once and show no message box.
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(boxes.texts(), QStringList());
    }

    void savesEveryKey()
    {
        openOn(QByteArray("[Options]\nProxyType=0\nProxyPort=0\nAutoUpdate=0\nAutoRun=1\n"));
        toggle("rbSocks5Proxy");
        typeInto("leProxyAddress", QStringLiteral("10.0.0.5"));
        // The port is saved exactly as typed, so saveSettings applies no number check to it.
        typeInto("leProxyPort", QStringLiteral("10 80x"));
        toggle("cbAuthorization");
        typeInto("leProxyUser", QStringLiteral("player"));
        toggle("cbAutoUpdate");
        toggle("cbGameAutorun");

        const auto saved = saveAndReopen();
        // SOCKS5 is saved as ProxyType 3; the two checkboxes are saved as the texts "1" and "0".
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyType")).toString(), QStringLiteral("3"));
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyAddress")).toString(), QStringLiteral("10.0.0.5"));
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyPort")).toString(), QStringLiteral("10 80x"));
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyAuth")).toString(), QStringLiteral("1"));
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyUser")).toString(), QStringLiteral("player"));
        QCOMPARE(saved->value(QStringLiteral("Options/AutoUpdate")).toString(), QStringLiteral("1"));
        QCOMPARE(saved->value(QStringLiteral("Options/AutoRun")).toString(), QStringLiteral("0"));
        // An empty exception list saves an empty ExceptFiles value.
        QCOMPARE(saved->value(QStringLiteral("Options/ExceptFiles")).toString(), QString());
    }

    void directAndOddValuesSaveNormalised_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("autoUpdateChecked");
        QTest::addColumn<QString>("autoUpdateSaved");

        // Direct is saved as ProxyType 1, whether it was loaded from 0 or from 7. AutoUpdate ticks
        // the box for 1, but 2, -1 and "true" leave it unticked and save as 0.
        QTest::newRow("type 0") << QByteArray("[Options]\nProxyType=0\nAutoUpdate=1\n") << true << "1";
        QTest::newRow("type 7, AutoUpdate 2")
            << QByteArray("[Options]\nProxyType=7\nAutoUpdate=2\n") << false << "0";
        QTest::newRow("AutoUpdate -1") << QByteArray("[Options]\nAutoUpdate=-1\n") << false << "0";
        QTest::newRow("AutoUpdate text") << QByteArray("[Options]\nAutoUpdate=true\n") << false << "0";
    }

    void directAndOddValuesSaveNormalised()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, autoUpdateChecked);
        QFETCH(QString, autoUpdateSaved);

        openOn(ini);
        QCOMPARE(child<QCheckBox>("cbAutoUpdate")->isChecked(), autoUpdateChecked);
        const auto saved = saveAndReopen();
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyType")).toString(), QStringLiteral("1"));
        QCOMPARE(saved->value(QStringLiteral("Options/AutoUpdate")).toString(), autoUpdateSaved);
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyAuth")).toString(), QStringLiteral("0"));
    }

    void proxyFieldsAreSavedUnderDirectToo()
    {
        // Switching to Direct still saves the address, port and user that were loaded for HTTP.
        openOn(QByteArray("[Options]\nProxyType=2\nProxyAddress=old.lan\nProxyPort=3128\nProxyUser=u\n"));
        toggle("rbDirectConn");
        const auto saved = saveAndReopen();
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyType")).toString(), QStringLiteral("1"));
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyAddress")).toString(), QStringLiteral("old.lan"));
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyPort")).toString(), QStringLiteral("3128"));
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyUser")).toString(), QStringLiteral("u"));
    }

    void exceptionList_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("saved");

        // The list is stored as one quoted text with ';' separators. Empty parts are dropped on
        // load and each entry is saved followed by ';', so ";a;;b" becomes "a;b;". The INI bytes
        // double each backslash.
        QTest::newRow("empty parts dropped")
            << QByteArray("[Options]\nExceptFiles=\";a;;b\"\n")
            << QStringList { QStringLiteral("a"), QStringLiteral("b") } << QStringLiteral("a;b;");
        QTest::newRow("missing key") << QByteArray() << QStringList() << QString();
        QTest::newRow("backslash paths")
            << QByteArray("[Options]\nExceptFiles=\".\\\\system\\\\a.ini;.\\\\system\\\\b.dat;\"\n")
            << QStringList { QStringLiteral(".\\system\\a.ini"), QStringLiteral(".\\system\\b.dat") }
            << QStringLiteral(".\\system\\a.ini;.\\system\\b.dat;");
    }

    void exceptionList()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, entries);
        QFETCH(QString, saved);

        openOn(ini);
        QStringList shown;
        for (int row = 0; row < exceptions()->count(); ++row) {
            shown << exceptions()->item(row)->text();
            // Each loaded row must be editable in place.
            QVERIFY(exceptions()->item(row)->flags() & Qt::ItemIsEditable);
        }
        QCOMPARE(shown, entries);
        QCOMPARE(saveAndReopen()->value(QStringLiteral("Options/ExceptFiles")).toString(), saved);
    }

    void addedAndEditedEntriesAreSaved()
    {
        openOn(QByteArray("[Options]\nExceptFiles=\"a;\"\n"));
        // Each click appends a default entry that is editable and left unselected; the expected
        // text below shows that entry's text.
        QTest::mouseClick(child<QPushButton>("pbAddFileExcpt"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("pbAddFileExcpt"), Qt::LeftButton);
        QCOMPARE(exceptions()->count(), 3);
        QVERIFY(exceptions()->selectedItems().isEmpty());
        QVERIFY(exceptions()->item(2)->flags() & Qt::ItemIsEditable);

        // Empty the first entry as the player does: pick it, open its editor, clear, Enter.
        QListWidgetItem* first = exceptions()->item(0);
        QTest::mouseClick(
            exceptions()->viewport(), Qt::LeftButton, {}, exceptions()->visualItemRect(first).center());
        QTest::keyClick(exceptions(), Qt::Key_F2);
        auto* editor = exceptions()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits the editor's text from its event loop.
        QTRY_COMPARE_WITH_TIMEOUT(first->text(), QString(), 5000);

        // The emptied first entry is still saved, as an empty part before its ';', unlike loading,
        // which drops empty parts.
        QCOMPARE(saveAndReopen()->value(QStringLiteral("Options/ExceptFiles")).toString(),
            QStringLiteral(";.\\system\\somefile_click_to_edit;.\\system\\somefile_click_to_edit;"));
    }

    void removesEverySelectedEntry()
    {
        openOn(QByteArray("[Options]\nExceptFiles=\"a;b;c;d;e\"\n"));
        auto clickRow = [this](int row, Qt::KeyboardModifiers modifiers) {
            QTest::mouseClick(exceptions()->viewport(), Qt::LeftButton, modifiers,
                exceptions()->visualItemRect(exceptions()->item(row)).center());
        };
        clickRow(1, Qt::NoModifier);
        // Ctrl-clicks extend the selection, which ExtendedSelection mode allows, so rows b, d and
        // e end up selected together.
        clickRow(3, Qt::ControlModifier);
        clickRow(4, Qt::ControlModifier);
        QCOMPARE(exceptions()->selectedItems().size(), 3);

        QTest::mouseClick(child<QPushButton>("pbRemoveFileExcpt"), Qt::LeftButton);
        QCOMPARE(exceptions()->count(), 2);
        QCOMPARE(exceptions()->item(0)->text(), QStringLiteral("a"));
        QCOMPARE(exceptions()->item(1)->text(), QStringLiteral("c"));

        // With nothing selected, Remove leaves both remaining rows.
        QTest::mouseClick(child<QPushButton>("pbRemoveFileExcpt"), Qt::LeftButton);
        QCOMPARE(exceptions()->count(), 2);
    }

    void passwordIsStoredProtected()
    {
        // The ';', the space and the '=' are characters that the INI format has to escape or
        // quote.
        const QString password = QStringLiteral("s3cr;t pa=ss");
        openOn(QByteArray("[Options]\nProxyType=2\nProxyAuth=1\n"));
        typeInto("leProxyPass", password);
        const auto saved = saveAndReopen();

        const QByteArray onDisk = readBytes(iniPath());
        const QString stored = saved->value(QStringLiteral("Options/ProxyPass")).toString();
        // The stored form is non-empty and contains no part of the plain text, neither in the
        // parsed value nor in the raw bytes.
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(QStringLiteral("s3cr")));
        QVERIFY(!onDisk.contains("s3cr"));
        // readProxyPassword turns the stored form back into the typed password.
        QCOMPARE(readProxyPassword(saved.get(), QStringLiteral("Options/ProxyPass")), password);

        // Opening again shows the password, not its stored form.
        openOn(onDisk);
        QCOMPARE(child<QLineEdit>("leProxyPass")->text(), password);
    }

    void clearPasswordFromAnOlderLauncherIsShownAndSavedProtected()
    {
        // A plain stored value is shown as it is, and saving rewrites it so the plain text no
        // longer appears in the file.
        openOn(QByteArray("[Options]\nProxyPass=plain-old\n"));
        QCOMPARE(child<QLineEdit>("leProxyPass")->text(), QStringLiteral("plain-old"));
        dialog->saveSettings();
        QVERIFY(!readBytes(iniPath()).contains("plain-old"));
    }

    void junkSettingsOpenWithTheReadingRules()
    {
        QByteArray hugeList;
        // 20000 entries, each followed by ";;", so an empty part follows every entry.
        for (int i = 0; i < 20000; ++i)
            hugeList.append(".\\\\system\\\\file").append(QByteArray::number(i)).append(".dat;;");
        const QByteArray ini = "[Options]\n"
                               "ProxyType=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x4\\0)\n"
                               "ProxyAuth=\"\"\n"
                               "ProxyAddress=@ByteArray(\\xff\\xfe)\n"
                               "ProxyPort=1, 2, 3\n"
                               "ProxyUser=@Invalid()\n"
                               "ProxyPass={kestrune-protected}%%%not-base64%%%\n"
                               "AutoUpdate=@Rect(1 2 3 4)\n"
                               "AutoRun=99999999999999999999\n"
                               "ExceptFiles=\""
            + hugeList + "\"\n";
        // Every malformed value falls back to the form's empty or unticked state, and the
        // connection falls back to Direct with the proxy controls disabled. The list still loads
        // all 20000 non-empty entries.
        openOn(ini);

        QCOMPARE(checkedConnection(), QStringLiteral("rbDirectConn"));
        QCOMPARE(proxyControlsEnabled(), Enabled("00000"));
        QVERIFY(!child<QCheckBox>("cbAuthorization")->isChecked());
        QCOMPARE(child<QLineEdit>("leProxyPort")->text(), QString());
        QCOMPARE(child<QLineEdit>("leProxyUser")->text(), QString());
        QCOMPARE(child<QLineEdit>("leProxyPass")->text(), QString());
        QVERIFY(!child<QCheckBox>("cbAutoUpdate")->isChecked());
        QVERIFY(!child<QCheckBox>("cbGameAutorun")->isChecked());
        QCOMPARE(exceptions()->count(), 20000);
        QCOMPARE(exceptions()->item(19999)->text(), QStringLiteral(".\\system\\file19999.dat"));

        const auto saved = saveAndReopen();
        // A password that cannot be read back is shown as empty and saved as empty.
        QCOMPARE(saved->value(QStringLiteral("Options/ProxyPass")).toString(), QString());
        // 20000 separators means each entry is saved once with its trailing ';' and the empty
        // parts are gone.
        QCOMPARE(
            saved->value(QStringLiteral("Options/ExceptFiles")).toString().count(QLatin1Char(';')), 20000);
    }
};

// Builds the application object and runs each private slot, with cleanup after each one.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
