#include "CapturedHtmlObject.h"

#include "CustomDoc.h"
#include "MsHtml.h"
#include "WebBrowserView.h"

CapturedHtmlObject::CapturedHtmlObject(const QVariantMap& capture, WebBrowserView* browser, QObject* parent)
    : QAxObject(parent)
    , m_capture(capture)
    , m_browser(browser)
{
    for (auto entry = capture.constBegin(); entry != capture.constEnd(); ++entry) {
        if (entry.value().type() != QVariant::Map)
            setProperty(entry.key().toUtf8().constData(), entry.value());
    }
}

CapturedHtmlObject::~CapturedHtmlObject() = default;

QAxObject* CapturedHtmlObject::createSubObject(const QByteArray& name)
{
    const QVariant sub = m_capture.value(QString::fromUtf8(name));
    if (sub.type() != QVariant::Map)
        return nullptr;
    return new CapturedHtmlObject(sub.toMap(), nullptr);
}

HRESULT CapturedHtmlObject::findInterface(REFIID iid, void** iface) const
{
    if (!m_browser || (iid != IID_ICustomDoc && iid != IID_IUnknown))
        return E_NOINTERFACE;
    *iface = static_cast<ICustomDoc*>(new CustomDoc(m_browser));
    return S_OK;
}
