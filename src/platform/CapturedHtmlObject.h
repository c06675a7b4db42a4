#pragma once

#include "QAxObject.h"

#include <QPointer>
#include <QVariantMap>

class WebBrowserView;

// A document or element of the browser as it stood when its document finished loading. Scalar
// entries of the capture are the object's properties (QObject::property), nested entries its
// sub-objects. A document also offers ICustomDoc, which reaches the browser that loaded it.
class CapturedHtmlObject : public QAxObject
{
    Q_OBJECT

public:
    /// `browser` is set for a document and null for an element.
    CapturedHtmlObject(const QVariantMap& capture, WebBrowserView* browser, QObject* parent = nullptr);
    ~CapturedHtmlObject() override;

protected:
    QAxObject* createSubObject(const QByteArray& name) override;
    HRESULT findInterface(REFIID iid, void** iface) const override;

private:
    QVariantMap m_capture;
    QPointer<WebBrowserView> m_browser;
};
