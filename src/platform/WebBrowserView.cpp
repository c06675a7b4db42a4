#include "WebBrowserView.h"

#include "MsHtml.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

namespace {

// Runs in a script context of its own, so that a page cannot shadow what is read here.
const char captureScript[] = R"JS(
(function () {
    function element(e) {
        return e ? { id: String(e.id), outerHTML: e.outerHTML, tagName: e.tagName } : null;
    }
    return {
        title: document.title,
        URL: document.URL,
        readyState: document.readyState,
        activeElement: element(document.activeElement),
        documentElement: element(document.documentElement)
    };
})()
)JS";

} // namespace

WebBrowserView::WebBrowserView(QWidget* parent)
    : QWebEngineView(parent)
    , m_profile(new QWebEngineProfile(this))
{
    // A profile without a storage name is off the record: no cookies, cache or history on disk.
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    setPage(createPage());
}

WebBrowserView::~WebBrowserView()
{
    ++m_loadGeneration;
    // The page must go before its profile.
    delete page();
}

void WebBrowserView::openDocument(const QUrl& url)
{
    // A page runs in the renderer process of the page before it when both come from one site;
    // a script that never returns there would keep every later document from loading.
    QWebEnginePage* previous = page();
    ++m_loadGeneration;
    setPage(createPage());
    delete previous;
    applyHostInfo();
    page()->load(url);
}

void WebBrowserView::runPageScript(const QString& script)
{
    page()->runJavaScript(script, QWebEngineScript::MainWorld);
}

void WebBrowserView::setUIHandler(IDocHostUIHandler* handler)
{
    m_uiHandler = handler;
    applyHostInfo();
}

IDocHostUIHandler* WebBrowserView::uiHandler() const
{
    return m_uiHandler;
}

void WebBrowserView::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_uiHandler) {
        POINT point { event->globalPos().x(), event->globalPos().y() };
        if (m_uiHandler->ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, nullptr, nullptr) == S_OK) {
            event->accept();
            return;
        }
    }
    QWebEngineView::contextMenuEvent(event);
}

void WebBrowserView::childEvent(QChildEvent* event)
{
    // The engine draws into child widgets that it replaces when the renderer changes.
    if (event->added())
        event->child()->installEventFilter(this);
    QWebEngineView::childEvent(event);
}

bool WebBrowserView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->parent() == this && watched->isWidgetType())
        emit surfacePressed(static_cast<QMouseEvent*>(event));
    return QWebEngineView::eventFilter(watched, event);
}

QWebEnginePage* WebBrowserView::createPage()
{
    auto* newPage = new QWebEnginePage(m_profile, this);
    newPage->settings()->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    connect(newPage, &QWebEnginePage::loadStarted, this, &WebBrowserView::onLoadStarted);
    connect(newPage, &QWebEnginePage::loadFinished, this, &WebBrowserView::onLoadFinished);
    return newPage;
}

void WebBrowserView::onLoadStarted()
{
    ++m_loadGeneration;
    applyHostInfo();
    emit documentDiscarded();
}

void WebBrowserView::onLoadFinished(bool ok)
{
    if (!ok)
        return;
    // The engine answers scripts from its renderer process later; nothing here waits for it.
    const quint64 generation = m_loadGeneration;
    const QPointer<WebBrowserView> self(this);
    page()->runJavaScript(QString::fromLatin1(captureScript), QWebEngineScript::ApplicationWorld,
        [self, generation](const QVariant& result) {
            if (!self || generation != self->m_loadGeneration || result.type() != QVariant::Map)
                return;
            emit self->documentCaptured(result.toMap(), self->page()->url());
        });
}

void WebBrowserView::applyHostInfo()
{
    bool showScrollBars = true;
    if (m_uiHandler) {
        DOCHOSTUIINFO info {};
        info.cbSize = sizeof(DOCHOSTUIINFO);
        if (m_uiHandler->GetHostInfo(&info) == S_OK)
            showScrollBars = !(info.dwFlags & DOCHOSTUIFLAG_SCROLL_NO);
    }
    page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, showScrollBars);
}
