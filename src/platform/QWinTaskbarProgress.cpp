#include "QWinTaskbarProgress.h"

QWinTaskbarProgress::QWinTaskbarProgress(QObject* parent)
    : QObject(parent)
{
}

QWinTaskbarProgress::~QWinTaskbarProgress() = default;

void QWinTaskbarProgress::setValue(int value)
{
    if (value == m_value || value < m_minimum || value > m_maximum)
        return;
    m_value = value;
    emit valueChanged(m_value);
}

void QWinTaskbarProgress::setMinimum(int minimum)
{
    setRange(minimum, qMax(minimum, m_maximum));
}

void QWinTaskbarProgress::setMaximum(int maximum)
{
    setRange(qMin(m_minimum, maximum), maximum);
}

void QWinTaskbarProgress::setRange(int minimum, int maximum)
{
    const int newMaximum = qMax(minimum, maximum);
    const bool minimumMoved = minimum != m_minimum;
    const bool maximumMoved = newMaximum != m_maximum;
    if (!minimumMoved && !maximumMoved)
        return;
    m_minimum = minimum;
    m_maximum = newMaximum;
    if (m_value < m_minimum || m_value > m_maximum)
        reset();
    if (minimumMoved)
        emit minimumChanged(m_minimum);
    if (maximumMoved)
        emit maximumChanged(m_maximum);
}

void QWinTaskbarProgress::reset()
{
    if (m_value == m_minimum)
        return;
    m_value = m_minimum;
    emit valueChanged(m_value);
}

void QWinTaskbarProgress::show()
{
    setVisible(true);
}

void QWinTaskbarProgress::hide()
{
    setVisible(false);
}

void QWinTaskbarProgress::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    emit visibilityChanged(m_visible);
}

void QWinTaskbarProgress::pause()
{
    setPaused(true);
}

void QWinTaskbarProgress::resume()
{
    setPaused(false);
    if (m_stopped) {
        m_stopped = false;
        emit stoppedChanged(false);
    }
}

void QWinTaskbarProgress::setPaused(bool paused)
{
    if (paused == m_paused || m_stopped)
        return;
    m_paused = paused;
    emit pausedChanged(m_paused);
}

void QWinTaskbarProgress::stop()
{
    setPaused(false);
    if (!m_stopped) {
        m_stopped = true;
        emit stoppedChanged(true);
    }
}
