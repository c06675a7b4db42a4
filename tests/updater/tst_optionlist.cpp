#include "LauncherNetworkManager.h"
#include "Mirrors.h"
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

const QString allDown = QStringLiteral("All update mirrors are down!");
const QString parseError = QStringLiteral("Xml options parsing error!");
const QString emptyOptions = QStringLiteral("Options are empty!");
const QString tooLarge = QStringLiteral("Options are too large!");
const QString stalled = QStringLiteral("Update server stopped responding!");
constexpr int testInactivityMs = 300;

QByteArray version(const QByteArray& name, const QByteArray& intro, const QByteArray& patch)
{
    return "<options name=\"" + name + "\"><option name=\"INTRO_ROOT_PATH\">" + intro
        + "</option><option name=\"PATCH_ROOT_PATH\">" + patch + "</option></options>";
}

/// "name|index|introRoot|patchRoot" for each entry, in map order.
QStringList describe(const QMap<QString, OptionsStruct>& options)
{
    QStringList lines;
    for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
        lines.append(it.key() + QLatin1Char('|') + QString::number(it->index) + QLatin1Char('|')
            + it->introRoot + QLatin1Char('|') + it->patchRoot);
        if (it.key() != it->name)
            lines.append(QStringLiteral("key differs from name: ") + it->name);
    }
    return lines;
}

QByteArray billionLaughs()
{
    QByteArray doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE updater [\n <!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i)
        doc += " <!ENTITY lol" + QByteArray::number(i) + " \""
            + QByteArray("&lol" + QByteArray::number(i - 1) + ";").repeated(10) + "\">\n";
    return doc + "]>\n<updater>" + version("v", "&lol9;", "p") + "</updater>";
}

/// Entities below the parser's per-entity cap, referenced many times: a small document that
/// would expand to hundreds of megabytes.
QByteArray entityBlowUp()
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE updater [ <!ENTITY big \"" + QByteArray(4000, 'x')
        + "\"> ]>\n<updater>" + version("v", QByteArray("&big;").repeated(20000), "p") + "</updater>";
}

/// `levels` elements nested in one another around an option list of one version.
QByteArray nested(int levels)
{
    return QByteArray("<a>").repeated(levels) + "<updater>" + version("v", "http://i/v", "http://p/v")
        + "</updater>" + QByteArray("</a>").repeated(levels);
}

/// UTF-16 with a byte-order mark, an internal entity of 400 KB, referenced 3,000 times.
QByteArray utf16EntityBlowUp()
{
    const QString text
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!DOCTYPE updater [ <!ENTITY big \"")
        + QString(200 * 1024, QLatin1Char('x')) + QStringLiteral("\"> ]>\n<updater>")
        + QString::fromLatin1(version("v", QByteArray("&big;").repeated(3000), "http://p/v"))
        + QStringLiteral("</updater>");
    QByteArray bytes("\xff\xfe");
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

QByteArray garbage(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

} // namespace

class TestOptionList : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir gameFolder;
    QString previousDir;
    LauncherNetworkManager manager;
    TestHttpServer server;

    struct Outcome
    {
        int result = 1;
        int parsedSignals = 0;
        int failedSignals = 0;
        QStringList errors;
        QStringList statuses;
        QMap<QString, OptionsStruct> parsed;
    };

    /// Runs one retrieval over `mirrors` on `on`, or on a fresh updater (with a short
    /// inactivity bound) that `keep` receives or that is deleted.
    Outcome retrieve(const QStringList& mirrors, Updater** keep = nullptr, Updater* on = nullptr)
    {
        Updater* updater = on;
        if (!updater) {
            updater = new Updater(&manager, QString(), this);
            updater->listStallWindowMs = testInactivityMs;
        }
        Outcome outcome;
        connect(updater, &Updater::optionsParsed, this, [&outcome](QMap<QString, OptionsStruct>& options) {
            ++outcome.parsedSignals;
            outcome.parsed = options;
        });
        connect(updater, &Updater::optionsParseFailed, this, [&outcome] { ++outcome.failedSignals; });
        connect(updater, &Updater::errorOccurred, this,
            [&outcome](const QString& e) { outcome.errors.append(e); });
        connect(updater, &Updater::statusChanged, this,
            [&outcome](const QString& s) { outcome.statuses.append(s); });
        mirrorList = mirrors;
        outcome.result = updater->downloadOptions();
        updater->disconnect(this);
        if (keep)
            *keep = updater;
        else if (!on)
            delete updater;
        return outcome;
    }

    QString mirror(const QByteArray& folder) const { return server.url(QString::fromLatin1(folder)); }

private slots:
    void initTestCase()
    {
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(gameFolder.path()));
        QVERIFY(server.start());
    }

    void cleanupTestCase() { QDir::setCurrent(previousDir); }

    void init() { server.clearRequests(); }

    void parsesDocument_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("entries");

        QTest::newRow("two versions, map ordered by name")
            << "<?xml version=\"1.0\"?>\n<updater>" + version("b", "http://i/b", "http://p/b")
                + version("a", "http://i/a", "http://p/a") + "</updater>"
            << QStringList { QStringLiteral("a|1|http://i/a|http://p/a"),
                   QStringLiteral("b|0|http://i/b|http://p/b") };
        QTest::newRow("later duplicate replaces")
            << "<updater>" + version("v", "http://i/0", "http://p/0")
                + version("w", "http://i/1", "http://p/1") + version("v", "http://i/2", "http://p/2")
                + "</updater>"
            << QStringList { QStringLiteral("v|2|http://i/2|http://p/2"),
                   QStringLiteral("w|1|http://i/1|http://p/1") };
        QTest::newRow("missing option and name") << QByteArray(
            "<updater><options><option name=\"PATCH_ROOT_PATH\">http://p</option></options></updater>")
                                                 << QStringList { QStringLiteral("|0||http://p") };
        QTest::newRow("line feeds removed, spaces kept")
            << "<updater>" + version("v", "\n  http://i/v  \n", "\r\n\thttp://p/v\r\n") + "</updater>"
            << QStringList { QStringLiteral("v|0|  http://i/v  |\thttp://p/v") };
        QTest::newRow("updater elsewhere, options anywhere")
            << "<root><meta><updater/></meta>" + version("x", "http://i", "http://p") + "<deep>"
                + version("y", "http://j", "http://q") + "</deep></root>"
            << QStringList { QStringLiteral("x|0|http://i|http://p"),
                   QStringLiteral("y|1|http://j|http://q") };
        QTest::newRow("escaped characters arrive as written")
            << "<updater>" + version("v", "http://i/?a=1&amp;b=2", "http://p/a&lt;b&gt;c &amp;amp;")
                + "</updater>"
            << QStringList { QStringLiteral("v|0|http://i/?a=1&b=2|http://p/a<b>c &amp;") };
        QTest::newRow("only direct option children with exact names") << QByteArray(
            "<updater><options name=\"v\"><group><option name=\"INTRO_ROOT_PATH\">http://nested</option>"
            "</group><option name=\"intro_root_path\">http://lower</option>"
            "<option name=\"PATCH_ROOT_PATH\">http://p</option><other>x</other></options></updater>")
                                                                      << QStringList { QStringLiteral(
                                                                             "v|0||http://p") };
        QTest::newRow("encoding from the declaration")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><updater>"
                   + version("caf\xe9", "http://i", "http://p") + "</updater>")
            << QStringList { QString::fromUtf8("caf\xc3\xa9|0|http://i|http://p") };
        QTest::newRow("invalid utf-8 replaced")
            << "<updater>" + version("v\xc3(\xff", "http://i", "http://p") + "</updater>"
            << QStringList { QString::fromUtf8("v\xef\xbf\xbd(\xef\xbf\xbd|0|http://i|http://p") };

        // Only http and https addresses are taken; any other counts as absent.
        QTest::newRow("other addresses count as absent")
            << "<updater>" + version("a", "file:///etc/passwd", "ftp://p/a")
                + version("b", "javascript:alert(1)", "/p/b")
                + version("c", "C:\\game\\intro.html", "http:///no-host")
                + version("d", "HTTPS://I/d", " http://p/d ") + "</updater>"
            << QStringList { QStringLiteral("a|0||"), QStringLiteral("b|1||"), QStringLiteral("c|2||"),
                   QStringLiteral("d|3|HTTPS://I/d| http://p/d ") };

        // A document type without entities is harmless; so is the text in a comment.
        QTest::newRow("document type without entities")
            << "<?xml version=\"1.0\"?>\n<!DOCTYPE updater>\n<updater>" + version("v", "http://i", "http://p")
                + "</updater>"
            << QStringList { QStringLiteral("v|0|http://i|http://p") };
        QTest::newRow("document type with element declarations")
            << "<!DOCTYPE updater [ <!ELEMENT updater ANY> ]><updater>" + version("v", "http://i", "http://p")
                + "</updater>"
            << QStringList { QStringLiteral("v|0|http://i|http://p") };
        QTest::newRow("entity declaration inside a comment")
            << "<!-- <!DOCTYPE x [ <!ENTITY a \"b\"> ]> --><updater>" + version("v", "http://i", "http://p")
                + "</updater>"
            << QStringList { QStringLiteral("v|0|http://i|http://p") };
        QTest::newRow("nesting at the bound")
            << nested(29) << QStringList { QStringLiteral("v|0|http://i/v|http://p/v") };
    }

    void parsesDocument()
    {
        QFETCH(QByteArray, document);
        server.setRoute("/good/option.xml", TestHttpResponse::ok(document, "text/xml"));
        Updater* updater = nullptr;
        const Outcome outcome = retrieve({ mirror("/good") }, &updater);
        QCOMPARE(outcome.result, 0);
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.statuses, QStringList { QStringLiteral("Downloading options...") });
        QCOMPARE(outcome.parsedSignals, 1);
        QCOMPARE(outcome.failedSignals, 0);
        QFETCH(QStringList, entries);
        QCOMPARE(describe(outcome.parsed), entries);
        QCOMPARE(describe(updater->options), entries);
        delete updater;
    }

    void rejectsAnswer_data()
    {
        QTest::addColumn<TestHttpResponse>("response");
        QTest::addColumn<QString>("error");

        const auto xml = [](const QByteArray& body) { return TestHttpResponse::ok(body, "text/xml"); };
        QTest::newRow("404") << TestHttpResponse::htmlError(404)
                             << QStringLiteral("server replied: Not Found");
        QTest::newRow("500") << TestHttpResponse::htmlError(500)
                             << QStringLiteral("server replied: Internal Server Error");
        QTest::newRow("html page") << TestHttpResponse::ok("<html><body><p>Maintenance<br></body></html>",
            "text/html") << parseError;
        QTest::newRow("empty body") << xml(QByteArray()) << parseError;
        QTest::newRow("no updater") << xml("<root>" + version("v", "http://i", "http://p") + "</root>")
                                    << parseError;
        QTest::newRow("two updaters")
            << xml("<root><updater/><updater>" + version("v", "i", "p") + "</updater></root>") << parseError;
        QTest::newRow("no options") << xml("<updater><option name=\"PATCH_ROOT_PATH\">p</option></updater>")
                                    << emptyOptions;
        QTest::newRow("billion laughs") << xml(billionLaughs()) << parseError;
        QTest::newRow("entity blow-up") << xml(entityBlowUp()) << parseError;
        QTest::newRow("UTF-16 entity blow-up") << xml(utf16EntityBlowUp()) << parseError;
        QTest::newRow("parameter entity") << xml("<!DOCTYPE updater [ <!ENTITY % p \"x\"> ]><updater>"
            + version("v", "http://i", "http://p") + "</updater>")
                                          << parseError;
        QTest::newRow("nesting past the bound") << xml(nested(30)) << parseError;
        QTest::newRow("100,000 levels") << xml(nested(100000)) << parseError;
        QTest::newRow("30,000 nested options") << xml("<updater>"
            + QByteArray("<options name=\"v\">").repeated(30000) + QByteArray("</options>").repeated(30000)
            + "</updater>") << parseError;
        QTest::newRow("500 KB garbage") << xml(garbage(500 * 1024)) << parseError;

        // Past the bounds the request is ended and the mirror counts as failed.
        QTest::newRow("10 MB garbage") << xml(garbage(10 * 1024 * 1024)) << tooLarge;
        QTest::newRow("endless body") << [&] {
            TestHttpResponse endless = xml("<updater>" + version("v", "http://i", "http://p"));
            endless.endless = true;
            return endless;
        }() << tooLarge;
        QTest::newRow("stalled body") << [&] {
            TestHttpResponse stall = xml("<updater>" + version("v", "http://i", "http://p") + "</updater>");
            stall.stallAfter = 20;
            return stall;
        }() << stalled;
        QTest::newRow("dropped mid-body") << [] {
            TestHttpResponse dropped
                = TestHttpResponse::ok("<updater>" + version("v", "i", "p") + "</updater>");
            dropped.dropAfter = 20;
            return dropped;
        }() << QStringLiteral("closed");
    }

    void rejectsAnswer()
    {
        QFETCH(TestHttpResponse, response);
        QFETCH(QString, error);
        server.setRoute("/bad/option.xml", response);
        const Outcome outcome = retrieve({ mirror("/bad") });
        QCOMPARE(outcome.result, -1);
        QCOMPARE(outcome.errors.size(), 2);
        QVERIFY2(outcome.errors.first().contains(error), qPrintable(outcome.errors.first()));
        QCOMPARE(outcome.errors.last(), allDown);
        QCOMPARE(outcome.failedSignals, 1);
        QCOMPARE(outcome.parsedSignals, 0);
    }

    void everyMirrorFailsInItsTurn()
    {
        server.setRoute("/m404/option.xml", TestHttpResponse::htmlError(404));
        server.setRoute("/mhtml/option.xml", TestHttpResponse::ok("<html><br></html>", "text/html"));
        server.setRoute("/mempty/option.xml", TestHttpResponse::ok("<updater/>", "text/xml"));
        const QMap<QString, QString> expected = {
            { mirror("/m404"), QStringLiteral("server replied: Not Found") },
            { mirror("/mhtml"), parseError },
            { mirror("/mempty"), emptyOptions },
        };
        const Outcome outcome = retrieve(expected.keys());

        // The mirrors are asked in the shuffled order, which the list keeps.
        QCOMPARE(outcome.result, -1);
        QCOMPARE(outcome.statuses.size(), 1);
        QCOMPARE(outcome.failedSignals, 3);
        QCOMPARE(outcome.errors.size(), 4);
        QList<QByteArray> expectedPaths;
        for (int i = 0; i < 3; ++i) {
            const QString& asked = mirrorList.at(i);
            QVERIFY2(outcome.errors.at(i).contains(expected.value(asked)), qPrintable(outcome.errors.at(i)));
            expectedPaths.append(QUrl(asked).path().toUtf8() + "/option.xml");
        }
        QCOMPARE(outcome.errors.last(), allDown);
        QCOMPARE(server.requestedPaths(), expectedPaths);
    }

    void firstParsedMirrorEndsRetrieval()
    {
        server.setRoute("/down/option.xml", TestHttpResponse::htmlError(503));
        server.setRoute("/up/option.xml",
            TestHttpResponse::ok("<updater>" + version("v", "http://i", "http://p") + "</updater>"));
        server.setRoute("/later/option.xml",
            TestHttpResponse::ok("<updater>" + version("w", "http://i", "http://p") + "</updater>"));
        const Outcome outcome = retrieve({ mirror("/down"), mirror("/up"), mirror("/later") });

        // Two mirrors answer well; the first of them in the shuffled order ends the retrieval.
        QCOMPARE(outcome.result, 0);
        const int up = mirrorList.indexOf(mirror("/up"));
        const int later = mirrorList.indexOf(mirror("/later"));
        QCOMPARE(server.requests().size(), qMin(up, later) + 1);
        QCOMPARE(describe(outcome.parsed),
            QStringList { up < later ? QStringLiteral("v|0|http://i|http://p")
                                     : QStringLiteral("w|0|http://i|http://p") });
        QCOMPARE(outcome.errors.size(), mirrorList.indexOf(mirror("/down")) < qMin(up, later) ? 1 : 0);
    }

    void stalledMirrorGivesWayToTheNext_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<TestHttpResponse>("response");
        QTest::addColumn<QString>("error");

        const QByteArray list = "<updater>" + version("x", "http://i", "http://p") + "</updater>";
        QTest::newRow("no answer at all") << true << TestHttpResponse() << stalled;
        TestHttpResponse stall = TestHttpResponse::ok(list);
        stall.stallAfter = 0;
        QTest::newRow("headers, then nothing") << false << stall << stalled;
        // Headers that never end bring no byte of the list.
        TestHttpResponse endlessHeader;
        endlessHeader.endlessHeader = true;
        endlessHeader.chunkSize = 1024;
        endlessHeader.chunkDelayMs = 5;
        QTest::newRow("header line that never ends") << false << endlessHeader << stalled;
        // At full speed the head passes its bound at once, long before the stall window ends
        // (and before the mirror stops sending).
        endlessHeader.chunkSize = 64 * 1024;
        endlessHeader.chunkDelayMs = 0;
        endlessHeader.closeAfterMs = 2000;
        QTest::newRow("header line that never ends, at full speed")
            << false << endlessHeader << QStringLiteral("The server's answer has a header of over 64 KiB");
        // Any byte used to restart the bound: a list that trickles must fail all the same.
        TestHttpResponse trickle = TestHttpResponse::ok(list);
        trickle.chunkSize = 1;
        trickle.chunkDelayMs = 50;
        QTest::newRow("headers, then a byte every 50 ms") << false << trickle << stalled;
        // Taken as the bytes sent, never inflated: the raw bytes are no XML.
        QTest::newRow("gzip-encoded list")
            << false << TestHttpResponse::gzipEncoded(list, "text/xml") << parseError;
        // 2 MB of gzip that would inflate to 2 GiB: refused by the list's size bound as sent.
        QTest::newRow("gzip-encoded list past the bound")
            << false << TestHttpResponse::gzipEncoded(garbage(2 * 1024 * 1024), "text/xml") << tooLarge;
    }

    void stalledMirrorGivesWayToTheNext()
    {
        QFETCH(bool, silent);
        QFETCH(TestHttpResponse, response);
        QFETCH(QString, error);
        // Accepts the connection and never says a word.
        QTcpServer silentServer;
        QVERIFY(silentServer.listen(QHostAddress::LocalHost));
        TestHttpServer hostile;
        QVERIFY(hostile.start());
        hostile.setRoute("/stall/option.xml", response);
        server.setRoute("/good/option.xml",
            TestHttpResponse::ok("<updater>" + version("v", "http://i/v", "http://p/v") + "</updater>"));
        const QString stalling = silent ? QStringLiteral("http://127.0.0.1:%1").arg(silentServer.serverPort())
                                        : hostile.url(QStringLiteral("/stall"));
        const QString good = mirror("/good");

        // Shuffles within one second agree, so a probe tells in which order to list the two
        // mirrors for the failing one to be asked first; a retrieval that crossed into the next
        // second is run again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QStringList probe = { QStringLiteral("0"), QStringLiteral("1") };
            shuffleList(probe);
            const QStringList mirrors = probe.first() == QLatin1String("0") ? QStringList { stalling, good }
                                                                            : QStringList { good, stalling };
            const Outcome outcome = retrieve(mirrors);
            if (mirrorList.first() != stalling)
                continue;
            QCOMPARE(outcome.result, 0);
            QCOMPARE(outcome.errors, QStringList { error });
            QCOMPARE(outcome.failedSignals, 1);
            QCOMPARE(describe(outcome.parsed), QStringList { QStringLiteral("v|0|http://i/v|http://p/v") });
            if (!silent)
                QCOMPARE(hostile.requests().first().header("Accept-Encoding"), QByteArray("identity"));
            return;
        }
        QFAIL("the failing mirror never came first");
    }

    void failedRetrievalLeavesNoVersions()
    {
        server.setRoute("/good/option.xml",
            TestHttpResponse::ok("<updater>" + version("v", "http://i/v", "http://p/v") + "</updater>"));
        server.setRoute("/bad/option.xml", TestHttpResponse::htmlError(404));
        Updater updater(&manager, QString(), nullptr);
        QCOMPARE(retrieve({ mirror("/good") }, nullptr, &updater).result, 0);
        QCOMPARE(updater.options.keys(), QStringList { QStringLiteral("v") });
        const Outcome outcome = retrieve({ mirror("/bad") }, nullptr, &updater);
        QCOMPARE(outcome.result, -1);
        QVERIFY(outcome.parsed.isEmpty());
        QVERIFY(updater.options.isEmpty());
    }

    void mirrorUrlIsSentAsWritten()
    {
        server.setRoute("/r//option.xml",
            TestHttpResponse::ok("<updater>" + version("v", "http://i", "http://p") + "</updater>"));
        server.setRoute("/moved/option.xml", TestHttpResponse::redirect("/r//option.xml"));
        QCOMPARE(retrieve({ mirror("/r/") }).result, 0);
        QCOMPARE(server.requestedPaths(), QList<QByteArray> { "/r//option.xml" });
        QCOMPARE(server.requests().first().header("Range"), QByteArray());

        server.clearRequests();
        QCOMPARE(retrieve({ mirror("/moved") }).result, 0);
        // The network layer may send the redirecting request twice on a kept-alive connection.
        const QList<QByteArray> paths = server.requestedPaths();
        QCOMPARE(paths.first(), QByteArray("/moved/option.xml"));
        QCOMPARE(paths.last(), QByteArray("/r//option.xml"));
    }

    void introRootOfSavedVersion()
    {
        server.setRoute("/two/option.xml",
            TestHttpResponse::ok("<updater>" + version("a", "http://i/a", "http://p/a")
                + version("b", "http://i/b", "http://p/b") + "</updater>"));
        Updater* updater = nullptr;
        QCOMPARE(retrieve({ mirror("/two") }, &updater).result, 0);
        updater->setGameVersion(QStringLiteral("b"));
        QCOMPARE(updater->introRootPath(), QStringLiteral("http://i/b"));
        updater->setGameVersion(QStringLiteral("gone"));
        QCOMPARE(updater->introRootPath(), QString());
        QCOMPARE(updater->options.size(), 2);
        delete updater;
    }
};

QTEST_GUILESS_MAIN(TestOptionList)
#include "tst_optionlist.moc"
