#include "QAxObject.h"

QAxObject::QAxObject(QObject* parent)
    : QObject(parent)
{
}

QAxObject::QAxObject(const QString& c, QObject* parent)
    : QObject(parent)
{
    setControl(c);
}

QAxObject::~QAxObject() = default;

QObject* QAxObject::qObject() const
{
    return const_cast<QAxObject*>(this);
}

bool QAxObject::loadControl(const QUuid&)
{
    return false;
}

void QAxObject::releaseControl()
{
}
