#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

class DnsResponderEngine;

/// A DNS responder for TXT queries, over UDP on port 53 of a random loopback address
/// (127.x.y.z, never 127.0.0.1), running in a thread of its own. It works while the test's
/// thread spins local event loops, and for lookups made from any thread.
///
/// Point a lookup at it with `QDnsLookup::setNameserver(server.address())` (or set the
/// updater's resolver global to `server.address()`).
///
/// Answers:
/// - a name with TXT records: every record added with `addTxtRecord`, in the order added,
///   each with its character-strings in the order given (NOERROR);
/// - a known name asked for another type: NOERROR without answers;
/// - a name marked with `setSilent`: no answer at all (the resolver times out on its own,
///   which takes the system resolver about ten seconds);
/// - any other name: NXDOMAIN.
/// Names compare without letter case and without a final '.'.
///
/// Keep an answer under 512 bytes (about one 255-byte string per record and two such
/// records): a longer one is sent truncated (TC set) and the resolver would retry over TCP,
/// which this responder does not serve.
///
/// Every method is thread-safe.
class TestDnsServer
{
public:
    TestDnsServer();
    ~TestDnsServer();
    TestDnsServer(const TestDnsServer&) = delete;
    TestDnsServer& operator=(const TestDnsServer&) = delete;

    /// Binds port 53 on a random 127.x.y.z address, trying other addresses when one is taken
    /// (other test runs bind there too). False when no address could be bound.
    bool start();
    /// The address to give the resolver; null before a successful `start`.
    QHostAddress address() const;

    /// Adds one TXT record under `name`; each entry of `strings` is one character-string of at
    /// most 255 bytes (longer ones are cut to 255). An empty list adds a record without strings.
    void addTxtRecord(const QString& name, const QList<QByteArray>& strings);
    /// `name` gets no answer at all, whatever records it has.
    void setSilent(const QString& name);
    /// Forgets every record and every silent name.
    void clearRecords();

    /// The names asked so far, in the order the queries arrived (as written in the query; a
    /// resolver's retry of an unanswered query shows up again).
    QStringList queriedNames() const;
    void clearLog();

private:
    friend class DnsResponderEngine;

    static QString key(const QString& name);
    QByteArray answer(const QByteArray& query);

    mutable QMutex mutex;
    QMap<QString, QList<QList<QByteArray>>> records;
    QSet<QString> silentNames;
    QStringList log;
    QHostAddress boundAddress;
    QThread thread;
    DnsResponderEngine* engine = nullptr;
};
