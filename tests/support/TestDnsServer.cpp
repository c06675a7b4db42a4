#include "TestDnsServer.h"

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtEndian>

namespace {

constexpr quint16 dnsPort = 53;
constexpr quint16 typeTxt = 16;
constexpr quint16 classIn = 1;
constexpr int headerSize = 12;
constexpr int maxUdpAnswer = 512;
constexpr int bindAttempts = 64;

quint16 readUint16(const QByteArray& bytes, int at)
{
    return qFromBigEndian<quint16>(bytes.constData() + at);
}

void appendUint16(QByteArray& bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xff));
}

void appendUint32(QByteArray& bytes, quint32 value)
{
    appendUint16(bytes, quint16(value >> 16));
    appendUint16(bytes, quint16(value & 0xffff));
}

} // namespace

/// The socket side of the responder; lives in the responder's thread.
class DnsResponderEngine : public QObject
{
public:
    explicit DnsResponderEngine(TestDnsServer* server)
        : server(server)
    {
    }

    bool bind(const QHostAddress& address)
    {
        delete socket;
        socket = new QUdpSocket(this);
        if (!socket->bind(address, dnsPort))
            return false;
        connect(socket, &QUdpSocket::readyRead, this, &DnsResponderEngine::readQueries);
        return true;
    }

private:
    void readQueries()
    {
        while (socket->hasPendingDatagrams()) {
            QByteArray query(int(socket->pendingDatagramSize()), Qt::Uninitialized);
            QHostAddress sender;
            quint16 senderPort = 0;
            const qint64 size = socket->readDatagram(query.data(), query.size(), &sender, &senderPort);
            if (size < 0)
                continue;
            query.truncate(int(size));
            const QByteArray reply = server->answer(query);
            if (!reply.isEmpty())
                socket->writeDatagram(reply, sender, senderPort);
        }
    }

    TestDnsServer* server;
    QUdpSocket* socket = nullptr;
};

TestDnsServer::TestDnsServer()
    : engine(new DnsResponderEngine(this))
{
    engine->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, engine, &QObject::deleteLater);
    thread.start();
}

TestDnsServer::~TestDnsServer()
{
    thread.quit();
    thread.wait();
}

bool TestDnsServer::start()
{
    for (int attempt = 0; attempt < bindAttempts; ++attempt) {
        QRandomGenerator* random = QRandomGenerator::global();
        const quint32 x = random->bounded(256u);
        const quint32 y = random->bounded(256u);
        const quint32 z = random->bounded(2u, 255u);
        if (x == 0 && y == 0)
            continue;
        const QHostAddress candidate((127u << 24) | (x << 16) | (y << 8) | z);
        bool bound = false;
        QMetaObject::invokeMethod(
            engine, [&] { bound = engine->bind(candidate); }, Qt::BlockingQueuedConnection);
        if (bound) {
            QMutexLocker locker(&mutex);
            boundAddress = candidate;
            return true;
        }
    }
    return false;
}

QHostAddress TestDnsServer::address() const
{
    QMutexLocker locker(&mutex);
    return boundAddress;
}

void TestDnsServer::addTxtRecord(const QString& name, const QList<QByteArray>& strings)
{
    QList<QByteArray> cut;
    for (const QByteArray& string : strings)
        cut.append(string.left(255));
    QMutexLocker locker(&mutex);
    records[key(name)].append(cut);
}

void TestDnsServer::setSilent(const QString& name)
{
    QMutexLocker locker(&mutex);
    silentNames.insert(key(name));
}

void TestDnsServer::clearRecords()
{
    QMutexLocker locker(&mutex);
    records.clear();
    silentNames.clear();
}

QStringList TestDnsServer::queriedNames() const
{
    QMutexLocker locker(&mutex);
    return log;
}

void TestDnsServer::clearLog()
{
    QMutexLocker locker(&mutex);
    log.clear();
}

QString TestDnsServer::key(const QString& name)
{
    QString lower = name.toLower();
    if (lower.endsWith(QLatin1Char('.')))
        lower.chop(1);
    return lower;
}

// Builds the answer to one query datagram; empty when nothing is to be sent.
QByteArray TestDnsServer::answer(const QByteArray& query)
{
    if (query.size() < headerSize || readUint16(query, 4) < 1)
        return QByteArray();

    // The first question: a name of plain labels (queries carry no compression), type, class.
    int at = headerSize;
    QStringList labels;
    while (at < query.size()) {
        const int length = quint8(query.at(at));
        if (length == 0 || (length & 0xc0) != 0)
            break;
        if (at + 1 + length > query.size())
            return QByteArray();
        labels.append(QString::fromLatin1(query.mid(at + 1, length)));
        at += 1 + length;
    }
    if (at >= query.size() || query.at(at) != 0 || at + 5 > query.size())
        return QByteArray();
    const int questionEnd = at + 5;
    const quint16 type = readUint16(query, at + 1);
    const QString name = labels.join(QLatin1Char('.'));

    QList<QList<QByteArray>> answers;
    bool known = false;
    {
        QMutexLocker locker(&mutex);
        log.append(name);
        if (silentNames.contains(key(name)))
            return QByteArray();
        const auto found = records.constFind(key(name));
        known = found != records.constEnd();
        if (known && type == typeTxt)
            answers = found.value();
    }

    const quint16 recursionDesired = readUint16(query, 2) & 0x0100;
    QByteArray reply = query.left(2);
    const quint16 rcode = known ? 0 : 3;
    appendUint16(reply, quint16(0x8000 | 0x0400 | recursionDesired | 0x0080 | rcode));
    appendUint16(reply, 1);
    appendUint16(reply, quint16(answers.size()));
    appendUint16(reply, 0);
    appendUint16(reply, 0);
    reply.append(query.mid(headerSize, questionEnd - headerSize));

    int answered = 0;
    for (const QList<QByteArray>& strings : qAsConst(answers)) {
        QByteArray data;
        for (const QByteArray& string : strings) {
            data.append(char(string.size()));
            data.append(string);
        }
        QByteArray record;
        appendUint16(record, 0xc000 | headerSize); // the question's name
        appendUint16(record, typeTxt);
        appendUint16(record, classIn);
        appendUint32(record, 60);
        appendUint16(record, quint16(data.size()));
        record.append(data);
        if (reply.size() + record.size() > maxUdpAnswer) {
            reply[2] = char(reply.at(2) | 0x02); // truncated
            break;
        }
        reply.append(record);
        ++answered;
    }
    reply[6] = char(answered >> 8);
    reply[7] = char(answered & 0xff);
    return reply;
}
