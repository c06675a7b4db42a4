#pragma once
// Temporary stand-in for the browser control layer until it lands on main.

#include <QMetaType>
#include <QVariant>
#include <QWidget>

struct IDispatch;
Q_DECLARE_OPAQUE_POINTER(IDispatch*)
Q_DECLARE_METATYPE(IDispatch*)

class QAxObject;

class QAxWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QAxWidget(QWidget* parent = nullptr) : QWidget(parent) {}
    bool setControl(const QString&) { return true; }
    QVariant dynamicCall(const char*, const QVariant& = QVariant()) { return QVariant(); }
signals:
    void DocumentComplete(IDispatch* pDisp, QVariant& URL);
};
