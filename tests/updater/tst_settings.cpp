#include "ProtectedData.h"
#include "ProxyPassword.h"
#include "TestFiles.h"
#include "Updater.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The ten keys that a first start writes, with the text each holds afterwards.
const QPair<QString, QString> allDefaults[] = {
    { QStringLiteral("ProxyType"), QStringLiteral("0") },
    { QStringLiteral("ProxyAddress"), QString() },
    { QStringLiteral("ProxyPort"), QStringLiteral("0") },
    { QStringLiteral("ProxyUser"), QString() },
    { QStringLiteral("ProxyPass"), QString() },
    { QStringLiteral("AutoUpdate"), QStringLiteral("0") },
    { QStringLiteral("AutoRun"), QStringLiteral("0") },
    { QStringLiteral("GameVersion"), QString() },
    { QStringLiteral("Language"), QStringLiteral("EN") },
    { QStringLiteral("SelfUpdate"), QStringLiteral("1") },
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_configHome;
    QTemporaryDir m_gameFolder;
    QString m_previousDir;

    QString keyFile() const { return ProtectedData::defaultKeyFolder() + QStringLiteral("/protection.key"); }
    QString iniPath() const { return m_gameFolder.filePath(QStringLiteral("Kestrune.ini")); }

private slots:
    void initTestCase()
    {
        // Keep the protection key away from the real user's configuration.
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        m_previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_gameFolder.path()));
    }

    void cleanupTestCase() { QDir::setCurrent(m_previousDir); }

    void cleanup()
    {
        for (const QString& name :
            QDir::current().entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFileInfo info(name);
            if (info.isDir())
                QDir(name).removeRecursively();
            else
                QFile::remove(name);
        }
    }

    void settingsFileNameFollowsExecutable_data()
    {
        QTest::addColumn<QString>("exePath");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("launcher") << QStringLiteral(".\\Kestrune") << QStringLiteral("Kestrune.ini");
        QTest::newRow("windows launcher")
            << QStringLiteral(".\\Kestrune.exe") << QStringLiteral("Kestrune.ini");
        QTest::newRow("cut at first point")
            << QStringLiteral(".\\my.launcher.exe") << QStringLiteral("my.ini");
        QTest::newRow("no path") << QString() << QStringLiteral("kestrune.ini");
    }

    void settingsFileNameFollowsExecutable()
    {
        QFETCH(QString, exePath);
        QFETCH(QString, fileName);
        Updater updater(nullptr, exePath, nullptr);
        updater.ensureDefaultSettings();
        QCOMPARE(QDir::current().entryList(QDir::Files), QStringList { fileName });
    }

    void defaultsOnAbsentFile()
    {
        Updater updater(nullptr, QStringLiteral(".\\Kestrune"), nullptr);
        QVERIFY(!QFile::exists(iniPath()));
        updater.ensureDefaultSettings();

        QSettings onDisk(iniPath(), QSettings::IniFormat);
        QCOMPARE(onDisk.childGroups(), QStringList { QStringLiteral("Options") });
        onDisk.beginGroup(QStringLiteral("Options"));
        QCOMPARE(onDisk.childKeys().size(), 10);
        for (const auto& keyAndValue : allDefaults) {
            QVERIFY2(onDisk.contains(keyAndValue.first), qPrintable(keyAndValue.first));
            QCOMPARE(onDisk.value(keyAndValue.first).toString(), keyAndValue.second);
        }
    }

    void defaultsKeepPresentKeys()
    {
        QVERIFY(writeFile(iniPath(), "[Options]\nLanguage=RU\nAutoRun=1\nGameVersion=\n"));
        Updater updater(nullptr, QStringLiteral(".\\Kestrune"), nullptr);
        updater.ensureDefaultSettings();

        QSettings onDisk(iniPath(), QSettings::IniFormat);
        onDisk.beginGroup(QStringLiteral("Options"));
        QCOMPARE(onDisk.childKeys().size(), 10);
        QCOMPARE(onDisk.value(QStringLiteral("Language")).toString(), QStringLiteral("RU"));
        QCOMPARE(onDisk.value(QStringLiteral("AutoRun")).toString(), QStringLiteral("1"));
        QCOMPARE(onDisk.value(QStringLiteral("GameVersion")).toString(), QString());
        for (const char* never : { "ProxyAuth", "ExceptFiles", "ForceFullCheck" })
            QVERIFY(!onDisk.contains(QLatin1String(never)));
    }

    void storedTextsConvert_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("asBool");
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("TRUE") << QByteArray("TRUE") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("2") << QByteArray("2") << true;
        QTest::newRow("yes") << QByteArray("yes") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("False") << QByteArray("False") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("missing") << QByteArray() << false;
    }

    void storedTextsConvert()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, asBool);
        QByteArray ini = "[Options]\n";
        if (!stored.isNull())
            ini += "ForceFullCheck=" + stored + "\nAutoRun=" + stored + "\nAutoUpdate=" + stored + "\n";
        QVERIFY(writeFile(iniPath(), ini));
        Updater updater(nullptr, QStringLiteral(".\\Kestrune"), nullptr);
        QCOMPARE(updater.forceFullCheck(), asBool);
        QCOMPARE(updater.autoRun(), asBool);
        QCOMPARE(updater.autoUpdate(), asBool);
    }

    void removeForceFullCheckWritesOnlyWhenPresent()
    {
        const QByteArray withoutKey = "[Options]\nLanguage=RU\n; a comment the writer would drop\n";
        QVERIFY(writeFile(iniPath(), withoutKey));
        {
            Updater updater(nullptr, QStringLiteral(".\\Kestrune"), nullptr);
            updater.removeForceFullCheck();
        }
        QCOMPARE(readFile(iniPath()), withoutKey);

        QVERIFY(writeFile(iniPath(), "[Options]\nForceFullCheck=true\nLanguage=RU\n"));
        Updater updater(nullptr, QStringLiteral(".\\Kestrune"), nullptr);
        QVERIFY(updater.forceFullCheck());
        updater.removeForceFullCheck();
        QVERIFY(!readFile(iniPath()).contains("ForceFullCheck"));
        QVERIFY(readFile(iniPath()).contains("Language=RU"));
        QVERIFY(!updater.forceFullCheck());
    }

    void languageIsSavedAtOnce()
    {
        Updater updater(nullptr, QStringLiteral(".\\Kestrune"), nullptr);
        QCOMPARE(updater.language(), QStringLiteral("EN"));
        updater.setLanguage(QStringLiteral("RU"));
        QVERIFY(readFile(iniPath()).contains("Language=RU"));
        QCOMPARE(updater.language(), QStringLiteral("RU"));
    }

    void handEditedTextWithCommaReadsAsWritten_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("language") << QByteArray("[Options]\nLanguage=EN, RU\n") << QStringLiteral("Language")
                                  << QStringLiteral("EN, RU");
        QTest::newRow("game version") << QByteArray("[Options]\r\nGameVersion=Season 1, Part 2\r\n")
                                      << QStringLiteral("GameVersion") << QStringLiteral("Season 1, Part 2");
        QTest::newRow("no space, trailing comma")
            << QByteArray("[Options]\nGameVersion = Season 1,Part 2,\n") << QStringLiteral("GameVersion")
            << QStringLiteral("Season 1,Part 2,");
        QTest::newRow("same key in another section")
            << QByteArray("[Other]\nGameVersion=x, y\n[Options]\nAutoRun=1\nGameVersion=Season 1, Part "
                          "2\n[More]\nGameVersion=z, w\n")
            << QStringLiteral("GameVersion") << QStringLiteral("Season 1, Part 2");
        QTest::newRow("quoted by the launcher")
            << QByteArray("[Options]\nGameVersion=\"Season 1, Part 2\"\n") << QStringLiteral("GameVersion")
            << QStringLiteral("Season 1, Part 2");
        QTest::newRow("password in the clear") << QByteArray("[Options]\nProxyPass=pass,word\n")
                                               << QStringLiteral("ProxyPass") << QStringLiteral("pass,word");
    }

    void handEditedTextWithCommaReadsAsWritten()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QVERIFY(writeFile(iniPath(), ini));
        Updater updater(nullptr, QStringLiteral(".\\Kestrune"), nullptr);
        const auto read = [&updater, &key]() {
            if (key == QLatin1String("Language"))
                return updater.language();
            if (key == QLatin1String("GameVersion"))
                return updater.gameVersion();
            // As the proxy set-up and the settings dialog read it: with the group open.
            updater.settings->beginGroup(QStringLiteral("Options"));
            const QString password = readProxyPassword(updater.settings, key);
            updater.settings->endGroup();
            return password;
        };
        QCOMPARE(read(), text);

        // Written back, as a start does with the language, the text stays the same.
        updater.settings->setValue(QStringLiteral("Options/") + key, read());
        updater.ensureDefaultSettings();
        QCOMPARE(
            QSettings(iniPath(), QSettings::IniFormat).value(QStringLiteral("Options/") + key).toString(),
            text);
    }

    void gameVersionAndCheckModeStayInMemory()
    {
        Updater updater(nullptr, QStringLiteral(".\\Kestrune"), nullptr);
        updater.setGameVersion(QStringLiteral("Beta"));
        QCOMPARE(updater.gameVersion(), QStringLiteral("Beta"));
        QCOMPARE(updater.checkMode, Updater::QuickCheck);
        updater.setFullCheckMode(true);
        QCOMPARE(updater.checkMode, Updater::FullCheck);
        updater.setFullCheckMode(false);
        QCOMPARE(updater.checkMode, Updater::QuickCheck);
        QVERIFY(!readFile(iniPath()).contains("Beta"));
    }

    void damagedFileReadsAsDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray junk(4096, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919) & 0xff);
        QTest::newRow("binary junk") << junk;
        QTest::newRow("truncated") << QByteArray("[Opti");
        QTest::newRow("truncated value") << QByteArray("[Options]\nLanguage");
        QTest::newRow("folder in its place") << QByteArray();
    }

    void damagedFileReadsAsDefaults()
    {
        QFETCH(QByteArray, content);
        if (content.isNull())
            QVERIFY(QDir().mkdir(iniPath()));
        else
            QVERIFY(writeFile(iniPath(), content));
        Updater updater(nullptr, QStringLiteral(".\\Kestrune"), nullptr);
        QCOMPARE(updater.language(), QStringLiteral("EN"));
        QCOMPARE(updater.gameVersion(), QString());
        QVERIFY(!updater.autoRun());
        QVERIFY(!updater.forceFullCheck());
        updater.ensureDefaultSettings();
        QCOMPARE(updater.language(), QStringLiteral("EN"));
    }

    void passwordRoundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << QStringLiteral("s3cret-Pass");
        QTest::newRow("cyrillic") << QStringLiteral("пароль123");
        QTest::newRow("looks like base64") << QStringLiteral("QUJDRA==");
    }

    void passwordRoundTrip()
    {
        QFETCH(QString, password);
        QSettings settings(iniPath(), QSettings::IniFormat);
        storeProxyPassword(&settings, QStringLiteral("Options/ProxyPass"), password);
        settings.sync();

        const QString stored = settings.value(QStringLiteral("Options/ProxyPass")).toString();
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(password));
        QVERIFY(!stored.contains(QString::fromLatin1(password.toUtf8().toBase64())));
        QVERIFY(!readFile(iniPath()).contains(password.toUtf8()));

        QSettings reread(iniPath(), QSettings::IniFormat);
        QCOMPARE(readProxyPassword(&reread, QStringLiteral("Options/ProxyPass")), password);
        reread.beginGroup(QStringLiteral("Options"));
        QCOMPARE(readProxyPassword(&reread, QStringLiteral("ProxyPass")), password);
    }

    void storedPasswordForms_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("clear from an older launcher")
            << QStringLiteral("hunter2") << QStringLiteral("hunter2");
        QTest::newRow("marker, no base64")
            << QStringLiteral("{kestrune-protected}%%%not*base64") << QString();
        QTest::newRow("marker, short base64") << QStringLiteral("{kestrune-protected}QUJD") << QString();
        QTest::newRow("marker, nothing after") << QStringLiteral("{kestrune-protected}") << QString();
    }

    void storedPasswordForms()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        QSettings settings(iniPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Options/ProxyPass"), stored);
        QCOMPARE(readProxyPassword(&settings, QStringLiteral("Options/ProxyPass")), read);
        QCOMPARE(readProxyPassword(&settings, QStringLiteral("Options/Missing")), QString());
    }

    void emptyPasswordStoresEmptyText()
    {
        QSettings settings(iniPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Options/ProxyPass"), QStringLiteral("old"));
        storeProxyPassword(&settings, QStringLiteral("Options/ProxyPass"), QString());
        QCOMPARE(settings.value(QStringLiteral("Options/ProxyPass")).toString(), QString());
    }

    void passwordUnderAnotherKeyReadsEmpty()
    {
        QSettings settings(iniPath(), QSettings::IniFormat);
        storeProxyPassword(&settings, QStringLiteral("Options/ProxyPass"), QStringLiteral("mine"));
        QCOMPARE(readProxyPassword(&settings, QStringLiteral("Options/ProxyPass")), QStringLiteral("mine"));

        // Another user's key: same size, same permissions, different bytes.
        QVERIFY(QFile::remove(keyFile()));
        QVERIFY(writeFile(keyFile(), QByteArray(32, 'k')));
        QVERIFY(QFile::setPermissions(keyFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readProxyPassword(&settings, QStringLiteral("Options/ProxyPass")), QString());
        QVERIFY(QFile::remove(keyFile()));
    }

    void untrustedKeyFailsClosed_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("permissions");
        const int ownerOnly = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QTest::newRow("readable by others")
            << QByteArray(32, 'k') << (ownerOnly | int(QFileDevice::ReadOther));
        QTest::newRow("readable by group")
            << QByteArray(32, 'k') << (ownerOnly | int(QFileDevice::ReadGroup));
        QTest::newRow("too short") << QByteArray(16, 'k') << ownerOnly;
        QTest::newRow("too long") << QByteArray(64, 'k') << ownerOnly;
    }

    void untrustedKeyFailsClosed()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, permissions);
        QSettings settings(iniPath(), QSettings::IniFormat);
        storeProxyPassword(&settings, QStringLiteral("Options/ProxyPass"), QStringLiteral("first"));
        const QString sealedWithGoodKey = settings.value(QStringLiteral("Options/ProxyPass")).toString();

        QVERIFY(QFile::remove(keyFile()));
        QVERIFY(writeFile(keyFile(), key));
        QVERIFY(QFile::setPermissions(keyFile(), QFileDevice::Permissions(permissions)));

        storeProxyPassword(&settings, QStringLiteral("Options/ProxyPass"), QStringLiteral("second"));
        QCOMPARE(settings.value(QStringLiteral("Options/ProxyPass")).toString(), QString());
        settings.setValue(QStringLiteral("Options/ProxyPass"), sealedWithGoodKey);
        QCOMPARE(readProxyPassword(&settings, QStringLiteral("Options/ProxyPass")), QString());
        QVERIFY(QFile::remove(keyFile()));
    }

    void keyFolderIsPrivate()
    {
        QSettings settings(iniPath(), QSettings::IniFormat);
        storeProxyPassword(&settings, QStringLiteral("Options/ProxyPass"), QStringLiteral("x"));
        const auto groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        const auto keyBits = QFileInfo(keyFile()).permissions();
        QCOMPARE(keyBits & (groupOrOther | QFileDevice::ExeOwner), QFileDevice::Permissions());
        QVERIFY(keyBits & QFileDevice::ReadOwner);
        QCOMPARE(QFileInfo(ProtectedData::defaultKeyFolder()).permissions() & groupOrOther,
            QFileDevice::Permissions());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
