#include "HttpResponseParser.h"

#include <QtTest>

namespace {

const QString notHttp = QStringLiteral("The server's answer is not HTTP");
const QString headTooLong = QStringLiteral("The server's answer has a header of over 64 KiB");

/// What a parser made of an answer fed in some pieces.
struct Outcome
{
    QString result; ///< "complete", "open" (wants more), or the error text
    int status = 0;
    QByteArray fields; ///< "Name: value" lines
    QByteArray body;
    bool keepAlive = false;
    qint64 surplus = 0;
};

/// Parses as far as the bytes appended allow, taking the body in pieces of `piece` bytes.
void drive(HttpResponseParser& parser, QByteArray& body, qint64 piece)
{
    for (;;) {
        if (parser.state() == HttpResponseParser::State::Head) {
            if (!parser.parseHead())
                return;
            continue;
        }
        if (parser.state() != HttpResponseParser::State::Body)
            return;
        const QByteArray taken = parser.takeBody(piece);
        if (taken.isEmpty())
            return;
        body += taken;
    }
}

/// `answer` fed in the pieces that `cuts` (ascending offsets) make; then the connection ends
/// when `closed`.
Outcome parse(const QByteArray& answer, const QList<int>& cuts, bool headRequest, bool closed, qint64 piece)
{
    HttpResponseParser parser(headRequest);
    Outcome outcome;
    int from = 0;
    QList<int> ends = cuts;
    ends.append(answer.size());
    for (const int end : ends) {
        parser.append(answer.mid(from, end - from));
        from = end;
        drive(parser, outcome.body, piece);
    }
    if (closed) {
        parser.endOfInput();
        drive(parser, outcome.body, piece);
    }
    switch (parser.state()) {
    case HttpResponseParser::State::Complete:
        outcome.result = QStringLiteral("complete");
        break;
    case HttpResponseParser::State::Failed:
        outcome.result = parser.errorText();
        break;
    default:
        outcome.result = QStringLiteral("open");
    }
    outcome.status = parser.head().status;
    for (const auto& [name, value] : parser.head().fields)
        outcome.fields += name + ": " + value + '\n';
    outcome.keepAlive = parser.keepAlive();
    outcome.surplus = parser.bufferedBytes();
    return outcome;
}

QByteArray chunked(const QByteArray& chunks)
{
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

} // namespace

class TestHttpParser : public QObject
{
    Q_OBJECT

private slots:
    void answerIsFramed_data();
    void answerIsFramed();
};

void TestHttpParser::answerIsFramed_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("headRequest");
    QTest::addColumn<bool>("closed");    // the connection ends after the answer
    QTest::addColumn<QString>("result"); // "complete", "open" or the error
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<int>("surplus");       // bytes left unparsed; -1: not checked
    QTest::addColumn<QByteArray>("fields"); // checked when given

    const QString complete = QStringLiteral("complete");
    const QString open = QStringLiteral("open");
    const QByteArray any;

    // Framing.
    QTest::newRow("by its length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << false
                                   << false << complete << 200 << QByteArray("hello") << true << 0
                                   << QByteArray("Content-Length: 5\n");
    QTest::newRow("an empty body by its length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false << false << complete << 200
        << QByteArray() << true << 0 << any;
    QTest::newRow("the same length twice")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok") << false << false
        << complete << 200 << QByteArray("ok") << true << 0 << any;
    QTest::newRow("in chunks, with an extension and a trailer")
        << chunked("5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n") << false << false << complete
        << 200 << QByteArray("hello world") << true << 0 << any;
    QTest::newRow("chunk sizes in either case")
        << chunked("a\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n") << false << false << complete << 200
        << QByteArray("01234567890123456789") << true << 0 << any;
    QTest::newRow("until the connection ends") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << false << true
                                               << complete << 200 << QByteArray("hello") << false << 0 << any;
    QTest::newRow("until the end, which has not come")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\nhel") << false << false << open << 200 << QByteArray("hel")
        << false << 0 << any;
    QTest::newRow("head: a length and no body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n") << true << false << complete << 200
        << QByteArray() << true << 0 << any;
    QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << false
                                     << complete << 204 << QByteArray() << true << 0 << any;
    QTest::newRow("304 has no body, whatever its length")
        << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n") << false << false << complete
        << 304 << QByteArray() << true << 0 << any;
    QTest::newRow("chunks before a length, not trusted again") << QByteArray(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n2\r\nok\r\n0\r\n\r\n")
                                                               << false << false << complete << 200
                                                               << QByteArray("ok") << false << 0 << any;
    QTest::newRow("chunks from HTTP/1.0, not trusted again") << QByteArray(
        "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
                                                             << false << false << complete << 200
                                                             << QByteArray("ok") << false << 0 << any;
    QTest::newRow("another coding after chunks: until the end")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n2\r\nok\r\n") << false
        << true << complete << 200 << QByteArray("2\r\nok\r\n") << false << 0 << any;
    QTest::newRow("a 21-digit length with leading zeros")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 000000000000000000002\r\n\r\nok") << false << false
        << complete << 200 << QByteArray("ok") << true << 0 << any;
    QTest::newRow("chunk sizes with leading zeros, blanks and extensions")
        << chunked("0000000000000000002 ;a=b\r\nok\r\n00\r\n\r\n") << false << false << complete << 200
        << QByteArray("ok") << true << 0 << any;
    QTest::newRow("a trailer folded") << chunked("0\r\nX-T: 1\r\n 2\r\n\r\n") << false << false << complete
                                      << 200 << QByteArray() << true << 0 << any;
    QTest::newRow("bytes after the answer stay")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n") << false << false
        << complete << 200 << QByteArray("ok") << true << 17 << any;
    QTest::newRow("a body after a head answer stays")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << true << false << complete << 200
        << QByteArray() << true << 2 << any;

    // The head.
    QTest::newRow("after interim answers")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        << false << false << complete << 200 << QByteArray("ok") << true << 0
        << QByteArray("Content-Length: 2\n");
    QTest::newRow("line feeds alone") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << false
                                      << false << complete << 200 << QByteArray("ok") << true << 0 << any;
    QTest::newRow("an empty line before the status line")
        << QByteArray("\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << false << false << complete
        << 200 << QByteArray("ok") << true << 0 << any;
    QTest::newRow("no reason") << QByteArray("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n") << false << false
                               << complete << 200 << QByteArray() << true << 0 << any;
    QTest::newRow("a CR alone in a field value is a space")
        << QByteArray("HTTP/1.1 200 OK\r\nX-A: a\rb\r\nContent-Length: 0\r\n\r\n") << false << false
        << complete << 200 << QByteArray() << true << 0 << QByteArray("X-A: a b\nContent-Length: 0\n");
    QTest::newRow("repeated and folded fields")
        << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 0\r\nx-a: 2\r\nX-B: one\r\n two\r\n\r\n")
        << false << false << complete << 200 << QByteArray() << true << 0
        << QByteArray("X-A: 1, 2\nContent-Length: 0\nX-B: one two\n");
    QTest::newRow("a field without a colon is passed over")
        << QByteArray("HTTP/1.1 200 OK\r\nnonsense\r\nContent-Length: 0\r\n\r\n") << false << false
        << complete << 200 << QByteArray() << true << 0 << QByteArray("Content-Length: 0\n");
    QTest::newRow("1.1 asking to close")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n") << false << false
        << complete << 200 << QByteArray() << false << 0 << any;
    QTest::newRow("1.0 asking to keep")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n") << false
        << false << complete << 200 << QByteArray() << true << 0 << any;
    QTest::newRow("1.0 by default closes")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n") << false << false << complete << 200
        << QByteArray() << false << 0 << any;

    // Cut short.
    QTest::newRow("no answer before the close")
        << QByteArray() << false << true << open << 0 << QByteArray() << false << 0 << any;
    QTest::newRow("a head cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << false << true << open
                                      << 0 << QByteArray() << false << 10 << any;
    QTest::newRow("shorter than its length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello") << false << true << open << 200
        << QByteArray("hello") << true << 0 << any;
    QTest::newRow("chunks cut off by the close") << chunked("5\r\nhello\r\n3") << false << true << open << 200
                                                 << QByteArray("hello") << true << 1 << any;

    // Refused.
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9\r\n\r\n") << false << false << notHttp << 0
                              << QByteArray() << false << 0 << any;
    for (const QByteArray& statusLine : { QByteArray("HTTP/1.1 2x0 OK"), QByteArray("HTTP/1.> 200 OK"),
             QByteArray("HTTP/1.1 2\0"
                        "0 OK",
                 15),
             QByteArray("HTTP/1.1 +20 OK"), QByteArray("HTTP/1.1 2000 OK"), QByteArray("HTTP/1.1 20 OK"),
             QByteArray("HTTP/2 200 OK") })
        QTest::addRow("status line %s", statusLine.toPercentEncoding(" /.").constData())
            << statusLine + "\r\nContent-Length: 0\r\n\r\n"
            << false << false << notHttp << 0 << QByteArray() << false << -1 << any;
    QTest::newRow("a NUL in a field value")
        << QByteArray("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 0\r\n\r\n", 48) << false << false
        << notHttp << 0 << QByteArray() << false << -1 << any;
    QTest::newRow("a fold right after the status line")
        << QByteArray("HTTP/1.1 200 OK\r\n X-A: 1\r\nContent-Length: 0\r\n\r\n") << false << false << notHttp
        << 200 << QByteArray() << false << 0 << any;
    QTest::newRow("an unasked 101, an answer after it")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nHTTP/1.1 200 "
                      "OK\r\nContent-Length: 2\r\n\r\nok")
        << false << false << notHttp << 0 << QByteArray() << false << -1 << any;
    QTest::newRow("gzip beside a length")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nok") << false
        << false << notHttp << 200 << QByteArray() << true << 2 << any;
    QTest::newRow("a length past 64 bits")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nok") << false << false
        << notHttp << 200 << QByteArray() << true << 2 << any;
    for (const char* size : { "0x2", "+2", " 2", "2x", "-2", "1000000000000000" })
        QTest::addRow("chunk size %s", size) << chunked(QByteArray(size) + "\r\nok\r\n0\r\n\r\n") << false
                                             << false << notHttp << 200 << QByteArray() << true << -1 << any;
    QTest::newRow("a space after chunk data") << chunked("2\r\nok \r\n0\r\n\r\n") << false << false << notHttp
                                              << 200 << QByteArray("ok") << true << -1 << any;
    QTest::newRow("a trailer line of only a form feed")
        << chunked("2\r\nok\r\n0\r\n\f\r\n\r\n") << false << false << notHttp << 200 << QByteArray("ok")
        << true << 2 << any;
    QTest::newRow("a length that is no number")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello") << false << false << notHttp
        << 200 << QByteArray() << true << 5 << any;
    QTest::newRow("two lengths") << QByteArray(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok")
                                 << false << false << notHttp << 200 << QByteArray() << true << 2 << any;
    QTest::newRow("a chunk size that is no number")
        << chunked("zz\r\nhello\r\n") << false << false << notHttp << 200 << QByteArray() << true << 7 << any;
    QTest::newRow("chunk data longer than its size")
        << chunked("2\r\nokay\r\n0\r\n\r\n") << false << false << notHttp << 200 << QByteArray("ok") << true
        << -1 << any;
    QTest::newRow("a chunk size line over its bound")
        << chunked(QByteArray(HttpResponseParser::MaxChunkSizeLineBytes + 1, '0')) << false << false
        << notHttp << 200 << QByteArray() << true << HttpResponseParser::MaxChunkSizeLineBytes + 1 << any;
    QTest::newRow("a head over its bound, unended")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Filler: ") + QByteArray(HttpResponseParser::MaxHeadBytes, 'a')
        << false << false << headTooLong << 0 << QByteArray() << false << -1 << any;
    QByteArray manyLines = "HTTP/1.1 200 OK\r\n";
    while (manyLines.size() <= HttpResponseParser::MaxHeadBytes)
        manyLines += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    QTest::newRow("a head over its bound in many lines")
        << manyLines + "\r\n"
        << false << false << headTooLong << 0 << QByteArray() << false << -1 << any;
    QByteArray longTrailer = chunked("0\r\n");
    while (longTrailer.size() <= 2 * HttpResponseParser::MaxHeadBytes)
        longTrailer += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    QTest::newRow("a trailer over its bound")
        << longTrailer + "\r\n"
        << false << false << notHttp << 200 << QByteArray() << true << -1 << any;
}

void TestHttpParser::answerIsFramed()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, headRequest);
    QFETCH(bool, closed);
    QFETCH(QString, result);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, keepAlive);
    QFETCH(int, surplus);
    QFETCH(QByteArray, fields);

    // Whole, with the body taken at once and byte by byte; then cut in two at every byte
    // (at every few hundred in the longest answers), and in single bytes.
    struct Feeding
    {
        QString name;
        QList<int> cuts;
        qint64 piece;
    };
    QList<Feeding> feedings { { QStringLiteral("whole"), {}, 1 << 30 },
        { QStringLiteral("whole, taken bytewise"), {}, 1 } };
    const int step = answer.size() > 4096 ? answer.size() / 300 : 1;
    for (int cut = 1; cut < answer.size(); cut += step)
        feedings.append({ QStringLiteral("cut at %1").arg(cut), { cut }, 1 << 30 });
    if (answer.size() <= 4096) {
        QList<int> everyByte;
        for (int cut = 1; cut < answer.size(); ++cut)
            everyByte.append(cut);
        feedings.append({ QStringLiteral("bytewise"), everyByte, 3 });
    }

    for (const Feeding& feeding : feedings) {
        const Outcome outcome = parse(answer, feeding.cuts, headRequest, closed, feeding.piece);
        const QByteArray where = feeding.name.toUtf8();
        QVERIFY2(outcome.result == result, QByteArray(where + ": " + outcome.result.toUtf8()).constData());
        QVERIFY2(outcome.status == status,
            QByteArray(where + ": status " + QByteArray::number(outcome.status)).constData());
        QVERIFY2(outcome.body == body, QByteArray(where + ": body " + outcome.body.left(100)).constData());
        if (result == QLatin1String("complete") || result == QLatin1String("open"))
            QVERIFY2(outcome.keepAlive == keepAlive, where.constData());
        if (surplus >= 0)
            QVERIFY2(outcome.surplus == surplus,
                QByteArray(where + ": surplus " + QByteArray::number(outcome.surplus)).constData());
        if (!fields.isEmpty())
            QVERIFY2(outcome.fields == fields, QByteArray(where + ": " + outcome.fields).constData());
    }
}

QTEST_GUILESS_MAIN(TestHttpParser)
#include "tst_httpparser.moc"
