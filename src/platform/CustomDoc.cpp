#include "CustomDoc.h"

#include "WebBrowserView.h"

CustomDoc::CustomDoc(WebBrowserView* browser)
    : m_browser(browser)
{
}

HRESULT CustomDoc::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    if (riid != IID_IUnknown && riid != IID_ICustomDoc)
        return E_NOINTERFACE;
    AddRef();
    *ppvObject = static_cast<ICustomDoc*>(this);
    return S_OK;
}

ULONG CustomDoc::AddRef()
{
    return ++m_references;
}

ULONG CustomDoc::Release()
{
    const ULONG remaining = --m_references;
    if (remaining == 0)
        delete this;
    return remaining;
}

HRESULT CustomDoc::SetUIHandler(IDocHostUIHandler* pUIHandler)
{
    if (!m_browser)
        return E_FAIL;
    m_browser->setUIHandler(pUIHandler);
    return S_OK;
}
