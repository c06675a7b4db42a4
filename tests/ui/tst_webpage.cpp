#include "TestHttpServer.h"
#include "WebPageTesting.h"

#include "DocHostUIHandler.h"
#include "MainWindow.h"
#include "Mirrors.h"
#include "WebBrowserEventFilter.h"
#include "WebEngineStartup.h"

#include <ActiveQt/QAxObject>
#include <ActiveQt/QAxWidget>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

using namespace WebPageTesting;

namespace {

constexpr int loadTimeout = 20000;

// The page's change_serv records each call, read back through the engine.
const QByteArray changeServ = "<script>var calls = []; function change_serv(n) { calls.push(n); }</script>";

// A page whose element `focusedId` has the focus when it finishes loading (none: the body).
QByteArray languagePage(const QByteArray& title, const QByteArray& focusedId, bool withChangeServ)
{
    QByteArray body
        = "<button id='enlang'>EN</button><button id='rulang'>RU</button><button id='EnLang'>En</button>";
    if (withChangeServ)
        body += changeServ;
    if (!focusedId.isEmpty())
        body += "<script>document.getElementById('" + focusedId + "').focus();</script>";
    return page(title, body);
}

} // namespace

class TestWebPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void blankStartPageGetsHandler_data();
    void blankStartPageGetsHandler();
    void handlerRemovesMenuAndScrollBars();
    void languageExchange_data();
    void languageExchange();
    void languageChangeTellsCurrentPage();
    void fragmentLinkSwitchesLanguage();
    void errorDocumentIsShown_data();
    void errorDocumentIsShown();

    void queryInterface_data();
    void queryInterface();
    void hostInfoAndUnusedMethods();
    void pressGivesWebWidgetFocus();
    void filterPassesEveryEvent();

    void badPagesLeaveLauncherUsable_data();
    void badPagesLeaveLauncherUsable();
    void hashLoopLeavesLauncherUsable();
    void bigUpdaterPageGetsLanguage();

private:
    // Starts a window in a fresh game folder whose settings name a version and `language`,
    // and waits for its blank start page to complete.
    void startWindow(const QString& language = QStringLiteral("EN"));
    // Navigates the window's browser and waits for the document at `url` to complete.
    bool load(const QString& url);
    // The calls the current page's change_serv has received, once every call sent so far
    // has run in the page.
    QVariantList pageCalls();
    // Evaluates `script` in the current page and waits for its answer.
    QVariant evaluate(const QString& script);
    QString savedGameLanguage() const;

    template<typename T> T* child(const char* name) const
    {
        return window->findChild<T*>(QLatin1String(name));
    }
    QAxWidget* axWidget() const { return child<QAxWidget>("axWidget"); }
    QWidget* surface() const { return axWidget()->webEngineView()->focusProxy(); }

    TestHttpServer server;
    QTemporaryDir configHome;
    std::unique_ptr<QTemporaryDir> folder;
    QString previousFolder;
    std::unique_ptr<MainWindow> window;
    QStringList completed;
};

void TestWebPage::initTestCase()
{
    QVERIFY(server.start());
    // The window looks for mirrors at start; with no host names it asks no DNS server.
    mirrorHosts.clear();
    QVERIFY(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    previousFolder = QDir::currentPath();
    server.setRoute("/plain.html", html(page("plain", "<p>plain</p>" + changeServ)));
}

void TestWebPage::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QVERIFY(QDir::setCurrent(folder->path()));
    completed.clear();
}

void TestWebPage::cleanup()
{
    window.reset();
    QDir::setCurrent(previousFolder);
    folder.reset();
}

void TestWebPage::startWindow(const QString& language)
{
    const QString settingsName
        = QFileInfo(QCoreApplication::applicationFilePath()).baseName() + QStringLiteral(".ini");
    {
        QSettings settings(folder->filePath(settingsName), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Options/GameVersion"), QStringLiteral("Test"));
        settings.setValue(QStringLiteral("Options/Language"), language);
    }
    window = std::make_unique<MainWindow>();
    connect(axWidget(), &QAxWidget::DocumentComplete, this,
        [this](IDispatch*, QVariant& url) { completed.append(url.toString()); });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE_WITH_TIMEOUT(completed, QStringList { QStringLiteral("about:blank") }, loadTimeout);
}

bool TestWebPage::load(const QString& url)
{
    const int before = completed.size();
    axWidget()->dynamicCall("Navigate(const QString&)", url);
    return QTest::qWaitFor([&] { return completed.size() > before; }, loadTimeout) && completed.last() == url;
}

QVariantList TestWebPage::pageCalls()
{
    return evaluate(QStringLiteral("calls")).toList();
}

QVariant TestWebPage::evaluate(const QString& script)
{
    QVariant answer;
    bool answered = false;
    axWidget()->webEngineView()->page()->runJavaScript(script, [&](const QVariant& result) {
        answer = result;
        answered = true;
    });
    if (!QTest::qWaitFor([&] { return answered; }, loadTimeout))
        return QStringLiteral("no answer");
    return answer;
}

QString TestWebPage::savedGameLanguage() const
{
    QSettings gameSettings(folder->filePath(QStringLiteral("system/system.ini")), QSettings::IniFormat);
    return gameSettings.value(QStringLiteral("Options/Language")).toString();
}

void TestWebPage::blankStartPageGetsHandler_data()
{
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<bool>("shown");
    QTest::newRow("About:Blank is blank") << QByteArray("About:Blank") << false;
    QTest::newRow("ABOUT:BLANK is blank") << QByteArray("ABOUT:BLANK") << false;
    QTest::newRow("other title") << QByteArray("News") << true;
    QTest::newRow("longer title") << QByteArray("about:blank page") << true;
}

void TestWebPage::blankStartPageGetsHandler()
{
    QFETCH(QByteArray, title);
    QFETCH(bool, shown);
    server.setRoute("/titled.html", html(page(title, "")));
    startWindow();
    // The blank start page stays hidden and has been given the handler.
    QVERIFY(axWidget()->isHidden());
    QVERIFY(axWidget()->webEngineView()->page()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars)
        == false);

    QVERIFY(load(server.url(QStringLiteral("/titled.html"))));
    QCOMPARE(axWidget()->isVisible(), shown);
}

void TestWebPage::handlerRemovesMenuAndScrollBars()
{
    server.setRoute(
        "/overflow.html", html(page("overflow", "<div style='width:3000px;height:3000px'>big</div>")));
    startWindow();
    QVERIFY(load(server.url(QStringLiteral("/overflow.html"))));
    QVERIFY(axWidget()->isVisible());

    QVariant room;
    bool answered = false;
    axWidget()->webEngineView()->page()->runJavaScript(
        QStringLiteral("[window.innerWidth - document.documentElement.clientWidth,"
                       " window.innerHeight - document.documentElement.clientHeight, "
                       "document.documentElement.scrollWidth]"),
        [&](const QVariant& result) {
            room = result;
            answered = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(answered, loadTimeout);
    QCOMPARE(room.toList().value(0).toInt(), 0);
    QCOMPARE(room.toList().value(1).toInt(), 0);
    QVERIFY(room.toList().value(2).toInt() >= 3000);

    QTRY_VERIFY_WITH_TIMEOUT(surface(), loadTimeout);
    QTest::mouseClick(surface(), Qt::RightButton, Qt::NoModifier, QPoint(40, 40));
    QTest::qWait(500);
    QVERIFY(!visibleMenu());
}

void TestWebPage::languageExchange_data()
{
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("focused");
    QTest::addColumn<bool>("withChangeServ");
    QTest::addColumn<bool>("fragment");
    QTest::addColumn<bool>("updateRunning");
    QTest::addColumn<QString>("startLanguage");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QVariantList>("calls");

    const QVariantList none;
    const QVariantList english { 6 };
    const QVariantList russian { 7 };
    QTest::newRow("rulang switches to Russian")
        << QByteArray("UPDATER") << QByteArray("rulang") << true << false << false << "EN"
        << "RU" << russian;
    QTest::newRow("enlang switches to English")
        << QByteArray("Updater") << QByteArray("enlang") << true << false << false << "RU"
        << "EN" << english;
    QTest::newRow("enlang while English does nothing")
        << QByteArray("updater") << QByteArray("enlang") << true << false << false << "EN"
        << "EN" << none;
    QTest::newRow("update running: rulang answered in English")
        << QByteArray("UPDATER") << QByteArray("rulang") << true << false << true << "EN"
        << "EN" << english;
    QTest::newRow("update running: enlang answered in Russian")
        << QByteArray("updater") << QByteArray("enlang") << true << false << true << "RU"
        << "RU" << russian;
    QTest::newRow("EnLang is another id")
        << QByteArray("updater") << QByteArray("EnLang") << true << false << false << "EN"
        << "EN" << english;
    QTest::newRow("nothing focused gets the language")
        << QByteArray("updater") << QByteArray() << true << false << false << "RU"
        << "RU" << russian;
    QTest::newRow("address with a fragment gets nothing")
        << QByteArray("updater") << QByteArray() << true << true << false << "EN"
        << "EN" << none;
    QTest::newRow("fragment does not stop a request")
        << QByteArray("updater") << QByteArray("rulang") << true << true << false << "EN"
        << "RU" << russian;
    QTest::newRow("other title only shows")
        << QByteArray("News") << QByteArray("rulang") << true << false << false << "EN"
        << "EN" << none;
    QTest::newRow("language text English sends nothing")
        << QByteArray("updater") << QByteArray() << true << false << false << "English"
        << "English" << none;
}

void TestWebPage::languageExchange()
{
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, focused);
    QFETCH(bool, withChangeServ);
    QFETCH(bool, fragment);
    QFETCH(bool, updateRunning);
    QFETCH(QString, startLanguage);
    QFETCH(QString, language);
    QFETCH(QVariantList, calls);
    server.setRoute("/lang.html", html(languagePage(title, focused, withChangeServ)));

    startWindow(startLanguage);
    QVERIFY(
        QMetaObject::invokeMethod(window.get(), updateRunning ? "setUpdateStartedUI" : "setReadyUpdateUI"));
    QCOMPARE(savedGameLanguage(), startLanguage);
    QString url = server.url(QStringLiteral("/lang.html"));
    if (fragment)
        url += QStringLiteral("#news");
    QVERIFY(load(url));
    QVERIFY(axWidget()->isVisible());

    QCOMPARE(savedGameLanguage(), language);
    QCOMPARE(child<QPushButton>("pbLangRU")->isChecked(), language == QLatin1String("RU"));
    QCOMPARE(pageCalls(), calls);
}

void TestWebPage::languageChangeTellsCurrentPage()
{
    server.setRoute("/lang-plain.html", html(languagePage("News", "", true)));
    // The function is there, but not as the text the launcher looks for.
    server.setRoute("/no-function.html",
        html(languagePage("updater", "", false)
            + "<script>var calls = []; var change_serv = function (n) { calls.push(n); };</script>"));
    server.setRoute("/late-function.html", html(page("News", "<p>late</p>")));
    startWindow();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setReadyUpdateUI"));

    // Any page with the function hears of a language change, whatever its title.
    QVERIFY(load(server.url(QStringLiteral("/lang-plain.html"))));
    QCOMPARE(pageCalls(), QVariantList());
    QTest::mouseClick(child<QPushButton>("pbLangRU"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("pbLangEN"), Qt::LeftButton);
    QCOMPARE(pageCalls(), (QVariantList { 7, 6 }));

    // A page without the text never gets a navigation.
    QVERIFY(load(server.url(QStringLiteral("/no-function.html"))));
    QCOMPARE(pageCalls(), QVariantList());
    QTest::mouseClick(child<QPushButton>("pbLangRU"), Qt::LeftButton);
    QCOMPARE(pageCalls(), QVariantList());
    QCOMPARE(savedGameLanguage(), QStringLiteral("RU"));

    // A page that gains the function after loading is told of a later change.
    QVERIFY(load(server.url(QStringLiteral("/late-function.html"))));
    QCOMPARE(evaluate(QStringLiteral("var s = document.createElement('script');"
                                     "s.text = 'var calls = []; function change_serv(n) { calls.push(n); }';"
                                     "document.body.appendChild(s); typeof change_serv"))
                 .toString(),
        QStringLiteral("function"));
    QTest::mouseClick(child<QPushButton>("pbLangEN"), Qt::LeftButton);
    QCOMPARE(pageCalls(), QVariantList { 6 });
}

void TestWebPage::fragmentLinkSwitchesLanguage()
{
    server.setRoute("/jump.html",
        html(page("updater",
            "<a id='rulang' href='#ru' style='position:absolute;left:0;top:0;width:200px;height:100px'>RU</a>"
            "<div style='height:3000px'></div><p id='ru'>ru</p>"
                + changeServ)));
    startWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setReadyUpdateUI"));
    const QString url = server.url(QStringLiteral("/jump.html"));
    QVERIFY(load(url));
    QCOMPARE(pageCalls(), QVariantList { 6 });

    QTRY_VERIFY_WITH_TIMEOUT(surface(), loadTimeout);
    QTest::mouseClick(surface(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTRY_COMPARE_WITH_TIMEOUT(completed.last(), url + QStringLiteral("#ru"), loadTimeout);
    QCOMPARE(savedGameLanguage(), QStringLiteral("RU"));
    QVERIFY(child<QPushButton>("pbLangRU")->isChecked());
    QCOMPARE(pageCalls(), (QVariantList { 6, 7 }));
}

void TestWebPage::errorDocumentIsShown_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404 with a body") << 404;
    QTest::newRow("500 with a body") << 500;
    QTest::newRow("connection refused") << 0;
}

void TestWebPage::errorDocumentIsShown()
{
    QFETCH(int, status);
    QString url;
    if (status == 0) {
        url = refusedPageUrl();
        QVERIFY(!url.isEmpty());
    } else {
        TestHttpResponse response = html(page("updater", "<p>no page here</p>" + changeServ));
        response.status = status;
        server.setRoute("/error.html", response);
        url = server.url(QStringLiteral("/error.html"));
    }
    startWindow(QStringLiteral("RU"));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setReadyUpdateUI"));
    QVERIFY(load(url));
    QVERIFY(axWidget()->isVisible());
    // A server's error page takes part like any other page.
    if (status != 0)
        QCOMPARE(pageCalls(), QVariantList { 7 });
}

void TestWebPage::queryInterface_data()
{
    QTest::addColumn<QUuid>("iid");
    QTest::addColumn<bool>("found");
    QTest::newRow("IUnknown") << QUuid(IID_IUnknown) << true;
    QTest::newRow("IDocHostUIHandler") << QUuid(IID_IDocHostUIHandler) << true;
    QTest::newRow("ICustomDoc") << QUuid(IID_ICustomDoc) << false;
    QTest::newRow("IDispatch") << QUuid(IID_IDispatch) << false;
    // Differs from IDocHostUIHandler in the last byte only: all 16 bytes count.
    QTest::newRow("near IDocHostUIHandler")
        << QUuid(QStringLiteral("{bd3f23c0-d43e-11cf-893b-00aa00bdce1b}")) << false;
}

void TestWebPage::queryInterface()
{
    QFETCH(QUuid, iid);
    QFETCH(bool, found);
    DocHostUIHandler handler;
    void* object = &iid;
    const HRESULT result = handler.QueryInterface(guidFromUuid(iid), &object);
    QCOMPARE(result, found ? S_OK : E_NOINTERFACE);
    QCOMPARE(object, found ? static_cast<void*>(static_cast<IDocHostUIHandler*>(&handler)) : nullptr);
    QCOMPARE(handler.QueryInterface(guidFromUuid(iid), nullptr), E_POINTER);
    QCOMPARE(handler.AddRef(), ULONG(1));
    QCOMPARE(handler.Release(), ULONG(1));
    QCOMPARE(handler.Release(), ULONG(1));
}

void TestWebPage::hostInfoAndUnusedMethods()
{
    DocHostUIHandler handler;
    OLECHAR css[] = u"p{}";
    DOCHOSTUIINFO info { sizeof(DOCHOSTUIINFO), DOCHOSTUIFLAG_NO3DBORDER, DOCHOSTUIDBLCLK_SHOWCODE, css,
        nullptr };
    QCOMPARE(handler.GetHostInfo(&info), S_OK);
    QCOMPARE(info.cbSize, ULONG(20));
    QCOMPARE(info.dwFlags,
        DWORD(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_SCROLL_NO));
    QCOMPARE(info.dwDoubleClick, DWORD(DOCHOSTUIDBLCLK_DEFAULT));
    QCOMPARE(info.pchHostCss, css);
    QCOMPARE(info.pchHostNS, nullptr);

    POINT point { 1, 2 };
    QCOMPARE(handler.ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, nullptr, nullptr), S_OK);

    // Unused methods write nothing to their out arguments.
    auto* external = reinterpret_cast<IDispatch*>(&point);
    QCOMPARE(handler.GetExternal(&external), E_NOTIMPL);
    QCOMPARE(external, reinterpret_cast<IDispatch*>(&point));
    LPOLESTR translated = css;
    QCOMPARE(handler.TranslateUrl(0, css, &translated), E_NOTIMPL);
    QCOMPARE(translated, css);
    LPOLESTR key = css;
    QCOMPARE(handler.GetOptionKeyPath(&key, 0), E_NOTIMPL);
    QCOMPARE(key, css);
    QCOMPARE(handler.ShowUI(0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    QCOMPARE(handler.HideUI(), E_NOTIMPL);
    QCOMPARE(handler.UpdateUI(), E_NOTIMPL);
    QCOMPARE(handler.EnableModeless(1), E_NOTIMPL);
    QCOMPARE(handler.OnDocWindowActivate(1), E_NOTIMPL);
    QCOMPARE(handler.OnFrameWindowActivate(1), E_NOTIMPL);
    QCOMPARE(handler.ResizeBorder(nullptr, nullptr, 0), E_NOTIMPL);
    QCOMPARE(handler.TranslateAccelerator(nullptr, nullptr, 0), E_NOTIMPL);
    QCOMPARE(handler.GetDropTarget(nullptr, nullptr), E_NOTIMPL);
    QCOMPARE(handler.FilterDataObject(nullptr, nullptr), E_NOTIMPL);
}

void TestWebPage::pressGivesWebWidgetFocus()
{
    startWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(load(server.url(QStringLiteral("/plain.html"))));
    auto* combo = child<QWidget>("cbGameVersion");
    combo->setEnabled(true);
    combo->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(combo->hasFocus(), loadTimeout);
    QVERIFY(!axWidget()->hasFocus());

    // A press that reaches the web widget without the window system's focus handling (as the
    // platform's control reports one) is turned into focus by the window's filter alone.
    QMouseEvent press(
        QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(axWidget(), &press);
    QVERIFY(axWidget()->hasFocus());
    combo->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(combo->hasFocus(), loadTimeout);

    QTRY_VERIFY_WITH_TIMEOUT(surface(), loadTimeout);
    QTest::mousePress(surface(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QVERIFY(axWidget()->hasFocus());
    QTest::mouseRelease(surface(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The press is the page's, not the window's: the window does not move.
    const QPoint position = window->pos();
    QTest::mouseMove(surface(), QPoint(120, 120));
    QCOMPARE(window->pos(), position);
}

void TestWebPage::filterPassesEveryEvent()
{
    QWidget host;
    host.setFocusPolicy(Qt::StrongFocus);
    auto* browser = new QAxWidget(&host);
    browser->setFocusPolicy(Qt::StrongFocus);
    auto* other = new QWidget(&host);
    other->setFocusPolicy(Qt::StrongFocus);
    WebBrowserEventFilter filter;
    host.show();
    host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host));

    QMouseEvent press(
        QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(
        QEvent::MouseButtonRelease, QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);

    other->setFocus();
    QVERIFY(!filter.eventFilter(browser, &release));
    QVERIFY(!filter.eventFilter(browser, &key));
    QVERIFY(other->hasFocus());
    QVERIFY(!filter.eventFilter(other, &press));
    QVERIFY(!filter.eventFilter(nullptr, &press));
    QVERIFY(other->hasFocus());

    QVERIFY(!filter.eventFilter(browser, &press));
    QVERIFY(browser->hasFocus());
    QVERIFY(!filter.eventFilter(browser, &press));
    QVERIFY(browser->hasFocus());
}

void TestWebPage::badPagesLeaveLauncherUsable_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("stalls");
    QTest::newRow("never finishes") << QByteArray("/stalled.html") << page("updater", changeServ) << true;
    QTest::newRow("endless script") << QByteArray("/endless.html")
                                    << page("updater", changeServ + "<script>for (;;) {}</script>") << false;
    QTest::newRow("navigates itself away")
        << QByteArray("/loop.html")
        << page("updater", "<script>location.replace('/loop.html?again');</script>") << false;
}

void TestWebPage::badPagesLeaveLauncherUsable()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, content);
    QFETCH(bool, stalls);
    TestHttpResponse response = html(content);
    if (stalls)
        response.stallAfter = content.size() / 2;
    server.setRoute(path, response);

    startWindow();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setReadyUpdateUI"));
    axWidget()->dynamicCall("Navigate(const QString&)", server.url(QString::fromLatin1(path)));
    QTRY_VERIFY_WITH_TIMEOUT(server.requestedPaths().contains(path), loadTimeout);

    QVERIFY(longestEventLoopGap(1500) < 1000);
    QTest::mouseClick(child<QPushButton>("pbLangRU"), Qt::LeftButton);
    QCOMPARE(savedGameLanguage(), QStringLiteral("RU"));
    QVERIFY(child<QPushButton>("pbUpdate")->isEnabled());
    QVERIFY(longestEventLoopGap(500) < 1000);
    QVERIFY(axWidget()->isHidden());
    QCOMPARE(completed.size(), 1);

    // Choosing another page afterwards shows it.
    QVERIFY(load(server.url(QStringLiteral("/plain.html"))));
    QVERIFY(axWidget()->isVisible());
}

void TestWebPage::hashLoopLeavesLauncherUsable()
{
    server.setRoute("/hash-loop.html",
        html(page("updater",
            changeServ
                + "<script>var n = 0; setInterval(function () { location.hash = 'h' + n++; }, "
                  "1);</script>")));
    startWindow();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setReadyUpdateUI"));
    const QString url = server.url(QStringLiteral("/hash-loop.html"));
    axWidget()->dynamicCall("Navigate(const QString&)", url);
    QTRY_VERIFY_WITH_TIMEOUT(completed.size() > 5, loadTimeout);
    QVERIFY(axWidget()->isVisible());

    QVERIFY(longestEventLoopGap(1000) < 1000);
    QTest::mouseClick(child<QPushButton>("pbLangRU"), Qt::LeftButton);
    QCOMPARE(savedGameLanguage(), QStringLiteral("RU"));
    // Told once on loading (no fragment yet) and once on the change; the jumps tell nothing.
    QCOMPARE(pageCalls(), (QVariantList { 6, 7 }));
    QVERIFY(longestEventLoopGap(500) < 1000);
    QVERIFY(load(server.url(QStringLiteral("/plain.html"))));
}

void TestWebPage::bigUpdaterPageGetsLanguage()
{
    QByteArray content = "<!DOCTYPE html><html><head><title>updater</title></head><body>";
    const QByteArray paragraph = "<p>" + QByteArray(1000, 'x') + "</p>\n";
    while (content.size() < 20 * 1024 * 1024)
        content += paragraph;
    content += changeServ + "</body></html>";
    server.setRoute("/big.html", html(content));

    startWindow(QStringLiteral("RU"));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setReadyUpdateUI"));
    axWidget()->dynamicCall("Navigate(const QString&)", server.url(QStringLiteral("/big.html")));
    QVERIFY(longestEventLoopGap(1000) < 1000);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 60000);
    QVERIFY(axWidget()->isVisible());
    QCOMPARE(pageCalls(), QVariantList { 7 });
}

int main(int argc, char* argv[])
{
    prepareWebBrowserControl();
    QApplication app(argc, argv);
    TestWebPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webpage.moc"
