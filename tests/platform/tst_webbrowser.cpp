#include "TestHttpServer.h"
#include "WebPageTesting.h"

#include "MsHtml.h"
#include "QAxObject.h"
#include "QAxWidget.h"
#include "WebEngineStartup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

using namespace WebPageTesting;

namespace {

const QString webBrowserClsid = QStringLiteral("{8856f961-340a-11d0-a96b-00c04fd705a2}");
constexpr int loadTimeout = 20000;

// What the control reports for one completed document, read inside the signal as a window does.
struct Completion
{
    QString url;
    QString locationName;
    bool hasDocument;
};

class BrowserFixture
{
public:
    BrowserFixture()
    {
        widget.resize(400, 300);
        widget.setControl(webBrowserClsid);
        QObject::connect(&widget, &QAxWidget::DocumentComplete, [this](IDispatch*, QVariant& url) {
            QAxObject* document = widget.querySubObject("document");
            completions.append(
                { url.toString(), widget.property("LocationName").toString(), document != nullptr });
            delete document;
        });
    }

    void navigate(const QString& url) { widget.dynamicCall("Navigate(const QString&)", url); }

    // Navigates and waits for that document to complete.
    bool load(const QString& url)
    {
        const int before = completions.size();
        navigate(url);
        return QTest::qWaitFor(
            [&] { return completions.size() > before && completions.last().url == url; }, loadTimeout);
    }

    QWidget* surface() const { return widget.webEngineView()->focusProxy(); }

    // Evaluates a script in the page and waits for its answer.
    QVariant evaluate(const QString& script)
    {
        QVariant answer;
        bool answered = false;
        widget.webEngineView()->page()->runJavaScript(script, [&](const QVariant& result) {
            answer = result;
            answered = true;
        });
        if (!QTest::qWaitFor([&] { return answered; }, loadTimeout))
            return QStringLiteral("no answer");
        return answer;
    }

    QAxWidget widget;
    QList<Completion> completions;
};

bool hasDocument(QAxWidget& widget)
{
    QScopedPointer<QAxObject> document(widget.querySubObject("document"));
    return document;
}

// A document UI handler that answers the context menu and host flags as a test sets them.
class RecordingUIHandler final : public IDocHostUIHandler
{
public:
    HRESULT contextMenuAnswer = S_OK;
    DWORD hostFlags = 0;
    int contextMenuRequests = 0;
    int hostInfoRequests = 0;

    HRESULT QueryInterface(REFIID, void** ppvObject) override
    {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override
    {
        ++contextMenuRequests;
        return contextMenuAnswer;
    }
    HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) override
    {
        ++hostInfoRequests;
        pInfo->dwFlags |= hostFlags;
        return S_OK;
    }
    HRESULT ShowUI(
        DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*, IOleInPlaceUIWindow*) override
    {
        return E_NOTIMPL;
    }
    HRESULT HideUI() override { return E_NOTIMPL; }
    HRESULT UpdateUI() override { return E_NOTIMPL; }
    HRESULT EnableModeless(BOOL) override { return E_NOTIMPL; }
    HRESULT OnDocWindowActivate(BOOL) override { return E_NOTIMPL; }
    HRESULT OnFrameWindowActivate(BOOL) override { return E_NOTIMPL; }
    HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetOptionKeyPath(LPOLESTR*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetDropTarget(IDropTarget*, IDropTarget**) override { return E_NOTIMPL; }
    HRESULT GetExternal(IDispatch**) override { return E_NOTIMPL; }
    HRESULT TranslateUrl(DWORD, LPOLESTR, LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT FilterDataObject(IDataObject*, IDataObject**) override { return E_NOTIMPL; }
};

// Hands `handler` to the browser through the completed document's ICustomDoc, as a host does.
HRESULT giveHandler(QAxWidget& widget, IDocHostUIHandler* handler)
{
    QScopedPointer<QAxObject> document(widget.querySubObject("document"));
    if (!document)
        return E_FAIL;
    ICustomDoc* customDoc = nullptr;
    const long found = document->queryInterface(IID_ICustomDoc, reinterpret_cast<void**>(&customDoc));
    if (found != S_OK || !customDoc)
        return found;
    const HRESULT result = customDoc->SetUIHandler(handler);
    customDoc->Release();
    return result;
}

// Records the events that reach a widget through its filters and its own handler.
class EventRecorder : public QObject
{
public:
    QList<QEvent::Type> seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        seen.append(event->type());
        return false;
    }
};

class PressRecordingWidget : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

} // namespace

class TestWebBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void setControl_data();
    void setControl();
    void completedDocumentIsReported_data();
    void completedDocumentIsReported();
    void documentIsReadAsItStandsNow();
    void fragmentJumpCompletesDocument_data();
    void fragmentJumpCompletesDocument();
    void noDocumentBeforeCompletion();
    void failedLoadCompletesDisplayedDocument_data();
    void failedLoadCompletesDisplayedDocument();
    void javascriptAddressRunsInCurrentDocument();

    void customDocInterface();
    void contextMenuAsksHandler_data();
    void contextMenuAsksHandler();
    void scrollBarsFollowHostFlags_data();
    void scrollBarsFollowHostFlags();
    void pressOnPageReachesWidgetFilters();

    void badPagesKeepEventLoopRunning_data();
    void badPagesKeepEventLoopRunning();
    void pageThatNavigatesAwayCompletesAsItsTarget();
    void bigPageIsCaptured();

private:
    TestHttpServer m_server;
};

void TestWebBrowser::initTestCase()
{
    QVERIFY(m_server.start());
    m_server.setRoute("/plain.html", html(page("plain", "<p>plain</p>")));
}

void TestWebBrowser::setControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("class id") << webBrowserClsid << true;
    QTest::newRow("capitals") << webBrowserClsid.toUpper() << true;
    QTest::newRow("no braces") << webBrowserClsid.mid(1, 36) << true;
    QTest::newRow("other class id") << QStringLiteral("{00000000-0000-0000-c000-000000000046}") << false;
    QTest::newRow("not an id") << QStringLiteral("Shell.Explorer.2") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestWebBrowser::setControl()
{
    QFETCH(QString, control);
    QFETCH(bool, loaded);
    QAxWidget widget;
    QCOMPARE(widget.setControl(control), loaded);
    QCOMPARE(widget.isNull(), !loaded);
    QCOMPARE(widget.webEngineView() != nullptr, loaded);
    QCOMPARE(widget.control().isEmpty(), !loaded);
    if (!loaded) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has no method Navigate")));
        QVERIFY(!widget.dynamicCall("Navigate(const QString&)", QStringLiteral("about:blank")).isValid());
        QVERIFY(!hasDocument(widget));
    }
}

void TestWebBrowser::completedDocumentIsReported_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("locationName");
    QTest::newRow("title") << QByteArray("/titled.html") << page("Hello page", "<p>hello</p>")
                           << QStringLiteral("Hello page");
    QTest::newRow("no title") << QByteArray("/untitled.html")
                              << QByteArray("<html><body>untitled</body></html>") << QString();
}

void TestWebBrowser::completedDocumentIsReported()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, content);
    QFETCH(QString, locationName);
    m_server.setRoute(path, html(content));
    const QString url = m_server.url(QString::fromLatin1(path));

    BrowserFixture browser;
    browser.widget.hide();
    QVERIFY(browser.load(url));
    QCOMPARE(browser.completions.size(), 1);
    QVERIFY(browser.completions.first().hasDocument);
    QCOMPARE(browser.completions.first().locationName, locationName.isEmpty() ? url : locationName);
    QVERIFY(browser.widget.isHidden());

    QScopedPointer<QAxObject> document(browser.widget.querySubObject("document"));
    QVERIFY(document);
    QScopedPointer<QAxObject> root(document->querySubObject("documentElement"));
    QVERIFY(root);
    QVERIFY(root->property("outerHTML").toString().startsWith(QLatin1String("<html>")));
    QCOMPARE(
        root->property("outerHTML").toString().contains(QLatin1String("hello")), !locationName.isEmpty());
    QScopedPointer<QAxObject> unknown(document->querySubObject("noSuchObject"));
    QVERIFY(!unknown);
}

void TestWebBrowser::documentIsReadAsItStandsNow()
{
    m_server.setRoute("/focus.html",
        html(page("focus",
            "<input id='first'><input id='second'>"
            "<script>document.getElementById('second').focus();</script>")));
    BrowserFixture browser;
    QString focusedAtCompletion;
    QObject::connect(&browser.widget, &QAxWidget::DocumentComplete, [&] {
        QScopedPointer<QAxObject> document(browser.widget.querySubObject("document"));
        QScopedPointer<QAxObject> focused(document ? document->querySubObject("activeElement") : nullptr);
        focusedAtCompletion = focused ? focused->property("id").toString() : QStringLiteral("none");
    });
    QVERIFY(browser.load(m_server.url(QStringLiteral("/focus.html"))));
    QCOMPARE(focusedAtCompletion, QStringLiteral("second"));

    // What the page does after loading shows in the next read.
    QCOMPARE(browser
                 .evaluate(QStringLiteral("document.getElementById('first').focus();"
                                          "document.title = 'retitled';"
                                          "var s = document.createElement('script');"
                                          "s.text = 'function change_serv(n) {}';"
                                          "document.body.appendChild(s); document.activeElement.id"))
                 .toString(),
        QStringLiteral("first"));
    QScopedPointer<QAxObject> document(browser.widget.querySubObject("document"));
    QVERIFY(document);
    QScopedPointer<QAxObject> focused(document->querySubObject("activeElement"));
    QVERIFY(focused);
    QCOMPARE(focused->property("id").toString(), QStringLiteral("first"));
    QScopedPointer<QAxObject> root(document->querySubObject("documentElement"));
    QVERIFY(root->property("outerHTML").toString().contains(QLatin1String("function change_serv")));
    QCOMPARE(browser.widget.property("LocationName").toString(), QStringLiteral("retitled"));
    QCOMPARE(browser.completions.size(), 1);
}

void TestWebBrowser::fragmentJumpCompletesDocument_data()
{
    QTest::addColumn<bool>("click");
    QTest::newRow("link clicked") << true;
    QTest::newRow("script sets the hash") << false;
}

void TestWebBrowser::fragmentJumpCompletesDocument()
{
    QFETCH(bool, click);
    m_server.setRoute("/jump.html",
        html(page("updater",
            "<a id='rulang' href='#ru' style='position:absolute;left:0;top:0;width:200px;height:100px'>RU</a>"
            "<div style='height:3000px'></div><p id='ru'>ru</p>")));
    BrowserFixture browser;
    browser.widget.show();
    browser.widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&browser.widget));
    const QString url = m_server.url(QStringLiteral("/jump.html"));
    QVERIFY(browser.load(url));
    const int requests = m_server.requestedPaths().count("/jump.html");
    QString focusedAtJump;
    QObject::connect(&browser.widget, &QAxWidget::DocumentComplete, [&] {
        QScopedPointer<QAxObject> document(browser.widget.querySubObject("document"));
        QScopedPointer<QAxObject> focused(document ? document->querySubObject("activeElement") : nullptr);
        focusedAtJump = focused ? focused->property("id").toString() : QStringLiteral("none");
    });

    if (click) {
        QTRY_VERIFY_WITH_TIMEOUT(browser.surface(), loadTimeout);
        QTest::mouseClick(browser.surface(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    } else {
        browser.navigate(QStringLiteral("javascript:location.hash = 'ru';"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(browser.completions.size(), 2, loadTimeout);
    QCOMPARE(browser.completions.last().url, url + QStringLiteral("#ru"));
    QCOMPARE(browser.completions.last().locationName, QStringLiteral("updater"));
    QVERIFY(browser.completions.last().hasDocument);
    QCOMPARE(focusedAtJump, click ? QStringLiteral("rulang") : QString());
    QCOMPARE(m_server.requestedPaths().count("/jump.html"), requests);
}

void TestWebBrowser::noDocumentBeforeCompletion()
{
    TestHttpResponse never = html(page("never", ""));
    never.stallAfter = 0;
    m_server.setRoute("/never.html", never);
    BrowserFixture browser;
    QVERIFY(!hasDocument(browser.widget));
    QVERIFY(browser.load(m_server.url(QStringLiteral("/plain.html"))));

    // A new load drops the completed document until the new one completes, which it never does.
    browser.navigate(m_server.url(QStringLiteral("/never.html")));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestedPaths().contains("/never.html"), loadTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!hasDocument(browser.widget), loadTimeout);
    QTest::qWait(300);
    QCOMPARE(browser.completions.size(), 1);
}

void TestWebBrowser::failedLoadCompletesDisplayedDocument_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("locationName");
    QTest::newRow("404 with a body") << 404 << page("Not here", "<p>gone</p>") << QStringLiteral("Not here");
    QTest::newRow("500 with a body") << 500 << page("Broken", "<p>broken</p>") << QStringLiteral("Broken");
    QTest::newRow("404 without a body") << 404 << QByteArray() << QString();
    // No server at all: the engine shows its own error page.
    QTest::newRow("connection refused") << 0 << QByteArray() << QString();
}

void TestWebBrowser::failedLoadCompletesDisplayedDocument()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, locationName);
    QString url;
    if (status == 0) {
        url = refusedPageUrl();
        QVERIFY(!url.isEmpty());
    } else {
        TestHttpResponse response = html(body);
        response.status = status;
        const QByteArray path = "/failed-" + QByteArray::number(status) + (body.isEmpty() ? "-empty" : "");
        m_server.setRoute(path, response);
        url = m_server.url(QString::fromLatin1(path));
    }

    BrowserFixture browser;
    QVERIFY(browser.load(m_server.url(QStringLiteral("/plain.html"))));
    QVERIFY(browser.load(url));
    QCOMPARE(browser.completions.size(), 2);
    QVERIFY(browser.completions.last().hasDocument);
    QScopedPointer<QAxObject> document(browser.widget.querySubObject("document"));
    QVERIFY(document);
    QScopedPointer<QAxObject> root(document->querySubObject("documentElement"));
    QVERIFY(root);
    const QString outerHtml = root->property("outerHTML").toString();
    QVERIFY(!outerHtml.contains(QLatin1String("<p>plain</p>")));
    if (!locationName.isEmpty()) {
        QCOMPARE(browser.completions.last().locationName, locationName);
        QVERIFY(outerHtml.contains(QString::fromLatin1(body.mid(body.indexOf("<p>")))));
    } else {
        QVERIFY(!browser.completions.last().locationName.isEmpty());
        QVERIFY(outerHtml.size() > 100);
    }
}

void TestWebBrowser::javascriptAddressRunsInCurrentDocument()
{
    m_server.setRoute("/script.html",
        html(page(
            "script", "<script>function change_serv(n) { new Image().src = '/called?n=' + n; }</script>")));
    BrowserFixture browser;
    QVERIFY(browser.load(m_server.url(QStringLiteral("/script.html"))));
    browser.navigate(QStringLiteral("javascript:change_serv(7);"));
    browser.navigate(QStringLiteral("JavaScript:change_serv(%206%20);"));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestedPaths().contains("/called?n=7"), loadTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestedPaths().contains("/called?n=6"), loadTimeout);
    QCOMPARE(browser.completions.size(), 1);
    QCOMPARE(browser.completions.first().url, m_server.url(QStringLiteral("/script.html")));
    QVERIFY(hasDocument(browser.widget));
}

void TestWebBrowser::customDocInterface()
{
    BrowserFixture browser;
    QVERIFY(browser.load(QStringLiteral("about:blank")));
    QCOMPARE(browser.completions.first().locationName, QStringLiteral("about:blank"));
    QScopedPointer<QAxObject> document(browser.widget.querySubObject("document"));
    QVERIFY(document);

    void* found = &browser;
    QCOMPARE(document->queryInterface(IID_IDocHostUIHandler, &found), long(E_NOINTERFACE));
    QCOMPARE(found, nullptr);
    QScopedPointer<QAxObject> root(document->querySubObject("documentElement"));
    found = &browser;
    QCOMPARE(root->queryInterface(IID_ICustomDoc, &found), long(E_NOINTERFACE));
    QCOMPARE(found, nullptr);

    ICustomDoc* customDoc = nullptr;
    QCOMPARE(document->queryInterface(IID_ICustomDoc, reinterpret_cast<void**>(&customDoc)), long(S_OK));
    QVERIFY(customDoc);
    void* same = nullptr;
    QCOMPARE(customDoc->QueryInterface(IID_IUnknown, &same), HRESULT(S_OK));
    QCOMPARE(same, static_cast<void*>(customDoc));
    QCOMPARE(customDoc->Release(), ULONG(1));

    RecordingUIHandler handler;
    QCOMPARE(customDoc->SetUIHandler(&handler), HRESULT(S_OK));
    QVERIFY(handler.hostInfoRequests > 0);
    QCOMPARE(customDoc->Release(), ULONG(0));

    // The handler stays with the browser for the documents that follow.
    const int asked = handler.hostInfoRequests;
    QVERIFY(browser.load(m_server.url(QStringLiteral("/plain.html"))));
    QVERIFY(handler.hostInfoRequests > asked);
}

void TestWebBrowser::contextMenuAsksHandler_data()
{
    QTest::addColumn<bool>("handlerSet");
    QTest::addColumn<HRESULT>("answer");
    QTest::addColumn<bool>("menuShown");
    QTest::newRow("handled by the host") << true << HRESULT(S_OK) << false;
    QTest::newRow("left to the page") << true << HRESULT(S_FALSE) << true;
    QTest::newRow("no handler") << false << HRESULT(S_OK) << true;
}

void TestWebBrowser::contextMenuAsksHandler()
{
    QFETCH(bool, handlerSet);
    QFETCH(HRESULT, answer);
    QFETCH(bool, menuShown);
    BrowserFixture browser;
    browser.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser.widget));
    QVERIFY(browser.load(QStringLiteral("about:blank")));
    RecordingUIHandler handler;
    handler.contextMenuAnswer = answer;
    if (handlerSet)
        QCOMPARE(giveHandler(browser.widget, &handler), HRESULT(S_OK));
    QVERIFY(browser.load(m_server.url(QStringLiteral("/plain.html"))));

    QTRY_VERIFY_WITH_TIMEOUT(browser.surface(), loadTimeout);
    QTest::mouseClick(browser.surface(), Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    if (menuShown) {
        QTRY_VERIFY_WITH_TIMEOUT(visibleMenu(), loadTimeout);
        visibleMenu()->close();
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(handler.contextMenuRequests, 1, loadTimeout);
        QTest::qWait(300);
        QVERIFY(!visibleMenu());
    }
    QCOMPARE(handler.contextMenuRequests, handlerSet ? 1 : 0);
}

void TestWebBrowser::scrollBarsFollowHostFlags_data()
{
    QTest::addColumn<bool>("handlerSet");
    QTest::addColumn<DWORD>("flags");
    QTest::addColumn<bool>("scrollBars");
    QTest::newRow("scroll no") << true << DWORD(DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_DISABLE_HELP_MENU)
                               << false;
    QTest::newRow("other flags") << true << DWORD(DOCHOSTUIFLAG_DISABLE_HELP_MENU) << true;
    QTest::newRow("no handler") << false << DWORD(0) << true;
}

void TestWebBrowser::scrollBarsFollowHostFlags()
{
    QFETCH(bool, handlerSet);
    QFETCH(DWORD, flags);
    QFETCH(bool, scrollBars);
    m_server.setRoute(
        "/overflow.html", html(page("overflow", "<div style='width:3000px;height:3000px'>big</div>")));
    BrowserFixture browser;
    browser.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser.widget));
    QVERIFY(browser.load(QStringLiteral("about:blank")));
    RecordingUIHandler handler;
    handler.hostFlags = flags;
    if (handlerSet)
        QCOMPARE(giveHandler(browser.widget, &handler), HRESULT(S_OK));
    QVERIFY(browser.load(m_server.url(QStringLiteral("/overflow.html"))));

    QCOMPARE(
        browser.widget.webEngineView()->page()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars),
        scrollBars);
    // Scroll bars take room from the layout viewport; hidden ones take none.
    const QVariant room
        = browser.evaluate(QStringLiteral("[window.innerWidth - document.documentElement.clientWidth, "
                                          "window.innerHeight - document.documentElement.clientHeight]"));
    const QVariantList sizes = room.toList();
    QCOMPARE(sizes.size(), 2);
    QCOMPARE(sizes.at(0).toInt() > 0, scrollBars);
    QCOMPARE(sizes.at(1).toInt() > 0, scrollBars);
}

void TestWebBrowser::pressOnPageReachesWidgetFilters()
{
    PressRecordingWidget parent;
    parent.resize(500, 400);
    BrowserFixture browser;
    browser.widget.setParent(&parent);
    EventRecorder recorder;
    browser.widget.installEventFilter(&recorder);
    parent.show();
    parent.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&parent));
    QVERIFY(browser.load(m_server.url(QStringLiteral("/plain.html"))));
    QTRY_VERIFY_WITH_TIMEOUT(browser.surface(), loadTimeout);

    QTest::mousePress(browser.surface(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QTest::mouseRelease(browser.surface(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QCOMPARE(recorder.seen.count(QEvent::MouseButtonPress), 1);
    QCOMPARE(parent.presses, 0);

    // The widget's focus is the page's focus.
    browser.widget.setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(browser.widget.hasFocus(), loadTimeout);
    QCOMPARE(QApplication::focusWidget(), browser.surface());
}

void TestWebBrowser::badPagesKeepEventLoopRunning_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("stalls");
    QTest::newRow("never finishes") << QByteArray("/stalled.html") << page("stalled", "") << true;
    QTest::newRow("endless script") << QByteArray("/endless.html")
                                    << page("endless", "<script>for (;;) {}</script>") << false;
    QTest::newRow("endless script after load")
        << QByteArray("/endless-later.html")
        << page("endless",
               "<script>window.onload = function () { setTimeout(function () { for (;;) {} }, 0); "
               "};</script>")
        << false;
    QTest::newRow("reloads itself") << QByteArray("/reload.html")
                                    << page("reload", "<script>location.reload();</script>") << false;
    QTest::newRow("changes its hash endlessly")
        << QByteArray("/hash-loop.html")
        << page("updater",
               "<script>var n = 0; setInterval(function () { location.hash = 'h' + n++; }, 1);</script>")
        << false;
}

void TestWebBrowser::badPagesKeepEventLoopRunning()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, content);
    QFETCH(bool, stalls);
    TestHttpResponse response = html(content);
    if (stalls)
        response.stallAfter = content.size() / 2;
    m_server.setRoute(path, response);

    BrowserFixture browser;
    browser.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser.widget));
    QVERIFY(browser.load(QStringLiteral("about:blank")));
    browser.navigate(m_server.url(QString::fromLatin1(path)));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestedPaths().contains(path), loadTimeout);

    // The synchronous calls answer within their bound, whatever the page does; the event loop
    // runs on meanwhile.
    QVERIFY(longestEventLoopGap(1500) < 1000);
    QElapsedTimer clock;
    clock.start();
    QScopedPointer<QAxObject> document(browser.widget.querySubObject("document"));
    browser.widget.property("LocationName");
    browser.navigate(QStringLiteral("javascript:void(0);"));
    QVERIFY(clock.elapsed() < 4000);
    QVERIFY(longestEventLoopGap(500) < 1000);

    // The next page still comes through.
    QVERIFY(browser.load(m_server.url(QStringLiteral("/plain.html"))));
    QCOMPARE(browser.completions.last().locationName, QStringLiteral("plain"));
}

void TestWebBrowser::pageThatNavigatesAwayCompletesAsItsTarget()
{
    m_server.setRoute("/away.html", html(page("away", "<script>location.replace('/plain.html');</script>")));
    BrowserFixture browser;
    browser.navigate(m_server.url(QStringLiteral("/away.html")));
    const QString target = m_server.url(QStringLiteral("/plain.html"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !browser.completions.isEmpty() && browser.completions.last().url == target, loadTimeout);
    QCOMPARE(browser.completions.last().locationName, QStringLiteral("plain"));
    for (const Completion& completion : qAsConst(browser.completions))
        QVERIFY(completion.hasDocument);
}

void TestWebBrowser::bigPageIsCaptured()
{
    QByteArray content = "<!DOCTYPE html><html><head><title>big</title></head><body>";
    const QByteArray paragraph = "<p>" + QByteArray(1000, 'x') + "</p>\n";
    while (content.size() < 20 * 1024 * 1024)
        content += paragraph;
    content += "<script>function change_serv(n) {}</script></body></html>";
    m_server.setRoute("/big.html", html(content));

    BrowserFixture browser;
    browser.navigate(m_server.url(QStringLiteral("/big.html")));
    QVERIFY(longestEventLoopGap(1000) < 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!browser.completions.isEmpty(), 60000);
    QScopedPointer<QAxObject> document(browser.widget.querySubObject("document"));
    QVERIFY(document);
    QScopedPointer<QAxObject> root(document->querySubObject("documentElement"));
    const QString outerHtml = root->property("outerHTML").toString();
    QVERIFY(outerHtml.size() > 20 * 1000 * 1000);
    QVERIFY(outerHtml.contains(QLatin1String("function change_serv")));
}

int main(int argc, char* argv[])
{
    prepareWebBrowserControl();
    QApplication app(argc, argv);
    TestWebBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webbrowser.moc"
