#pragma once

#include "ComTypes.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

class QAxObject;
class QObject;
class QUuid;

// The calls of an ActiveX container that the launcher makes on a hosted control and on the objects
// reached through it. The control itself is supplied by the concrete class: QAxWidget hosts the
// WebBrowser control on the web engine, QAxObject wraps objects obtained from it.
class QAxBase
{
public:
    virtual ~QAxBase();

    virtual QObject* qObject() const = 0;

    /// Loads the control named by its class identifier (any case, braces optional). An already
    /// loaded control is released first. Returns false, with nothing loaded, for an unknown one.
    bool setControl(const QString& c);
    /// The class identifier of the loaded control in braces, or empty when none is loaded.
    QString control() const;
    bool isNull() const;
    void clear();

    /// Calls a method of the control by its signature, for example "Navigate(const QString&)".
    /// Returns the method's result, or an invalid value when the control has no such method.
    QVariant dynamicCall(const char* function, const QVariant& var1 = QVariant(),
        const QVariant& var2 = QVariant(), const QVariant& var3 = QVariant(),
        const QVariant& var4 = QVariant(), const QVariant& var5 = QVariant(),
        const QVariant& var6 = QVariant(), const QVariant& var7 = QVariant(),
        const QVariant& var8 = QVariant());
    /// The object that the property `name` holds, or null when it holds none. The caller owns
    /// the object and deletes it.
    QAxObject* querySubObject(const char* name);
    /// Writes the interface `iid` of the wrapped object to `*iface` (with a reference added) and
    /// returns S_OK, or nulls `*iface` and returns E_NOINTERFACE.
    long queryInterface(const QUuid& iid, void** iface) const;

protected:
    QAxBase() = default;

    virtual bool loadControl(const QUuid& clsid) = 0;
    virtual void releaseControl() = 0;
    /// Runs the method; returns false when the control has none of that signature.
    virtual bool invokeMethod(
        const QByteArray& normalizedSignature, const QVariantList& arguments, QVariant* result);
    virtual QAxObject* createSubObject(const QByteArray& name);
    virtual HRESULT findInterface(REFIID iid, void** iface) const;

private:
    QString m_control;
};
