#pragma once
// Temporary stand-in until the web page layer lands on main.

#include <QObject>

class WebBrowserEventFilter : public QObject
{
    Q_OBJECT
public:
    explicit WebBrowserEventFilter(QObject* parent = nullptr) : QObject(parent) {}
};
