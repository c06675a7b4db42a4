#pragma once

#include "MsHtml.h"

#include <QPointer>

class WebBrowserView;

// The ICustomDoc interface of a completed document: hands a UI handler to the browser that loaded
// the document. Reference counted; the last Release frees it.
class CustomDoc final : public ICustomDoc
{
public:
    /// Starts with one reference, the one handed to the caller of QueryInterface.
    explicit CustomDoc(WebBrowserView* browser);

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    /// The handler is kept, not reference counted: its owner keeps it alive for as long as the browser.
    HRESULT SetUIHandler(IDocHostUIHandler* pUIHandler) override;

private:
    ~CustomDoc() = default;

    QPointer<WebBrowserView> m_browser;
    ULONG m_references = 1;
};
