#include "LauncherNetworkManager.h"
#include "Mirrors.h"
#include "TestDnsServer.h"
#include "TestHttpServer.h"
#include "Updater.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

namespace {

using Records = QList<QList<QByteArray>>;

QByteArray mirrorRecord(const QByteArray& text)
{
    return "um=" + text.toBase64();
}

const QByteArray optionList = "<updater><options name=\"v1\">"
                              "<option name=\"INTRO_ROOT_PATH\">http://intro/</option>"
                              "<option name=\"PATCH_ROOT_PATH\">http://patch/</option>"
                              "</options></updater>";

} // namespace

class TestMirrors : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir gameFolder;
    QString previousDir;
    TestDnsServer dns;
    LauncherNetworkManager manager;

private slots:
    void initTestCase()
    {
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(gameFolder.path()));
        QVERIFY(dns.start());
        mirrorResolver = dns.address();
    }

    void cleanupTestCase() { QDir::setCurrent(previousDir); }

    void init()
    {
        dns.clearRecords();
        dns.clearLog();
        mirrorList.clear();
    }

    void recordsGiveMirrors_data()
    {
        QTest::addColumn<Records>("records");
        QTest::addColumn<QStringList>("mirrors");

        const QStringList ab = { QStringLiteral("http://a.test"), QStringLiteral("http://b.test") };
        const QByteArray abText = "http://a.test;http://b.test";
        QByteArray scattered = mirrorRecord(abText);
        scattered.insert(10, "\r\n").insert(5, " =*-_").append("==\n");

        QTest::newRow("two urls") << Records { { mirrorRecord(abText) } } << ab;
        QTest::newRow("capital tag") << Records { { "UM=" + abText.toBase64() } } << QStringList();
        QTest::newRow("leading space") << Records { { " " + mirrorRecord(abText) } } << QStringList();
        QTest::newRow("tag in second string") << Records { { "v=x", mirrorRecord(abText) } } << QStringList();
        QTest::newRow("record without strings") << Records { {} } << QStringList();
        QTest::newRow("later strings ignored")
            << Records { { mirrorRecord(abText), mirrorRecord("http://c.test") } } << ab;
        QTest::newRow("empty items") << Records { { mirrorRecord(";;http://a.test;;http://b.test;") } } << ab;
        QTest::newRow("nul ends the text")
            << Records { { mirrorRecord(QByteArray("http://a.test;http://b.test\0;http://c.test", 42)) } }
            << ab;
        QTest::newRow("outside the alphabet skipped") << Records { { scattered } } << ab;
        QTest::newRow("records in order")
            << Records { { mirrorRecord("http://b.test") }, { "x" },
                   { mirrorRecord("http://a.test;http://b.test") } }
            << QStringList { QStringLiteral("http://b.test"), QStringLiteral("http://a.test"),
                   QStringLiteral("http://b.test") };
        QTest::newRow("items kept untrimmed") << Records { { mirrorRecord(" http://a.test/x y ") } }
                                              << QStringList { QStringLiteral(" http://a.test/x y ") };
        QTest::newRow("utf-8 text") << Records { { mirrorRecord("http://\xd0\xb7.test") } }
                                    << QStringList { QString::fromUtf8("http://\xd0\xb7.test") };

        // Hostile answers: they may give odd items, but nothing breaks.
        // "um=" and 252 Base64 characters: the longest string a record can carry.
        const QByteArray longX = "http://x.test/" + QByteArray(86, 'x');
        const QByteArray longY = "http://y.test/" + QByteArray(74, 'y');
        QTest::newRow("255-byte string")
            << Records { { mirrorRecord(longX + ';' + longY) } }
            << QStringList { QString::fromLatin1(longX), QString::fromLatin1(longY) };
        QTest::newRow("binary payload") << Records { { mirrorRecord("\xff\xfe\x01;\x80") } } << QStringList();
        // Only http and https addresses are mirrors; other items are dropped like empty ones.
        QTest::newRow("addresses other than http dropped")
            << Records { { mirrorRecord("file:///etc;http://a.test;ftp://b.test;HTTPS://c.test;javascript:x;"
                                        "/local/folder;C:\\game;http://;a.test") } }
            << QStringList { QStringLiteral("http://a.test"), QStringLiteral("HTTPS://c.test") };
        QTest::newRow("tag only") << Records { { "um=" } } << QStringList();
    }

    void recordsGiveMirrors()
    {
        QFETCH(Records, records);
        const QString host = QStringLiteral("mirrors.kestrune.test");
        for (const QList<QByteArray>& record : records)
            dns.addTxtRecord(host, record);
        Updater updater(&manager, QString(), nullptr);
        mirrorList = QStringList { QStringLiteral("kept") };
        updater.lookupMirrors(host);
        QFETCH(QStringList, mirrors);
        QCOMPARE(mirrorList, QStringList { QStringLiteral("kept") } + mirrors);
    }

    void unknownHostAddsNothing()
    {
        Updater updater(&manager, QString(), nullptr);
        updater.lookupMirrors(QStringLiteral("nowhere.kestrune.test"));
        QVERIFY(mirrorList.isEmpty());
        QCOMPARE(dns.queriedNames(), QStringList { QStringLiteral("nowhere.kestrune.test") });
    }

    void firstHostWithMirrorsEndsDiscovery()
    {
        TestHttpServer mirror;
        QVERIFY(mirror.start());
        mirror.setRoute("/option.xml", TestHttpResponse::ok(optionList, "text/xml"));

        // Two of the four hosts publish mirrors; whichever comes first in the shuffled
        // order ends the discovery.
        mirrorHosts = QStringList { QStringLiteral("h1.kestrune.test"), QStringLiteral("h2.kestrune.test"),
            QStringLiteral("h3.kestrune.test"), QStringLiteral("h4.kestrune.test") };
        dns.addTxtRecord(QStringLiteral("h2.kestrune.test"), { mirrorRecord(mirror.baseUrl().toUtf8()) });
        dns.addTxtRecord(QStringLiteral("h4.kestrune.test"), { mirrorRecord(mirror.baseUrl().toUtf8()) });
        dns.addTxtRecord(QStringLiteral("h1.kestrune.test"), { "no mirrors here" });

        Updater updater(&manager, QString(), nullptr);
        int parsed = 0;
        connect(&updater, &Updater::optionsParsed, this, [&parsed] { ++parsed; });
        updater.loadOptions();

        const QStringList asked = dns.queriedNames();
        QVERIFY(!asked.isEmpty());
        const int answering = qMin(mirrorHosts.indexOf(QStringLiteral("h2.kestrune.test")),
            mirrorHosts.indexOf(QStringLiteral("h4.kestrune.test")));
        QCOMPARE(asked, mirrorHosts.mid(0, answering + 1));
        QCOMPARE(mirrorList, QStringList { mirror.baseUrl() });
        QCOMPARE(parsed, 1);
        QCOMPARE(updater.options.keys(), QStringList { QStringLiteral("v1") });
        QCOMPARE(mirror.requestedPaths(), QList<QByteArray> { "/option.xml" });
    }

    void noHostWithMirrorsEndsSilently()
    {
        TestHttpServer mirror;
        QVERIFY(mirror.start());
        // One host never answers: its lookup ends with the resolver's own time-out.
        mirrorHosts = QStringList { QStringLiteral("n1.kestrune.test"), QStringLiteral("n2.kestrune.test"),
            QStringLiteral("n3.kestrune.test"), QStringLiteral("n4.kestrune.test") };
        dns.addTxtRecord(QStringLiteral("n1.kestrune.test"), { "um=" });
        dns.addTxtRecord(
            QStringLiteral("n2.kestrune.test"), { "UM=" + mirror.baseUrl().toUtf8().toBase64() });
        dns.setSilent(QStringLiteral("n3.kestrune.test"));

        Updater updater(&manager, QString(), nullptr);
        QSignalSpy status(&updater, &Updater::statusChanged);
        QSignalSpy errors(&updater, &Updater::errorOccurred);
        QSignalSpy failed(&updater, &Updater::optionsParseFailed);
        int parsed = 0;
        connect(&updater, &Updater::optionsParsed, this, [&parsed] { ++parsed; });
        updater.loadOptions();

        QStringList asked = dns.queriedNames();
        asked.removeDuplicates(); // the resolver repeats an unanswered query
        QCOMPARE(asked, mirrorHosts);
        QVERIFY(mirrorList.isEmpty());
        QCOMPARE(status.count() + errors.count() + failed.count() + parsed, 0);
        QVERIFY(mirror.requests().isEmpty());
    }

    void shufflesWithinOneSecondAgree()
    {
        const QStringList digits = { QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
            QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5") };
        const QStringList letters = { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
            QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f") };
        for (int attempt = 0; attempt < 5; ++attempt) {
            QStringList first = digits;
            QStringList second = letters;
            const std::time_t before = std::time(nullptr);
            shuffleList(first);
            shuffleList(second);
            if (std::time(nullptr) != before)
                continue;
            QStringList sorted = first;
            sorted.sort();
            QCOMPARE(sorted, digits);
            for (int i = 0; i < first.size(); ++i)
                QCOMPARE(second.at(i), letters.at(first.at(i).toInt()));
            return;
        }
        QFAIL("no two shuffles fell within one second");
    }

    void shufflesInOtherSecondsDiffer()
    {
        // Twenty entries: a real shuffle returns the list unchanged once in 20! draws.
        QStringList entries;
        for (int i = 0; i < 20; ++i)
            entries.append(QString::number(i));
        QStringList first = entries;
        shuffleList(first);
        QStringList sorted = first;
        std::sort(sorted.begin(), sorted.end(),
            [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        QCOMPARE(sorted, entries);
        QVERIFY(first != entries);

        // A new second seeds a new order.
        const std::time_t before = std::time(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(std::time(nullptr) != before, 2000);
        QStringList second = entries;
        shuffleList(second);
        QVERIFY(second != entries);
        QVERIFY(second != first);
    }

    void shuffleHandlesShortLists()
    {
        QStringList empty;
        shuffleList(empty);
        QVERIFY(empty.isEmpty());
        QStringList one = { QStringLiteral("only") };
        shuffleList(one);
        QCOMPARE(one, QStringList { QStringLiteral("only") });
    }
};

QTEST_GUILESS_MAIN(TestMirrors)
#include "tst_mirrors.moc"
