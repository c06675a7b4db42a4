#include "FlowFixture.h"
#include "MainWindow.h"
#include "Mirrors.h"
#include "SelectGameDialog.h"
#include "UpdateService.h"
#include "Updater.h"
#include "VersionBuilder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString operator""_q(const char* text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

const int networkTimeoutMs = 20000;

/// Settings for a launcher whose saved version is `version`.
QMap<QString, QVariant> launcherSettings(const QString& version, bool autoUpdate)
{
    return { { QStringLiteral("GameVersion"), version }, { QStringLiteral("AutoUpdate"), autoUpdate ? 1 : 0 },
        { QStringLiteral("AutoRun"), 0 }, { QStringLiteral("Language"), QStringLiteral("EN") } };
}

bool readyToUpdate(const FlowFixture& flow)
{
    return flow.button("pbUpdate")->isEnabled() && !flow.button("pbStart")->isEnabled()
        && !flow.button("pbCancel")->isEnabled();
}

/// `size` bytes of seeded noise: a pack of them is as large as the bytes themselves.
QByteArray incompressibleBytes(int size)
{
    QRandomGenerator noise(1);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(noise.bounded(256));
    return bytes;
}

bool readyToStart(const FlowFixture& flow)
{
    return flow.button("pbStart")->isEnabled() && flow.button("pbUpdate")->isEnabled();
}

} // namespace

/// The main window's road from the option list through an update to the game start.
class TestFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void versionsFollowTheirIndex_data();
    void versionsFollowTheirIndex();
    void savedVersionGoneOpensFirstLaunch();
    void failedPatchListShowsTheError_data();
    void failedPatchListShowsTheError();
    void noMirrorFoundIsShown();
    void readyToStartState();
    void cancelWhileWaitingForTheListAbandonsTheUpdate();
    void closeDuringAnUpdateStopsIt();

private:
    /// Version `name` with one file of `content` at "system/a.dat".
    bool publishOneFileVersion(const QString& name, const QByteArray& content);

    UpdateService service;
    QTemporaryDir sources;
};

void TestFlow::initTestCase()
{
    QVERIFY(sources.isValid());
    QVERIFY(service.start());
    service.useInThisProcess();
}

bool TestFlow::publishOneFileVersion(const QString& name, const QByteArray& content)
{
    const QString folder = sources.path() + QLatin1Char('/') + name;
    if (!QDir().mkpath(folder + QStringLiteral("/system")))
        return false;
    QFile file(folder + QStringLiteral("/system/a.dat"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return service.publishVersion(name, folder);
}

void TestFlow::versionsFollowTheirIndex_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("shown");

    // Index 0 for Z, 1 for Y, 2 for X: inserted in name order at their index.
    QTest::newRow("index against name order")
        << QStringList { "Z"_q, "Y"_q, "X"_q } << "Y"_q << QStringList { "Z"_q, "X"_q, "Y"_q };
    QTest::newRow("index in name order")
        << QStringList { "A"_q, "B"_q, "C"_q } << "C"_q << QStringList { "A"_q, "B"_q, "C"_q };
    QTest::newRow("one version") << QStringList { "Main"_q } << "Main"_q << QStringList { "Main"_q };
}

void TestFlow::versionsFollowTheirIndex()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, saved);
    QFETCH(QStringList, shown);

    service.publishOptions(listed);
    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(saved, false)));

    QTRY_VERIFY_WITH_TIMEOUT(readyToUpdate(flow), networkTimeoutMs);
    QCOMPARE(flow.versions(), shown);
    QCOMPARE(flow.versionList()->currentText(), saved);
    QCOMPARE(flow.status(), QStringLiteral("Ready to update game files!"));
}

void TestFlow::savedVersionGoneOpensFirstLaunch()
{
    service.publishOptions({ QStringLiteral("B"), QStringLiteral("A") });
    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(QStringLiteral("Gone"), false)));

    // The window's list as it stands when the dialog opens; then the player leaves.
    QStringList listedWhileAsked;
    int currentWhileAsked = 0;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, &watcher, [&] {
        auto* dialog = qobject_cast<SelectGameDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        listedWhileAsked = flow.versions();
        currentWhileAsked = flow.versionList()->currentIndex();
        watcher.stop();
        dialog->reject();
    });
    watcher.start(20);

    QTRY_VERIFY_WITH_TIMEOUT(!watcher.isActive(), networkTimeoutMs);
    QCOMPARE(listedWhileAsked, (QStringList { QStringLiteral("B"), QStringLiteral("A") }));
    QCOMPARE(currentWhileAsked, -1);
    QTRY_VERIFY_WITH_TIMEOUT(!flow.window()->isVisible(), networkTimeoutMs);
}

void TestFlow::failedPatchListShowsTheError_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("error");

    QTest::newRow("not found") << 404 << ""_q;
    QTest::newRow("empty list") << 200 << "Update info is empty!"_q;
}

void TestFlow::failedPatchListShowsTheError()
{
    QFETCH(int, httpStatus);
    QFETCH(QString, error);

    const QString version = QStringLiteral("Broken%1").arg(httpStatus);
    service.publishOptions({ version });
    if (httpStatus == 200)
        service.publishPatchList(version, QByteArray());
    else
        service.setPatchListRoute(version, TestHttpResponse::htmlError(httpStatus));
    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(version, true)));

    const QString prefix = QStringLiteral("Update info downloading... Error (");
    QTRY_VERIFY_WITH_TIMEOUT(flow.status().startsWith(prefix), networkTimeoutMs);
    QVERIFY(flow.status().endsWith(QLatin1Char(')')));
    if (!error.isEmpty())
        QCOMPARE(flow.status(), QString(prefix + error + QLatin1Char(')')));
    QTRY_VERIFY_WITH_TIMEOUT(readyToUpdate(flow), networkTimeoutMs);
}

void TestFlow::noMirrorFoundIsShown()
{
    service.publishOptions({ QStringLiteral("Live") });
    service.http.clearRequests();
    mirrorHosts = QStringList { QStringLiteral("nobody.flow.test") };
    const auto restoreHosts = qScopeGuard([this] { service.useInThisProcess(); });
    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(QStringLiteral("Live"), true)));
    QTRY_VERIFY_WITH_TIMEOUT(
        flow.status().endsWith(QStringLiteral("Error (All update mirrors are down!)")), networkTimeoutMs);
    QVERIFY(service.http.requestedPaths().isEmpty());
}

void TestFlow::readyToStartState()
{
    const QByteArray content = "game data";
    QVERIFY(publishOneFileVersion(QStringLiteral("Live"), content));
    service.publishOptions({ QStringLiteral("Live"), QStringLiteral("Other") });
    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(QStringLiteral("Live"), true)));
    QVERIFY(flow.writeGameFile(QStringLiteral("system/a.dat"), content));

    // Nothing to download: the run finishes and offers the start.
    QTRY_VERIFY_WITH_TIMEOUT(readyToStart(flow), networkTimeoutMs);

    // Choosing another version keeps the start button and saves the choice.
    flow.versionList()->setFocus();
    QTest::keyClick(flow.versionList(), Qt::Key_Down);
    QCOMPARE(flow.versionList()->currentText(), QStringLiteral("Other"));
    QCOMPARE(flow.updater()->gameVersion(), QStringLiteral("Other"));
    QVERIFY(readyToStart(flow));

    // No game client beside this test's executable: the error stays on the status line and
    // the start can be tried again.
    QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/system/vorta.exe")));
    QTest::mouseClick(flow.button("pbStart"), Qt::LeftButton);
    QVERIFY2(flow.status().startsWith(QStringLiteral("Starting game... Error (")), qPrintable(flow.status()));
    QVERIFY(flow.status().endsWith(QLatin1Char(')')));
    QVERIFY(flow.window()->isVisible());
    QVERIFY(readyToStart(flow));

    // Changing the check mode withdraws the start until another update has finished.
    QCOMPARE(flow.updater()->checkMode, Updater::QuickCheck);
    QTest::mouseClick(flow.checkModeBox(), Qt::LeftButton);
    QVERIFY(flow.checkModeBox()->isChecked());
    QCOMPARE(flow.updater()->checkMode, Updater::FullCheck);
    QVERIFY(readyToUpdate(flow));
}

void TestFlow::cancelWhileWaitingForTheListAbandonsTheUpdate()
{
    QVERIFY(publishOneFileVersion(QStringLiteral("Slow"), "fresh file"));
    service.publishOptions({ QStringLiteral("Slow") });
    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(QStringLiteral("Slow"), false)));
    QTRY_VERIFY_WITH_TIMEOUT(readyToUpdate(flow), networkTimeoutMs);

    // The list stalls; cancel is pressed while the window waits for it and ends the wait at
    // once, long before the inactivity bound.
    TestHttpResponse slowList = TestHttpResponse::ok(service.builtPatchList(QStringLiteral("Slow")));
    slowList.stallAfter = 4;
    const QList<QByteArray> listPaths = service.patchListPaths(QStringLiteral("Slow"));
    const auto listRequests = [&] {
        QList<int> positions;
        const QList<QByteArray> paths = service.http.requestedPaths();
        for (int i = 0; i < paths.size(); ++i) {
            if (listPaths.contains(paths.at(i)))
                positions << i;
        }
        return positions;
    };
    service.setPatchListRoute(QStringLiteral("Slow"), slowList);
    service.http.clearRequests();

    QTimer::singleShot(0, flow.button("pbUpdate"), [&flow] { flow.button("pbUpdate")->click(); });
    QTimer::singleShot(300, flow.button("pbCancel"), [&flow] { flow.button("pbCancel")->click(); });
    QTRY_VERIFY_WITH_TIMEOUT(!listRequests().isEmpty(), networkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(readyToUpdate(flow), 5000);
    QCOMPARE(flow.status(), QStringLiteral("Update stopped!"));

    // The next press runs the update: only then is the pack asked for.
    service.removePatchListRoute(QStringLiteral("Slow"));
    QTest::mouseClick(flow.button("pbUpdate"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(readyToStart(flow), networkTimeoutMs);
    QCOMPARE(QFile(flow.gamePath(QStringLiteral("system/a.dat"))).size(), qint64(10));

    const QList<QByteArray> paths = service.http.requestedPaths();
    QCOMPARE(listRequests().size(), 2);
    const int secondList = listRequests().last();
    for (int i = 0; i < secondList; ++i)
        QVERIFY2(!paths.at(i).endsWith(".pack"), paths.at(i).constData());
}

void TestFlow::closeDuringAnUpdateStopsIt()
{
    // The pack must be slow for real: a compressible file would make a pack of one chunk, and
    // the run could end before the close is pressed. 512 chunks take longer than any wait below.
    QVERIFY(publishOneFileVersion(QStringLiteral("Big"), incompressibleBytes(512 * 1024)));
    service.publishOptions({ QStringLiteral("Big") });
    TestHttpResponse slowPacks;
    slowPacks.chunkSize = 1024;
    slowPacks.chunkDelayMs = 50;
    service.setFileBehaviour(slowPacks);
    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(QStringLiteral("Big"), true)));

    QTRY_VERIFY_WITH_TIMEOUT(flow.button("pbCancel")->isEnabled(), networkTimeoutMs);
    QTest::mouseClick(flow.button("pbClose"), Qt::LeftButton);
    QVERIFY(!flow.window()->isVisible());
    // The worker leaves its run at once instead of finishing the slow download.
    QTRY_VERIFY_WITH_TIMEOUT(flow.button("pbUpdate")->isEnabled(), networkTimeoutMs);
    QVERIFY(!flow.button("pbStart")->isEnabled());
    service.setFileBehaviour(TestHttpResponse());
}

QTEST_MAIN(TestFlow)
#include "tst_flow.moc"
