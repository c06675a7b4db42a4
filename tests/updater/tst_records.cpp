#include "MetaTypes.h"
#include "OptionsStruct.h"
#include "PatchEntry.h"
#include "PatchEntryMaker.h"
#include "Updater.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

// Receives an update start in another thread, the way the worker does.
class ThreadReceiver : public QObject
{
    Q_OBJECT
public:
    QList<PatchEntry> received;
    Updater::CheckMode mode = Updater::QuickCheck;
    QThread* ranIn = nullptr;

public slots:
    void take(QList<PatchEntry> list, Updater::CheckMode checkMode)
    {
        received = list;
        mode = checkMode;
        ranIn = QThread::currentThread();
        emit taken();
    }

signals:
    void taken();
};

class ThreadSender : public QObject
{
    Q_OBJECT
signals:
    void operate(QList<PatchEntry> list, Updater::CheckMode checkMode);
};

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerMetaTypes(); }

    void defaultsAreEmpty()
    {
        const OptionsStruct option;
        QCOMPARE(option.index, 0);
        QVERIFY(option.name.isEmpty() && option.patchRoot.isEmpty() && option.introRoot.isEmpty());

        const PatchEntry patch;
        QCOMPARE(patch.type, int(PatchEntry::StandardEntry));
        QVERIFY(patch.crc.isEmpty() && patch.path.isEmpty() && patch.reservedText.isEmpty());
        QCOMPARE(patch.reservedFlag, false);
        QCOMPARE(patch.reservedNumber, qint64(0));
        QVERIFY(patch.reservedTime.isNull());
    }

    void registrationByNameIsStable()
    {
        const char* names[] = { "OptionsStruct", "PatchEntry", "QList<PatchEntry>", "Updater::CheckMode" };
        QList<int> first;
        for (const char* name : names) {
            first << QMetaType::type(name);
            QVERIFY2(first.last() != QMetaType::UnknownType, name);
        }
        QCOMPARE(first.at(0), qMetaTypeId<OptionsStruct>());
        QCOMPARE(first.at(1), qMetaTypeId<PatchEntry>());
        QCOMPARE(first.at(2), qMetaTypeId<QList<PatchEntry>>());

        registerMetaTypes();
        for (int i = 0; i < 4; ++i)
            QCOMPARE(QMetaType::type(names[i]), first.at(i));
        QVERIFY(QMetaType::typeFlags(first.at(3)) & QMetaType::IsEnumeration);
    }

    void patchListIteratesAsVariantSequence()
    {
        const QList<PatchEntry> list = { patchEntry(0, QStringLiteral("1"), QStringLiteral("a")),
            patchEntry(2, QString(), QStringLiteral("b")) };
        const QVariant variant = QVariant::fromValue(list);
        QVERIFY(variant.canConvert<QVariantList>());
        QCOMPARE(variant.value<QSequentialIterable>().size(), 2);
    }

    void copyOutlivesClearAndRefill()
    {
        QList<PatchEntry> owner = { patchEntry(0, QStringLiteral("a1"), QStringLiteral("x")),
            patchEntry(1, QStringLiteral("b2"), QStringLiteral("y")) };
        const QList<PatchEntry> copy = owner;
        owner.clear();
        owner.append(patchEntry(2, QString(), QStringLiteral("z")));
        QCOMPARE(copy.size(), 2);
        QCOMPARE(copy.at(0).path, QStringLiteral("x"));
        QCOMPARE(copy.at(1).crc, QStringLiteral("b2"));
    }

    void queuedSignalCarriesListAndModeAcrossThreads()
    {
        QThread thread;
        auto* receiver = new ThreadReceiver;
        receiver->moveToThread(&thread);
        connect(&thread, &QThread::finished, receiver, &QObject::deleteLater);
        ThreadSender sender;
        connect(&sender, &ThreadSender::operate, receiver, &ThreadReceiver::take);
        // The relay lives in this thread, so the stop of the wait is queued and cannot be missed.
        QEventLoop loop;
        connect(receiver, &ThreadReceiver::taken, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
        thread.start();

        QList<PatchEntry> list;
        for (int i = 0; i < 1000; ++i)
            list.append(patchEntry(i % 3, QString::number(i, 16), QStringLiteral("system\\f%1.dat").arg(i)));
        emit sender.operate(list, Updater::FullCheck);
        list.clear(); // the event holds its own copy

        QCOMPARE(loop.exec(), 0);
        QCOMPARE(receiver->ranIn, &thread);
        QCOMPARE(receiver->mode, Updater::FullCheck);
        QCOMPARE(receiver->received.size(), 1000);
        for (int i = 0; i < 1000; ++i) {
            const PatchEntry& e = receiver->received.at(i);
            QCOMPARE(e.type, i % 3);
            QCOMPARE(e.crc, QString::number(i, 16));
            QCOMPARE(e.path, QStringLiteral("system\\f%1.dat").arg(i));
        }
        thread.quit();
        QVERIFY(thread.wait(5000));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
