#pragma once

#include <QObject>

/// Gives the web widget the keyboard focus when it is clicked without having it. It never
/// consumes an event.
class WebBrowserEventFilter : public QObject
{
    Q_OBJECT

public:
    explicit WebBrowserEventFilter(QObject* parent = nullptr);
    ~WebBrowserEventFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
};
