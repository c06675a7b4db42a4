#include "QWinTaskbarButton.h"
#include "QWinTaskbarProgress.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

class TestTaskbar : public QObject
{
    Q_OBJECT

private slots:
    void buttonOwnsOneProgressAndTracksItsWindow();
    void valueOutsideTheRangeIsIgnored();
    void narrowingTheRangeResetsAValueLeftOutside();
    void stopAndPauseFollowTheTaskbarRules();
};

void TestTaskbar::buttonOwnsOneProgressAndTracksItsWindow()
{
    QWinTaskbarButton button;
    QCOMPARE(button.progress(), button.progress());
    QCOMPARE(button.progress()->parent(), &button);
    QVERIFY(!button.progress()->isVisible());

    auto* window = new QWindow;
    button.setWindow(window);
    QCOMPARE(button.window(), window);
    delete window;
    QCOMPARE(button.window(), static_cast<QWindow*>(nullptr));
}

void TestTaskbar::valueOutsideTheRangeIsIgnored()
{
    QWinTaskbarProgress progress;
    progress.setMaximum(10);
    progress.setValue(3);
    progress.setValue(11);
    progress.setValue(-1);
    QCOMPARE(progress.value(), 3);
    progress.reset();
    QCOMPARE(progress.value(), 0);
}

void TestTaskbar::narrowingTheRangeResetsAValueLeftOutside()
{
    QWinTaskbarProgress progress;
    progress.setValue(80);
    QSignalSpy values(&progress, &QWinTaskbarProgress::valueChanged);
    progress.setMaximum(50);
    QCOMPARE(progress.value(), 0);
    QCOMPARE(values.count(), 1);
    progress.setRange(20, 10);
    QCOMPARE(progress.minimum(), 20);
    QCOMPARE(progress.maximum(), 20);
    QCOMPARE(progress.value(), 20);
}

void TestTaskbar::stopAndPauseFollowTheTaskbarRules()
{
    QWinTaskbarProgress progress;
    progress.pause();
    QVERIFY(progress.isPaused());
    progress.stop();
    QVERIFY(progress.isStopped());
    QVERIFY(!progress.isPaused());
    progress.pause(); // a stopped indicator cannot be paused
    QVERIFY(!progress.isPaused());
    progress.resume();
    QVERIFY(!progress.isStopped());
    QVERIFY(!progress.isPaused());
}

QTEST_MAIN(TestTaskbar)
#include "tst_taskbar.moc"
