#include "FileSystemPath.h"
#include "GameFolderPath.h"
#include "PathRules.h"

#include <QtTest>

class TestPathRules : public QObject
{
    Q_OBJECT

private slots:
    void normalizePathRewritesInPlace_data();
    void normalizePathRewritesInPlace();
    void rulesEqualTheirDefinitions();
    void isExceptedFileMatchesReducedForms_data();
    void isExceptedFileMatchesReducedForms();
    void hasLanguageSuffixIgnoresCase_data();
    void hasLanguageSuffixIgnoresCase();
    void gameFolderPathsAreJudgedAsWritten_data();
    void gameFolderPathsAreJudgedAsWritten();
};

void TestPathRules::normalizePathRewritesInPlace_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("point backslash prefix")
        << QStringLiteral(".\\system\\a.dat") << QStringLiteral("\\system\\a.dat");
    QTest::newRow("pack path") << QStringLiteral(".\\system\\a.dat.1234abcd.pack")
                               << QStringLiteral("\\system\\a.dat.1234abcd.pack");
    QTest::newRow("doubled slash") << QStringLiteral("system//a.dat") << QStringLiteral("system/a.dat");
    QTest::newRow("two rounds of the first rule") << QStringLiteral("a..\\b") << QStringLiteral("a\\b");
    QTest::newRow("point slash") << QStringLiteral("./system/./a.dat") << QStringLiteral("/system/a.dat");
    QTest::newRow("run of backslashes") << QStringLiteral("a\\\\\\\\b") << QStringLiteral("a\\b");
    QTest::newRow("point backslash then doubled") << QStringLiteral("a\\.\\b") << QStringLiteral("a\\b");
    QTest::newRow("points before a slash") << QStringLiteral("a.../b/...") << QStringLiteral("a/b/...");
    QTest::newRow("points between the two separators")
        << QStringLiteral("a\\../b") << QStringLiteral("a\\/b");
    QTest::newRow("unchanged") << QStringLiteral("system\\a.dat") << QStringLiteral("system\\a.dat");
    QTest::newRow("empty") << QString() << QString();
}

void TestPathRules::normalizePathRewritesInPlace()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString& result = normalizePath(path);
    QCOMPARE(path, expected);
    QCOMPARE(&result, &path);
}

void TestPathRules::rulesEqualTheirDefinitions()
{
    // Every text of up to seven characters from the characters that matter: the display form
    // is what four replacements give, each repeated while its pattern is left; a path that the
    // game-folder rule lets pass still lies inside the folder once resolved, and is no folder.
    const auto byTheRules = [](QString text) {
        const QString rules[][2] = { { QStringLiteral(".\\"), QStringLiteral("\\") },
            { QStringLiteral("./"), QStringLiteral("/") }, { QStringLiteral("\\\\"), QStringLiteral("\\") },
            { QStringLiteral("//"), QStringLiteral("/") } };
        for (const auto& rule : rules) {
            while (text.contains(rule[0]))
                text.replace(rule[0], rule[1]);
        }
        return text;
    };
    const QString alphabet = QStringLiteral(".\\/a");
    QStringList texts { QString() };
    for (int length = 1; length <= 7; ++length) {
        QStringList longer;
        for (const QString& text : qAsConst(texts)) {
            if (text.size() == length - 1) {
                for (const QChar c : alphabet)
                    longer << text + c;
            }
        }
        texts += longer;
    }
    for (const QString& text : qAsConst(texts)) {
        QString path = text;
        normalizePath(path);
        QCOMPARE(path, byTheRules(text));
        if (staysInsideGameFolder(text)) {
            const QString resolved = QDir::cleanPath(fileSystemPath(text));
            QVERIFY2(!QDir::isAbsolutePath(resolved) && resolved != QLatin1String(".")
                    && resolved != QLatin1String("..") && !resolved.startsWith(QLatin1String("../"))
                    && !text.endsWith(QLatin1Char('/')) && !text.endsWith(QLatin1Char('\\')),
                qPrintable(text));
        }
    }
}

void TestPathRules::isExceptedFileMatchesReducedForms_data()
{
    QTest::addColumn<QString>("exceptFiles");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("excepted");
    const QString list = QStringLiteral("system\\a.dat;");
    QTest::newRow("listed path") << list << QStringLiteral("system\\a.dat") << true;
    QTest::newRow("other case and separator") << list << QStringLiteral("SYSTEM/A.DAT") << true;
    QTest::newRow("language variant") << list << QStringLiteral("system\\a.dat.ru") << true;
    QTest::newRow("file name alone") << list << QStringLiteral("a.dat") << true;
    QTest::newRow("separators dropped") << list << QStringLiteral("systema.dat") << true;
    QTest::newRow("longer name") << list << QStringLiteral("system\\a.dat2") << false;
    QTest::newRow("last path without semicolon")
        << QStringLiteral("system\\a.ini;system\\b.dat") << QStringLiteral("system\\b.dat") << false;
    QTest::newRow("first of two paths")
        << QStringLiteral("system\\a.ini;system\\b.dat;") << QStringLiteral("system\\a.ini") << true;
    QTest::newRow("second of two paths")
        << QStringLiteral("system\\a.ini;system\\b.dat;") << QStringLiteral("system\\b.dat") << true;
    QTest::newRow("empty list") << QString() << QStringLiteral("system\\a.dat") << false;
    QTest::newRow("suffix dropped before reducing")
        << QStringLiteral("system\\a.dat;") << QStringLiteral("system\\a.dat.EN") << true;
}

void TestPathRules::isExceptedFileMatchesReducedForms()
{
    QFETCH(QString, exceptFiles);
    QFETCH(QString, path);
    QFETCH(bool, excepted);
    QCOMPARE(isExceptedFile(exceptFiles, path), excepted);
}

void TestPathRules::hasLanguageSuffixIgnoresCase_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("variant");
    QTest::newRow(".ru") << QStringLiteral("a.dat.ru") << true;
    QTest::newRow(".RU") << QStringLiteral("a.dat.RU") << true;
    QTest::newRow(".En") << QStringLiteral("a.dat.En") << true;
    QTest::newRow(".de") << QStringLiteral("a.dat.de") << false;
    QTest::newRow("suffix inside") << QStringLiteral("a.en.dat") << false;
    QTest::newRow("no point") << QStringLiteral("menu") << false;
}

void TestPathRules::hasLanguageSuffixIgnoresCase()
{
    QFETCH(QString, path);
    QFETCH(bool, variant);
    QCOMPARE(hasLanguageSuffix(path), variant);
}

void TestPathRules::gameFolderPathsAreJudgedAsWritten_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::newRow("listed file") << QStringLiteral("system\\a.dat") << true;
    QTest::newRow("local file") << QStringLiteral(".\\system\\a.dat") << true;
    QTest::newRow("pack") << QStringLiteral(".\\system\\a.dat.1a2b3c4d.pack") << true;
    QTest::newRow("sub-folder, other separator") << QStringLiteral("sub/b.dat") << true;
    QTest::newRow("points inside names") << QStringLiteral("a..b/..c\\...") << true;
    QTest::newRow("doubled separator after the prefix") << QStringLiteral(".\\/etc/passwd") << true;
    QTest::newRow("parent") << QStringLiteral("..\\x.dat") << false;
    QTest::newRow("parent after the prefix") << QStringLiteral(".\\..\\a.dat") << false;
    QTest::newRow("parent deeper, mixed separators") << QStringLiteral("a\\..//../x.dat") << false;
    QTest::newRow("parent that stays inside") << QStringLiteral(".\\system\\a.dat.x\\..\\y.pack") << false;
    QTest::newRow("escape through the sum field")
        << QStringLiteral(".\\system\\system.cfg.x\\..\\..\\..\\..\\outside\\y.pack") << false;
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("absolute backslash") << QStringLiteral("\\x.dat") << false;
    QTest::newRow("share") << QStringLiteral("\\\\host\\share\\x.dat") << false;
    QTest::newRow("drive") << QStringLiteral("Z:\\x.dat") << false;
    QTest::newRow("drive relative") << QStringLiteral("C:x.dat") << false;
    QTest::newRow("stream") << QStringLiteral("a.dat:stream") << false;
    QTest::newRow("empty") << QString() << false;
    // What a language variant "...en" or "new\...en" names once its suffix is gone.
    QTest::newRow("the folder above") << QStringLiteral(".\\..") << false;
    QTest::newRow("the game folder itself") << QStringLiteral(".\\new\\..") << false;
    QTest::newRow("the game folder as a point") << QStringLiteral(".\\.") << false;
    QTest::newRow("a folder, not a file") << QStringLiteral("system\\") << false;
    // What a list with LF-only line ends leaves in a path.
    QTest::newRow("LF") << QStringLiteral("a.dat\n[s]") << false;
    QTest::newRow("CR") << QStringLiteral("a\rb.dat") << false;
    QTest::newRow("unit separator") << QStringLiteral("a\x1f.dat") << false;
    QTest::newRow("space and non-ASCII") << QStringLiteral(" a b\x7f.dat") + QChar(0x0434) << true;
}

void TestPathRules::gameFolderPathsAreJudgedAsWritten()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(staysInsideGameFolder(path), inside);
}

QTEST_APPLESS_MAIN(TestPathRules)
#include "tst_pathrules.moc"
