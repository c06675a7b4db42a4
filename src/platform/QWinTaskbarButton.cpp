#include "QWinTaskbarButton.h"

#include "QWinTaskbarProgress.h"

#include <QWindow>

QWinTaskbarButton::QWinTaskbarButton(QObject* parent)
    : QObject(parent)
    , m_progress(new QWinTaskbarProgress(this))
{
}

QWinTaskbarButton::~QWinTaskbarButton() = default;

void QWinTaskbarButton::setWindow(QWindow* window)
{
    m_window = window;
}

QWindow* QWinTaskbarButton::window() const
{
    return m_window;
}

QWinTaskbarProgress* QWinTaskbarButton::progress() const
{
    return m_progress;
}
