#pragma once

#include <QObject>

/// The progress indicator of a window's taskbar entry. Keeps the Windows taskbar API's
/// shape and its state rules (range, value, visibility, paused, stopped); on this platform
/// nothing draws it, so the state is what the launcher and its tests read back.
class QWinTaskbarProgress : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum NOTIFY minimumChanged)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum NOTIFY maximumChanged)
    Q_PROPERTY(bool visible READ isVisible WRITE setVisible NOTIFY visibilityChanged)
    Q_PROPERTY(bool paused READ isPaused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(bool stopped READ isStopped NOTIFY stoppedChanged)

public:
    explicit QWinTaskbarProgress(QObject* parent = nullptr);
    ~QWinTaskbarProgress() override;

    int value() const { return m_value; }
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    bool isVisible() const { return m_visible; }
    bool isPaused() const { return m_paused; }
    bool isStopped() const { return m_stopped; }

public slots:
    /// Values outside [minimum, maximum] are ignored.
    void setValue(int value);
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    /// A maximum below the minimum becomes the minimum; a value left outside the range is reset.
    void setRange(int minimum, int maximum);
    /// Rewinds the value to the minimum.
    void reset();
    void show();
    void hide();
    void setVisible(bool visible);
    void pause();
    void resume();
    /// Has no effect while the indicator is stopped.
    void setPaused(bool paused);
    void stop();

signals:
    void valueChanged(int value);
    void minimumChanged(int minimum);
    void maximumChanged(int maximum);
    void visibilityChanged(bool visible);
    void pausedChanged(bool paused);
    void stoppedChanged(bool stopped);

private:
    int m_value = 0;
    int m_minimum = 0;
    int m_maximum = 100;
    bool m_visible = false;
    bool m_paused = false;
    bool m_stopped = false;
};
