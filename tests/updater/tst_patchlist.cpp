#include "LauncherNetworkManager.h"
#include "PatchListParser.h"
#include "TestHttpServer.h"
#include "Updater.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(TestHttpResponse)

namespace {

constexpr int waitMs = 10000;
const QString emptyList = QStringLiteral("Update info is empty!");
const QString tooLarge = QStringLiteral("Update info is too large!");
const QString stalled = QStringLiteral("Update server stopped responding!");
/// The size and inactivity bounds of the failure tests: small, so a test ends quickly.
constexpr qint64 testMaxBytes = 64 * 1024;
constexpr int testInactivityMs = 300;

/// "type|crc|path" for each entry.
QStringList describe(const QList<PatchEntry>& patches)
{
    QStringList lines;
    for (const PatchEntry& entry : patches)
        lines.append(
            QString::number(entry.type) + QLatin1Char('|') + entry.crc + QLatin1Char('|') + entry.path);
    return lines;
}

QByteArray garbage(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(11);
    for (char& byte : bytes)
        byte = char(random.bounded(1, 256)); // no NUL, so the whole body is read
    return bytes;
}

} // namespace

class TestPatchList : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir gameFolder;
    QString previousDir;
    LauncherNetworkManager manager;
    TestHttpServer server;

    struct Outcome
    {
        QStringList errors;
        QStringList statuses;
        int parsedSignals = 0;
        QStringList parsed;
        QStringList patchesAfter;
    };

    /// Runs one retrieval of `url` on `updater` and waits for its one signal (bounded).
    Outcome retrieve(Updater& updater, const QString& url)
    {
        Outcome outcome;
        QEventLoop loop;
        const auto done = [&loop] { loop.quit(); };
        connect(&updater, &Updater::patchInfoParsed, &loop, [&outcome, done](QList<PatchEntry>& patches) {
            ++outcome.parsedSignals;
            outcome.parsed = describe(patches);
            done();
        });
        connect(&updater, &Updater::errorOccurred, &loop, [&outcome, done](const QString& error) {
            outcome.errors.append(error);
            done();
        });
        connect(&updater, &Updater::statusChanged, &loop,
            [&outcome](const QString& status) { outcome.statuses.append(status); });
        QTimer::singleShot(waitMs, &loop, [&loop] { loop.exit(1); });
        updater.downloadPatchInfo(url);
        if (loop.exec() != 0)
            outcome.errors.append(QStringLiteral("timed out"));
        // Anything that arrives late would show up here.
        QCoreApplication::processEvents();
        outcome.patchesAfter = describe(updater.patches);
        return outcome;
    }

private slots:
    void initTestCase()
    {
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(gameFolder.path()));
        QVERIFY(server.start());
    }

    void cleanupTestCase() { QDir::setCurrent(previousDir); }

    void parsesBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("entries");

        QTest::newRow("standard") << QByteArray("[s]\t1a2b3c4d\tsystem\\a.dat\r\n")
                                  << QStringList { QStringLiteral("0|1a2b3c4d|system\\a.dat") };
        QTest::newRow("full check") << QByteArray("[f]\tff\tmaps\\b.map\r\n")
                                    << QStringList { QStringLiteral("1|ff|maps\\b.map") };
        QTest::newRow("delete, third field ignored")
            << QByteArray("[d]\told\\c.dat\t0000abcd\r\n[d]\td.dat")
            << QStringList { QStringLiteral("2||old\\c.dat"), QStringLiteral("2||d.dat") };
        QTest::newRow("fourth field and trailing tab ignored")
            << QByteArray("[s]\tc1\ta.dat\textra\r\n[f]\tc2\tb.dat\t\r\n")
            << QStringList { QStringLiteral("0|c1|a.dat"), QStringLiteral("1|c2|b.dat") };
        QTest::newRow("path not trimmed, sum case kept") << QByteArray(
            "[s]\tDeadBEEF\t a b.dat \r\n") << QStringList { QStringLiteral("0|DeadBEEF| a b.dat ") };
        QTest::newRow("blank lines, final line without CR LF")
            << QByteArray("\r\n\r\n[s]\tc\ta.dat\r\n\r\n\r\n[s]\tc\tb.dat")
            << QStringList { QStringLiteral("0|c|a.dat"), QStringLiteral("0|c|b.dat") };
        // A lone CR or LF does not end a line; it stays in the path, which a control character
        // makes unusable.
        QTest::newRow("control characters in paths skipped") << QByteArray(
            "[s]\tc\ta\rb.dat\r\n[d]\tx\n[s]\r\n[f]\tc\tsoh\x01.dat\r\n[s]\tc\tkept\x1f\r\n[s]\tc\tkept\r\n")
                                                             << QStringList { QStringLiteral("0|c|kept") };
        QTest::newRow("NUL ends the list")
            << QByteArray("[s]\tc\ta.dat\r\n[s]\tc\tb.d") + '\0' + "at\r\n[s]\tc\tc.dat\r\n"
            << QStringList { QStringLiteral("0|c|a.dat"), QStringLiteral("0|c|b.d") };
        QTest::newRow("equal lines give equal entries") << QByteArray(
            "[d]\tx\r\n[d]\tx\r\n") << QStringList { QStringLiteral("2||x"), QStringLiteral("2||x") };
        QTest::newRow("utf-8 path") << QByteArray("[s]\tc\t\xd0\xb4\xd0\xb0.ru\r\n")
                                    << QStringList { QString::fromUtf8("0|c|\xd0\xb4\xd0\xb0.ru") };
        QTest::newRow("invalid utf-8 replaced")
            << QByteArray("[s]\tc\ta\xff\xc3(.dat\r\n")
            << QStringList { QString::fromUtf8("0|c|a\xef\xbf\xbd\xef\xbf\xbd(.dat") };
        QTest::newRow("launcher and language entries untouched")
            << QByteArray("[s]\tc\tKestrune.!!!.exe\r\n[s]\tc\tsystem\\text.en\r\n")
            << QStringList { QStringLiteral("0|c|Kestrune.!!!.exe"), QStringLiteral("0|c|system\\text.en") };

        // Malformed lines are skipped; the lines around them stay.
        QTest::newRow("unknown tags skipped") << QByteArray(
            "[S]\tc\tx\r\n [s]\tc\tx\r\n[s] \tc\tx\r\nstray text\r\n[x]\tc\tx\r\n[f]\tc\tkept\r\n")
                                              << QStringList { QStringLiteral("1|c|kept") };
        QTest::newRow("too few fields skipped") << QByteArray("[d]\r\n[s]\tc\r\n[f]\r\n[s]\tc\tkept\r\n")
                                                << QStringList { QStringLiteral("0|c|kept") };

        // The sum goes into the pack's file name: anything but 1 to 8 hex digits is unusable.
        const QList<QPair<const char*, QByteArray>> badSums
            = { { "..", ".." }, { "dot-dot path", "x\\..\\..\\..\\outside\\y" }, { "slash", "1/2" },
                  { "backslash", "1\\2" }, { "colon", "c:" }, { "empty", "" }, { "9 digits", "123456789" },
                  { "non-hex", "12345g" }, { "space", " 1a" } };
        for (const auto& [name, sum] : badSums) {
            QTest::addRow("sum field %s skipped", name)
                << QByteArray("[s]\t" + sum + "\ta.dat\r\n[f]\t" + sum + "\tb.dat\r\n[s]\t0\tkept.dat\r\n")
                << QStringList { QStringLiteral("0|0|kept.dat") };
        }

        // Paths that would reach outside the game folder are skipped like malformed lines.
        QTest::newRow("unsafe paths skipped")
            << QByteArray("[s]\tc\t\r\n[d]\t\r\n[s]\tc\t\\windows\\win.ini\r\n[s]\tc\t/etc/passwd\r\n"
                          "[s]\tc\tC:\\boot.ini\r\n[d]\tc:x\r\n[s]\tc\tfile.dat:stream\r\n"
                          "[s]\tc\t..\\up.dat\r\n[d]\tsystem\\..\\..\\up.dat\r\n[f]\tc\ta/../../b\r\n"
                          "[s]\tc\tsystem\\..\r\n[d]\t..\r\n[s]\tc\tsystem\\ok.dat\r\n")
            << QStringList { QStringLiteral("0|c|system\\ok.dat") };
        QTest::newRow("dots that stay inside")
            << QByteArray("[s]\tc\t..name\\a..\\b...\\.hidden\r\n[d]\t.\\same.dat\r\n")
            << QStringList { QStringLiteral("0|c|..name\\a..\\b...\\.hidden"),
                   QStringLiteral("2||.\\same.dat") };
    }

    void parsesBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, entries);
        server.setRoute("/v1/patch.dat", TestHttpResponse::ok(body));
        Updater updater(&manager, QString(), nullptr);
        const Outcome outcome = retrieve(updater, server.url(QStringLiteral("/v1/patch.dat")));
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.statuses, QStringList { QStringLiteral("Update info downloading...") });
        QCOMPARE(outcome.parsedSignals, 1);
        QCOMPARE(outcome.parsed, entries);
        QCOMPARE(outcome.patchesAfter, entries);
    }

    void reportsFailure_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<TestHttpResponse>("response");
        QTest::addColumn<QString>("error");

        QTest::newRow("empty body") << QStringLiteral("/p") << TestHttpResponse::ok(QByteArray())
                                    << emptyList;
        QTest::newRow("only CR LF") << QStringLiteral("/p") << TestHttpResponse::ok("\r\n\r\n\r\n")
                                    << emptyList;
        QTest::newRow("NUL first") << QStringLiteral("/p")
                                   << TestHttpResponse::ok(QByteArray("\0[s]\tc\ta\r\n", 10)) << emptyList;
        // Only usable lines count.
        QTest::newRow("only malformed lines")
            << QStringLiteral("/p") << TestHttpResponse::ok("junk\r\n[d]\r\n") << emptyList;
        QTest::newRow("only unsafe lines")
            << QStringLiteral("/p")
            << TestHttpResponse::ok("[s]\t1\t..\\x\r\n[s]\t..\tx\r\n[d]\t/etc/passwd\r\n") << emptyList;
        // Read as one line whose path runs across the LF into the next line.
        QTest::newRow("LF-only line ends")
            << QStringLiteral("/p") << TestHttpResponse::ok("[s]\tc1\ta.dat\n[s]\tc2\tb.dat\n") << emptyList;
        QTest::newRow("50 KB garbage")
            << QStringLiteral("/p") << TestHttpResponse::ok(garbage(50 * 1024)) << emptyList;
        QTest::newRow("404") << QStringLiteral("/p") << TestHttpResponse::htmlError(404)
                             << QStringLiteral("server replied: Not Found");
        QTest::newRow("redirect loop")
            << QStringLiteral("/p") << TestHttpResponse::redirect("/p") << QStringLiteral("many redirects");
        TestHttpResponse dropped = TestHttpResponse::ok("[s]\tc\ta.dat\r\n[s]\tc\tb.dat\r\n");
        dropped.dropAfter = 10;
        QTest::newRow("dropped mid-body") << QStringLiteral("/p") << dropped << QStringLiteral("closed");

        // Past the bounds the request is ended and reported.
        TestHttpResponse endless = TestHttpResponse::ok("[s]\t1\ta.dat\r\n");
        endless.endless = true;
        QTest::newRow("endless body") << QStringLiteral("/p") << endless << tooLarge;
        QTest::newRow("announced length past the bound")
            << QStringLiteral("/p") << TestHttpResponse::ok(QByteArray("[s]\t1\ta.dat\r\n").repeated(10000))
            << tooLarge;
        TestHttpResponse stall = TestHttpResponse::ok("[s]\t1\ta.dat\r\n[s]\t1\tb.dat\r\n");
        stall.stallAfter = 10;
        QTest::newRow("stalled body") << QStringLiteral("/p") << stall << stalled;
        stall.stallAfter = 0;
        QTest::newRow("stalled before the body") << QStringLiteral("/p") << stall << stalled;
        TestHttpResponse endlessHeader;
        endlessHeader.endlessHeader = true;
        endlessHeader.chunkSize = 1024;
        endlessHeader.chunkDelayMs = 5;
        QTest::newRow("header line that never ends") << QStringLiteral("/p") << endlessHeader << stalled;
        // Any byte used to restart the bound, so that a trickle could hold the launch for weeks.
        TestHttpResponse trickle = TestHttpResponse::ok(QByteArray("[s]\t1\ta.dat\r\n").repeated(10));
        trickle.chunkSize = 1;
        trickle.chunkDelayMs = 50;
        QTest::newRow("a byte every 50 ms") << QStringLiteral("/p") << trickle << stalled;
        // Taken as sent, never inflated: 32 KB of gzip that would inflate to 32 MiB (past the
        // bound) are no list at all.
        QTest::newRow("gzip-encoded list")
            << QStringLiteral("/p")
            << TestHttpResponse::gzipEncoded(QByteArray("[s]\t1\ta.dat\r\n").repeated(2500000)) << emptyList;
    }

    void reportsFailure()
    {
        QFETCH(QString, path);
        QFETCH(TestHttpResponse, response);
        QFETCH(QString, error);
        server.setRoute("/ok/patch.dat", TestHttpResponse::ok("[s]\tc\ta.dat\r\n"));
        server.setRoute(path.toUtf8(), response);
        Updater updater(&manager, QString(), nullptr);
        updater.patchListMaxBytes = testMaxBytes;
        updater.listStallWindowMs = testInactivityMs;

        // A failure after a good retrieval leaves the list empty.
        QCOMPARE(retrieve(updater, server.url(QStringLiteral("/ok/patch.dat"))).parsed,
            QStringList { QStringLiteral("0|c|a.dat") });
        const Outcome outcome = retrieve(updater, server.url(path));
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY2(outcome.errors.first().contains(error), qPrintable(outcome.errors.first()));
        QCOMPARE(outcome.parsedSignals, 0);
        QCOMPARE(outcome.patchesAfter, QStringList());
    }

    void sizeBoundIsExact()
    {
        const QByteArray body = QByteArray("[s]\t1\ta.dat\r\n").repeated(1000);
        server.setRoute("/exact/patch.dat", TestHttpResponse::ok(body));
        Updater updater(&manager, QString(), nullptr);
        updater.patchListMaxBytes = body.size();
        QCOMPARE(retrieve(updater, server.url(QStringLiteral("/exact/patch.dat"))).parsed.size(), 1000);
        updater.patchListMaxBytes = body.size() - 1;
        const Outcome outcome = retrieve(updater, server.url(QStringLiteral("/exact/patch.dat")));
        QCOMPARE(outcome.errors, QStringList { tooLarge });
        QCOMPARE(outcome.patchesAfter, QStringList());
    }

    void serverThatNeverAnswersIsLeft()
    {
        // Accepts the connection and never says a word.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        Updater updater(&manager, QString(), nullptr);
        updater.listStallWindowMs = testInactivityMs;
        const Outcome outcome
            = retrieve(updater, QStringLiteral("http://127.0.0.1:%1/v1/patch.dat").arg(silent.serverPort()));
        QCOMPARE(outcome.errors, QStringList { stalled });
        QCOMPARE(outcome.parsedSignals, 0);
    }

    void abortEndsTheRetrievalAtOnce()
    {
        TestHttpResponse stall = TestHttpResponse::ok("[s]\t1\ta.dat\r\n");
        stall.stallAfter = 0;
        server.setRoute("/stalled/patch.dat", stall);
        server.clearRequests();
        Updater updater(&manager, QString(), nullptr);
        QSignalSpy statuses(&updater, &Updater::statusChanged);
        QSignalSpy errors(&updater, &Updater::errorOccurred);
        QSignalSpy parsed(&updater, &Updater::patchInfoParsed);

        updater.downloadPatchInfo(server.url(QStringLiteral("/stalled/patch.dat")));
        QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), waitMs);
        updater.abortPatchInfo();
        QCOMPARE(statuses.count(), 2);
        QCOMPARE(statuses.last().first().toString(), QStringLiteral("Update stopped!"));
        // Nothing of the aborted request arrives later, and a second abort has nothing to end.
        QTest::qWait(50);
        updater.abortPatchInfo();
        QCOMPARE(statuses.count(), 2);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(parsed.count(), 0);
        QVERIFY(updater.patches.isEmpty());

        // After a finished retrieval there is nothing to abort either.
        server.setRoute("/ok/patch.dat", TestHttpResponse::ok("[s]\t1\ta.dat\r\n"));
        QCOMPARE(retrieve(updater, server.url(QStringLiteral("/ok/patch.dat"))).parsed.size(), 1);
        updater.abortPatchInfo();
        QCOMPARE(statuses.count(), 3);
        QCOMPARE(describe(updater.patches), QStringList { QStringLiteral("0|1|a.dat") });
    }

    void patchListUrl_data()
    {
        QTest::addColumn<QString>("patchRoot");
        QTest::addColumn<QString>("url");

        QTest::newRow("no final slash")
            << QStringLiteral("http://m.test/v1") << QStringLiteral("http://m.test/v1/patch.dat");
        QTest::newRow("final slash") << QStringLiteral("http://m.test/v1/")
                                     << QStringLiteral("http://m.test/v1/patch.dat");
        QTest::newRow("dot-dot segment")
            << QStringLiteral("http://m.test/a/../v1") << QStringLiteral("http://m.test/v1/patch.dat");
        QTest::newRow("runs of slashes")
            << QStringLiteral("http://m.test//v1///") << QStringLiteral("http://m.test/v1/patch.dat");
        QTest::newRow("encoded slash kept")
            << QStringLiteral("http://m.test/v%2F1//") << QStringLiteral("http://m.test/v%2F1/patch.dat");
        QTest::newRow("slashes made by the dot segments")
            << QStringLiteral("http://m.test/x/./y/../z/") << QStringLiteral("http://m.test/x/z/patch.dat");
    }

    void patchListUrl()
    {
        QFETCH(QString, patchRoot);
        Updater updater(&manager, QString(), nullptr);
        OptionsStruct version;
        version.name = QStringLiteral("v");
        version.patchRoot = patchRoot;
        updater.options.insert(version.name, version);
        updater.setGameVersion(QStringLiteral("v"));
        QTEST(updater.patchInfoUrl(), "url");
        QCOMPARE(updater.patchRootPath(), patchRoot);
    }

    void unknownVersionGivesBareName()
    {
        Updater updater(&manager, QString(), nullptr);
        updater.setGameVersion(QStringLiteral("not offered"));
        QCOMPARE(updater.patchInfoUrl(), QStringLiteral("/patch.dat"));
        QCOMPARE(updater.patchRootPath(), QString());
        const Outcome outcome = retrieve(updater, updater.patchInfoUrl());
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY(!outcome.errors.first().isEmpty());
        QCOMPARE(outcome.parsedSignals, 0);
        QVERIFY(updater.options.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPatchList)
#include "tst_patchlist.moc"
