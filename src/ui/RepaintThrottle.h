#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

/// Paints `window` at most once every `minimumIntervalMs`. An update run changes the status
/// and the progress bars for every file, thousands of times a second, and each repaint of a
/// window that hosts the web page is a composition of the whole window (in software where
/// there is no GPU, on every core): held back to a frame rate, the texts and bars look the
/// same while the machine's time goes to the update. A paint asked for too soon is made once
/// the interval has passed, so the last state is always shown.
class RepaintThrottle : public QObject
{
public:
    RepaintThrottle(QWidget* window, int minimumIntervalMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintDeferred();

    QWidget* window;
    const int minimumIntervalMs;
    QElapsedTimer sinceLastPaint;
    QTimer deferred;
};
