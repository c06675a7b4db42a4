#include "WebBrowserView.h"

#include "MsHtml.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <memory>

namespace {

// Both run in a script context of their own, so that a page cannot shadow what is read here.

// A link that was clicked keeps the focus, as it does in the platform's browser, even where the
// engine drops the focus on jumping to the link's fragment.
const char activatedLinkScript[] = R"JS(
(function () {
    var link = null;
    document.addEventListener('click', function (event) {
        var node = event.target;
        while (node && !(node.tagName === 'A' && node.hasAttribute('href')))
            node = node.parentElement;
        link = node;
    }, true);
    document.addEventListener('focusin', function (event) {
        if (event.target !== link)
            link = null;
    }, true);
    window.activatedLink = function () { return link && link.isConnected ? link : null; };
})();
)JS";

const char captureScript[] = R"JS(
(function () {
    function element(e) {
        return e ? { id: String(e.id), outerHTML: e.outerHTML, tagName: e.tagName } : null;
    }
    var focused = document.activeElement;
    if ((!focused || focused === document.body) && typeof activatedLink === 'function')
        focused = activatedLink() || focused;
    return {
        title: document.title,
        URL: document.URL,
        readyState: document.readyState,
        activeElement: element(focused),
        documentElement: element(document.documentElement)
    };
})()
)JS";

QString captureSource()
{
    return QString::fromLatin1(captureScript);
}

} // namespace

WebBrowserView::WebBrowserView(QWidget* parent)
    : QWebEngineView(parent)
    , m_profile(new QWebEngineProfile(this))
{
    // A profile without a storage name is off the record: no cookies, cache or history on disk.
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    QWebEngineScript linkTracker;
    linkTracker.setSourceCode(QString::fromLatin1(activatedLinkScript));
    linkTracker.setWorldId(QWebEngineScript::ApplicationWorld);
    linkTracker.setInjectionPoint(QWebEngineScript::DocumentCreation);
    linkTracker.setRunsOnSubFrames(false);
    m_profile->scripts()->insert(linkTracker);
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
    m_loading = true;
    m_capturedUrl.clear();
    m_captureInFlight = false;
    m_captureAgain = false;
    setPage(createPage());
    delete previous;
    applyHostInfo();
    page()->load(url);
}

void WebBrowserView::runPageScript(const QString& script)
{
    page()->runJavaScript(script, QWebEngineScript::MainWorld);
}

bool WebBrowserView::readDocument(QVariantMap* capture, int timeoutMs)
{
    if (m_loading)
        return false;
    // The answer may come after the wait has ended; it then finds no loop to end.
    struct Answer
    {
        bool given = false;
        QVariant value;
        QPointer<QEventLoop> loop;
    };
    const auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    answer->loop = &loop;
    const quint64 generation = m_loadGeneration;
    page()->runJavaScript(
        captureSource(), QWebEngineScript::ApplicationWorld, [answer](const QVariant& result) {
            answer->given = true;
            answer->value = result;
            if (answer->loop)
                answer->loop->quit();
        });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!answer->given)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!answer->given || generation != m_loadGeneration || m_loading
        || answer->value.type() != QVariant::Map)
        return false;
    *capture = answer->value.toMap();
    return true;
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
    connect(newPage, &QWebEnginePage::urlChanged, this, &WebBrowserView::onUrlChanged);
    return newPage;
}

void WebBrowserView::onLoadStarted()
{
    // A page being replaced may still report on its way out.
    if (sender() != page())
        return;
    ++m_loadGeneration;
    m_loading = true;
    m_capturedUrl.clear();
    m_captureInFlight = false;
    m_captureAgain = false;
    applyHostInfo();
    emit documentDiscarded();
}

void WebBrowserView::onLoadFinished(bool)
{
    if (sender() != page())
        return;
    // A failed load ends on the document that the engine displays for it: the server's error
    // answer or the engine's own error page.
    m_loading = false;
    captureDocument();
}

void WebBrowserView::onUrlChanged(const QUrl& url)
{
    // A jump to a fragment starts no load; the document it lands on is complete at once.
    if (sender() != page() || m_loading)
        return;
    if (url.adjusted(QUrl::RemoveFragment) != m_capturedUrl.adjusted(QUrl::RemoveFragment))
        return;
    captureDocument();
}

void WebBrowserView::captureDocument()
{
    if (m_captureInFlight) {
        m_captureAgain = true;
        return;
    }
    m_captureInFlight = true;
    // The engine answers scripts from its renderer process later; nothing here waits for it.
    const quint64 generation = m_loadGeneration;
    const QPointer<WebBrowserView> self(this);
    page()->runJavaScript(
        captureSource(), QWebEngineScript::ApplicationWorld, [self, generation](const QVariant& result) {
            if (!self || generation != self->m_loadGeneration)
                return;
            self->m_captureInFlight = false;
            if (result.type() == QVariant::Map) {
                self->m_capturedUrl = self->page()->url();
                emit self->documentCaptured(result.toMap(), self->m_capturedUrl);
            }
            if (self && generation == self->m_loadGeneration && self->m_captureAgain) {
                self->m_captureAgain = false;
                self->captureDocument();
            }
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
