// The runners for nginx and dnsmasq: what the end-to-end tests rely on from them.
#include "DnsmasqServer.h"
#include "NginxServer.h"

#include <QDnsLookup>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int waitMs = 10000;

QNetworkReply* finishedReply(QNetworkAccessManager& network, const QByteArray& verb, const QUrl& url,
    const QByteArray& range = QByteArray())
{
    QNetworkRequest request(url);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = verb == "HEAD" ? network.head(request) : network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(waitMs);
    return reply;
}

} // namespace

class TestRealServers : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QByteArray m_content;

private slots:
    void initTestCase()
    {
        for (int i = 0; i < 1000; ++i)
            m_content += QByteArray::number(i) + ' ';
        QFile file(m_root.filePath(QStringLiteral("pack.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(m_content), qint64(m_content.size()));
    }

    void nginxHonoursHeadAndRangeAndLogsTheRange()
    {
        NginxServer nginx;
        QVERIFY2(nginx.start(m_root.path()), qPrintable(nginx.errorText()));
        const QUrl url(nginx.baseUrl() + QStringLiteral("/pack.bin"));
        QNetworkAccessManager network;

        QScopedPointer<QNetworkReply> head(finishedReply(network, "HEAD", url));
        QCOMPARE(head->error(), QNetworkReply::NoError);
        QVERIFY(head->hasRawHeader("Accept-Ranges"));
        QCOMPARE(head->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(m_content.size()));

        QScopedPointer<QNetworkReply> rest(finishedReply(network, "GET", url, "bytes=100-"));
        QCOMPARE(rest->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
        QCOMPARE(rest->readAll(), m_content.mid(100));

        QScopedPointer<QNetworkReply> missing(
            finishedReply(network, "GET", QUrl(nginx.baseUrl() + QStringLiteral("/none"))));
        QCOMPARE(missing->error(), QNetworkReply::ContentNotFoundError);

        // nginx logs a request once it has sent the answer, so the last line may come a moment
        // after the client has read it.
        QTRY_COMPARE_WITH_TIMEOUT(nginx.accessLog().size(), 3, 5000);
        const QList<NginxLogEntry> log = nginx.accessLog();
        QCOMPARE(log.at(0).method, QStringLiteral("HEAD"));
        QCOMPARE(log.at(0).range, QString());
        QCOMPARE(log.at(1).uri, QStringLiteral("/pack.bin"));
        QCOMPARE(log.at(1).range, QStringLiteral("bytes=100-"));
        QCOMPARE(log.at(1).status, 206);
        QCOMPARE(log.at(1).bytesSent, qint64(m_content.size() - 100));
        QCOMPARE(log.at(2).status, 404);

        nginx.clearAccessLog();
        QVERIFY(nginx.accessLog().isEmpty());
        nginx.stop();
        QVERIFY(!nginx.isRunning());
    }

    void nginxWithoutRangesSendsTheWholeFile()
    {
        NginxServer nginx;
        nginx.setRangesEnabled(false);
        QVERIFY2(nginx.start(m_root.path()), qPrintable(nginx.errorText()));
        QNetworkAccessManager network;
        const QUrl url(nginx.baseUrl() + QStringLiteral("/pack.bin"));
        QScopedPointer<QNetworkReply> head(finishedReply(network, "HEAD", url));
        QVERIFY(!head->hasRawHeader("Accept-Ranges"));
        QScopedPointer<QNetworkReply> whole(finishedReply(network, "GET", url, "bytes=100-"));
        QCOMPARE(whole->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(whole->readAll(), m_content);
    }

    void twoNginxRunAtOnce()
    {
        NginxServer first;
        NginxServer second;
        QVERIFY2(first.start(m_root.path()), qPrintable(first.errorText()));
        QVERIFY2(second.start(m_root.path()), qPrintable(second.errorText()));
        QVERIFY(first.port() != second.port());
    }

    void dnsmasqAnswersItsTxtRecords()
    {
        DnsmasqServer dns;
        dns.addMirrorRecord(
            QStringLiteral("m1.kestrune.test"), { QStringLiteral("http://a/"), QStringLiteral("http://b") });
        dns.addTxtRecord(
            QStringLiteral("m1.kestrune.test"), { "plain, with \"quotes\" \\ and comma", "second" });
        QVERIFY2(dns.start(), qPrintable(dns.errorText()));
        QVERIFY(dns.address().startsWith(QLatin1String("127.")));

        QDnsLookup lookup(QDnsLookup::TXT, QStringLiteral("m1.kestrune.test"), QHostAddress(dns.address()));
        QSignalSpy finished(&lookup, &QDnsLookup::finished);
        lookup.lookup();
        QVERIFY(finished.wait(waitMs));
        QCOMPARE(lookup.error(), QDnsLookup::NoError);
        QList<QList<QByteArray>> records;
        for (const QDnsTextRecord& record : lookup.textRecords())
            records.append(record.values());
        QVERIFY(records.contains(QList<QByteArray> { "um=" + QByteArray("http://a/;http://b").toBase64() }));
        QVERIFY(records.contains(QList<QByteArray> { "plain, with \"quotes\" \\ and comma", "second" }));

        QDnsLookup unknown(
            QDnsLookup::TXT, QStringLiteral("other.kestrune.test"), QHostAddress(dns.address()));
        QSignalSpy unknownFinished(&unknown, &QDnsLookup::finished);
        unknown.lookup();
        QVERIFY(unknownFinished.wait(waitMs));
        QVERIFY(unknown.error() != QDnsLookup::NoError || unknown.textRecords().isEmpty());

        // The system resolver asks again after a refusal, so a name may be logged twice.
        QStringList asked = dns.queriedNames();
        asked.removeDuplicates();
        QCOMPARE(asked,
            (QStringList { QStringLiteral("m1.kestrune.test"), QStringLiteral("other.kestrune.test") }));
    }

    void dnsmasqOnAnAddressTakenRefusesToStart()
    {
        DnsmasqServer first;
        QVERIFY2(first.start(), qPrintable(first.errorText()));
        DnsmasqServer second;
        QVERIFY(!second.start(first.address(), 3000));
        DnsmasqServer third;
        QVERIFY2(third.start(), qPrintable(third.errorText()));
        QVERIFY(third.address() != first.address());
    }
};

QTEST_GUILESS_MAIN(TestRealServers)
#include "tst_realservers.moc"
