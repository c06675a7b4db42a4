#include "DocHostUIHandler.h"

HRESULT DocHostUIHandler::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDocHostUIHandler))
        *ppvObject = static_cast<IDocHostUIHandler*>(this);
    return *ppvObject ? S_OK : E_NOINTERFACE;
}

ULONG DocHostUIHandler::AddRef()
{
    return 1;
}

ULONG DocHostUIHandler::Release()
{
    return 1;
}

HRESULT DocHostUIHandler::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*)
{
    return S_OK;
}

HRESULT DocHostUIHandler::GetHostInfo(DOCHOSTUIINFO* pInfo)
{
    pInfo->dwFlags |= DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_SCROLL_NO;
    // The structure's size in a 32-bit process.
    pInfo->cbSize = 20;
    pInfo->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT DocHostUIHandler::ShowUI(
    DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*, IOleInPlaceUIWindow*)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::HideUI()
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::UpdateUI()
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::EnableModeless(BOOL)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::OnDocWindowActivate(BOOL)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::OnFrameWindowActivate(BOOL)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::TranslateAccelerator(LPMSG, const GUID*, DWORD)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::GetOptionKeyPath(LPOLESTR*, DWORD)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::GetDropTarget(IDropTarget*, IDropTarget**)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::GetExternal(IDispatch**)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::TranslateUrl(DWORD, LPOLESTR, LPOLESTR*)
{
    return E_NOTIMPL;
}

HRESULT DocHostUIHandler::FilterDataObject(IDataObject*, IDataObject**)
{
    return E_NOTIMPL;
}
