#include "QAxBase.h"

#include <QMetaObject>
#include <QObject>
#include <QUuid>
#include <QtGlobal>

QAxBase::~QAxBase() = default;

bool QAxBase::setControl(const QString& c)
{
    const QUuid clsid(c.trimmed());
    if (!m_control.isEmpty() && clsid == QUuid(m_control))
        return true;
    clear();
    if (clsid.isNull() || !loadControl(clsid))
        return false;
    m_control = clsid.toString();
    return true;
}

QString QAxBase::control() const
{
    return m_control;
}

bool QAxBase::isNull() const
{
    return m_control.isEmpty();
}

void QAxBase::clear()
{
    if (m_control.isEmpty())
        return;
    releaseControl();
    m_control.clear();
}

QVariant QAxBase::dynamicCall(const char* function, const QVariant& var1, const QVariant& var2,
    const QVariant& var3, const QVariant& var4, const QVariant& var5, const QVariant& var6,
    const QVariant& var7, const QVariant& var8)
{
    QVariantList arguments;
    for (const QVariant* argument : { &var1, &var2, &var3, &var4, &var5, &var6, &var7, &var8 }) {
        if (!argument->isValid())
            break;
        arguments.append(*argument);
    }
    const QByteArray signature = QMetaObject::normalizedSignature(function);
    QVariant result;
    if (!invokeMethod(signature, arguments, &result))
        qWarning("QAxBase: %s has no method %s", qPrintable(qObject()->objectName()), signature.constData());
    return result;
}

QAxObject* QAxBase::querySubObject(const char* name)
{
    return createSubObject(QByteArray(name));
}

long QAxBase::queryInterface(const QUuid& iid, void** iface) const
{
    if (!iface)
        return E_POINTER;
    *iface = nullptr;
    const HRESULT result = findInterface(guidFromUuid(iid), iface);
    if (result != S_OK)
        *iface = nullptr;
    return result;
}

bool QAxBase::invokeMethod(const QByteArray&, const QVariantList&, QVariant*)
{
    return false;
}

QAxObject* QAxBase::createSubObject(const QByteArray&)
{
    return nullptr;
}

HRESULT QAxBase::findInterface(REFIID, void**) const
{
    return E_NOINTERFACE;
}
