#include "MessageBoxCloser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QtTest>

namespace {
const int pollIntervalMs = 10;
}

MessageBoxCloser::MessageBoxCloser(int timeoutMs)
    : m_ticksLeft(timeoutMs / pollIntervalMs)
{
    connect(&m_poll, &QTimer::timeout, this, &MessageBoxCloser::closeVisibleBoxes);
    m_poll.start(pollIntervalMs);
}

void MessageBoxCloser::closeVisibleBoxes()
{
    if (--m_ticksLeft <= 0) {
        m_poll.stop();
        return;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible())
            continue;
        m_texts << box->text();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (ok)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->reject();
    }
}
