#pragma once

#include "QAxBase.h"

#include <QObject>

// A non-visual object of an ActiveX container: either a control loaded by class identifier or an
// object reached through another one (querySubObject). This platform registers no stand-alone
// controls, so only objects handed out by a hosted control carry content.
class QAxObject : public QObject, public QAxBase
{
    Q_OBJECT

public:
    explicit QAxObject(QObject* parent = nullptr);
    explicit QAxObject(const QString& c, QObject* parent = nullptr);
    ~QAxObject() override;

    QObject* qObject() const override;

protected:
    bool loadControl(const QUuid& clsid) override;
    void releaseControl() override;
};
