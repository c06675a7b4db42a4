#include "LauncherLock.h"
#include "PatchEntryMaker.h"
#include "RunOptions.h"
#include "RunPlan.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

RunOptions baseOptions()
{
    RunOptions options;
    options.checkMode = Updater::QuickCheck;
    options.languageSuffix = QStringLiteral(".ru");
    options.selfUpdate = true;
    options.exceptFiles = QStringLiteral("system\\skip.dat;");
    options.launcherName = QStringLiteral("Kestrune");
    options.settingsFile = QStringLiteral("Kestrune.ini");
    options.lockFile = QStringLiteral("Kestrune.lock");
    return options;
}

/// Target, checked file, pack, staging file, entry name, expected sum and the launcher mark;
/// empty for an entry that the run leaves alone.
QStringList describe(const std::optional<Installation>& planned)
{
    if (!planned)
        return {};
    return { planned->targetPath, planned->checkedPath, planned->packPath, planned->stagingPath,
        planned->entryName, QString::number(planned->expected, 16),
        planned->newLauncher ? QStringLiteral("launcher") : QString() };
}

QStringList fields(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

} // namespace

class TestRunPlan : public QObject
{
    Q_OBJECT

private slots:
    void plannedInstallation_data();
    void plannedInstallation();
    void mayBackUp_data();
    void mayBackUp();
    void backupPath_data();
    void backupPath();
    void readRunOptions_data();
    void readRunOptions();
};

void TestRunPlan::plannedInstallation_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("crc");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("languageSuffix");
    QTest::addColumn<bool>("selfUpdate");
    QTest::addColumn<QStringList>("plan");

    const int standard = PatchEntry::StandardEntry;
    const int fullCheck = PatchEntry::FullCheckEntry;
    const int quick = Updater::QuickCheck;
    const int full = Updater::FullCheck;
    const QString ru = QStringLiteral(".ru");
    const QStringList none;
    const QStringList aDat { QStringLiteral(".\\system\\a.dat"), QStringLiteral(".\\system\\a.dat"),
        QStringLiteral(".\\system\\a.dat.1a2b3c4d.pack"), QStringLiteral(".\\system\\a.dat.1a2b3c4d.new"),
        QStringLiteral("a.dat"), QStringLiteral("1a2b3c4d"), QString() };

    QTest::newRow("standard entry") << standard << "1a2b3c4d"
                                    << "system\\a.dat" << quick << ru << true << aDat;
    QTest::newRow("sum text kept as written in the pack name")
        << standard << "00ABCDEF"
        << "a.dat" << quick << ru << true
        << fields({ ".\\a.dat", ".\\a.dat", ".\\a.dat.00ABCDEF.pack", ".\\a.dat.00ABCDEF.new", "a.dat",
               "abcdef", "" });
    QTest::newRow("sum text that is no number")
        << standard << "zz"
        << "a.dat" << quick << ru << true
        << fields({ ".\\a.dat", ".\\a.dat", ".\\a.dat.zz.pack", ".\\a.dat.zz.new", "a.dat", "0", "" });
    QTest::newRow("excepted file") << standard << "1"
                                   << "system\\skip.dat" << quick << ru << true << none;
    QTest::newRow("full-check entry, quick check") << fullCheck << "1a2b3c4d"
                                                   << "system\\a.dat" << quick << ru << true << none;
    QTest::newRow("full-check entry, full check") << fullCheck << "1a2b3c4d"
                                                  << "system\\a.dat" << full << ru << true << aDat;
    QTest::newRow("variant of the chosen language")
        << standard << "1"
        << "system\\a.dat.ru" << quick << ru << true
        << fields({ ".\\system\\a.dat", ".\\system\\a.dat", ".\\system\\a.dat.ru.1.pack",
               ".\\system\\a.dat.ru.1.new", "a.dat.ru", "1", "" });
    QTest::newRow("variant of another language") << standard << "1"
                                                 << "a.dat.en" << quick << ru << true << none;
    QTest::newRow("variant suffix in capitals") << standard << "1"
                                                << "a.dat.RU" << quick << ru << true << none;
    QTest::newRow("variant, no language chosen") << standard << "1"
                                                 << "a.dat.ru" << quick << "." << true << none;
    QTest::newRow("launcher entry") << standard << "2"
                                    << "bin\\Kestrune.!!!.exe" << quick << ru << true
                                    << fields({ ".\\bin\\Kestrune.!!!.exe", ".\\Kestrune",
                                           ".\\bin\\Kestrune.!!!.exe.2.pack",
                                           ".\\bin\\Kestrune.!!!.exe.2.new", "Kestrune.!!!.exe", "2",
                                           "launcher" });
    QTest::newRow("launcher entry, marker in another case")
        << standard << "2"
        << "Kestrune.!!!.EXE" << quick << ru << true
        << fields({ ".\\Kestrune.!!!.EXE", ".\\Kestrune", ".\\Kestrune.!!!.EXE.2.pack",
               ".\\Kestrune.!!!.EXE.2.new", "Kestrune.!!!.EXE", "2", "launcher" });
    QTest::newRow("launcher entry, self-update off") << standard << "2"
                                                     << "Kestrune.!!!.exe" << quick << ru << false << none;
    QTest::newRow("launcher entry keeps a language ending")
        << standard << "2"
        << "Kestrune.!!!.exe.en" << quick << ru << true
        << fields({ ".\\Kestrune.!!!.exe.en", ".\\Kestrune", ".\\Kestrune.!!!.exe.en.2.pack",
               ".\\Kestrune.!!!.exe.en.2.new", "Kestrune.!!!.exe.en", "2", "launcher" });
    QTest::newRow("full-check launcher entry, quick check")
        << fullCheck << "2"
        << "Kestrune.!!!.exe" << quick << ru << true << none;
    QTest::newRow("target is the lock") << standard << "1"
                                        << "Kestrune.lock" << quick << ru << true << none;
    QTest::newRow("variant whose target is the lock")
        << standard << "1"
        << "system\\..\\Kestrune.lock.ru" << quick << ru << true << none;
    QTest::newRow("path leaving the game folder") << standard << "1"
                                                  << "..\\a.dat" << quick << ru << true << none;
    QTest::newRow("variant whose target is the folder") << standard << "1"
                                                        << ".ru" << quick << ru << true << none;
}

void TestRunPlan::plannedInstallation()
{
    QFETCH(int, type);
    QFETCH(QString, crc);
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(QString, languageSuffix);
    QFETCH(bool, selfUpdate);
    QFETCH(QStringList, plan);

    RunOptions options = baseOptions();
    options.checkMode = static_cast<Updater::CheckMode>(mode);
    options.languageSuffix = languageSuffix;
    options.selfUpdate = selfUpdate;
    const std::optional<Installation> planned
        = RunPlan::plannedInstallation(patchEntry(type, crc, path), options);
    QCOMPARE(describe(planned), plan);
    if (planned)
        QCOMPARE(planned->listedPath, path);
}

void TestRunPlan::mayBackUp_data()
{
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("game file") << QStringLiteral(".\\system\\old.dat") << true;
    QTest::newRow("the launcher") << QStringLiteral(".\\Kestrune") << false;
    QTest::newRow("the settings, by a detour") << QStringLiteral(".\\system\\..\\Kestrune.ini") << false;
    QTest::newRow("the lock") << QStringLiteral(".\\Kestrune.lock") << false;
    QTest::newRow("a file beside the launcher") << QStringLiteral(".\\Kestrune.log") << true;
    QTest::newRow("outside the game folder") << QStringLiteral(".\\..\\outside.dat") << false;
}

void TestRunPlan::mayBackUp()
{
    QFETCH(QString, localPath);
    QFETCH(bool, allowed);
    QCOMPARE(RunPlan::mayBackUp(localPath, baseOptions()), allowed);
}

void TestRunPlan::backupPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<uint>("sum");
    QTest::addColumn<QString>("backup");
    QTest::newRow("padded sum") << QStringLiteral("system\\a.dat") << 255u
                                << QStringLiteral(".\\__TMP__\\a.dat.000000ff");
    QTest::newRow("slash separator") << QStringLiteral("maps/b.bin") << 0xdeadbeefu
                                     << QStringLiteral(".\\__TMP__\\b.bin.deadbeef");
    QTest::newRow("no folder") << QStringLiteral("c.ini") << 1u
                               << QStringLiteral(".\\__TMP__\\c.ini.00000001");
}

void TestRunPlan::backupPath()
{
    QFETCH(QString, path);
    QFETCH(uint, sum);
    QFETCH(QString, backup);
    QCOMPARE(RunPlan::backupPath(patchEntry(PatchEntry::DeleteEntry, QString(), path), sum), backup);
}

void TestRunPlan::readRunOptions_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("languageSuffix");
    QTest::addColumn<bool>("selfUpdate");
    QTest::addColumn<QString>("exceptFiles");
    QTest::newRow("defaults") << QString() << QStringLiteral(".") << true << QString();
    QTest::newRow("all set") << QStringLiteral(
        "Language=RU\nSelfUpdate=0\nExceptFiles=\"system\\\\a.dat;\"\n")
                             << QStringLiteral(".ru") << false << QStringLiteral("system\\a.dat;");
}

void TestRunPlan::readRunOptions()
{
    QFETCH(QString, ini);
    QFETCH(QString, languageSuffix);
    QFETCH(bool, selfUpdate);
    QFETCH(QString, exceptFiles);

    QTemporaryDir game;
    QVERIFY(game.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(game.path()));
    auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    QFile file(game.filePath(QStringLiteral("Kestrune.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Options]\n" + ini.toUtf8());
    file.close();
    const QSettings settings(file.fileName(), QSettings::IniFormat);

    const RunOptions options = ::readRunOptions(&settings, Updater::FullCheck);
    QCOMPARE(options.checkMode, Updater::FullCheck);
    QCOMPARE(options.languageSuffix, languageSuffix);
    QCOMPARE(options.selfUpdate, selfUpdate);
    QCOMPARE(options.exceptFiles, exceptFiles);
    QCOMPARE(options.settingsFile, QStringLiteral("Kestrune.ini"));
    QCOMPARE(options.lockFile, LauncherLock::fileName());
    QCOMPARE(options.launcherName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QTEST_GUILESS_MAIN(TestRunPlan)
#include "tst_runplan.moc"
