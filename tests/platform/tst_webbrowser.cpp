#include "PageServer.h"

#include "MsHtml.h"
#include "QAxObject.h"
#include "QAxWidget.h"
#include "WebEngineStartup.h"

#include <QApplication>
#include <QtTest>

namespace {

const QString webBrowserClsid = QStringLiteral("{8856f961-340a-11d0-a96b-00c04fd705a2}");
constexpr int loadTimeout = 20000;

QByteArray page(const QByteArray& title, const QByteArray& body)
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// Records what the control reports for each completed document, read inside the signal as a
// window would.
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
            completions.append({ url.toString(), widget.property("LocationName").toString(), document != nullptr });
            delete document;
        });
    }

    void navigate(const QUrl& url) { widget.dynamicCall("Navigate(const QString&)", url.toString()); }

    // Navigates and waits for that document to complete.
    bool load(const QUrl& url)
    {
        const int before = completions.size();
        navigate(url);
        return QTest::qWaitFor([&] { return completions.size() > before; }, loadTimeout)
            && completions.last().url == url.toString();
    }

    QAxWidget widget;
    QList<Completion> completions;
};

bool hasDocument(QAxWidget& widget)
{
    QScopedPointer<QAxObject> document(widget.querySubObject("document"));
    return document;
}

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
    void noDocumentBeforeCompletion();
    void javascriptAddressRunsInCurrentDocument();

private:
    PageServer m_server;
};

void TestWebBrowser::initTestCase()
{
    QVERIFY(m_server.start());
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
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<bool>("titled");
    QTest::newRow("title") << page("Hello page", "<p>hello</p>") << true;
    QTest::newRow("no title") << QByteArray("<html><body>untitled</body></html>") << false;
}

void TestWebBrowser::completedDocumentIsReported()
{
    QFETCH(QByteArray, html);
    QFETCH(bool, titled);
    const QString path = QStringLiteral("/report-%1.html").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    m_server.addPage(path, html);

    BrowserFixture browser;
    browser.widget.hide();
    QVERIFY(browser.load(m_server.url(path)));
    QCOMPARE(browser.completions.size(), 1);
    const Completion& completion = browser.completions.first();
    QVERIFY(completion.hasDocument);
    QCOMPARE(completion.locationName, titled ? QStringLiteral("Hello page") : m_server.url(path).toString());
    QVERIFY(browser.widget.isHidden());

    QScopedPointer<QAxObject> document(browser.widget.querySubObject("document"));
    QVERIFY(document);
    QScopedPointer<QAxObject> root(document->querySubObject("documentElement"));
    QVERIFY(root);
    QVERIFY(root->property("outerHTML").toString().startsWith(QLatin1String("<html>")));
    QVERIFY(!document->querySubObject("noSuchObject"));
}

void TestWebBrowser::noDocumentBeforeCompletion()
{
    m_server.addStalledPath(QStringLiteral("/never.html"));
    m_server.addPage(QStringLiteral("/first.html"), page("first", ""));
    BrowserFixture browser;
    QVERIFY(!hasDocument(browser.widget));
    QVERIFY(browser.load(m_server.url(QStringLiteral("/first.html"))));

    // A new load drops the completed document until the new one completes, which it never does.
    browser.navigate(m_server.url(QStringLiteral("/never.html")));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requests().contains(QStringLiteral("/never.html")), loadTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!hasDocument(browser.widget), loadTimeout);
    QTest::qWait(300);
    QCOMPARE(browser.completions.size(), 1);
}

void TestWebBrowser::javascriptAddressRunsInCurrentDocument()
{
    m_server.addPage(QStringLiteral("/script.html"),
        page("script", "<script>function change_serv(n) { new Image().src = '/called?n=' + n; }</script>"));
    BrowserFixture browser;
    QVERIFY(browser.load(m_server.url(QStringLiteral("/script.html"))));
    browser.widget.dynamicCall("Navigate(const QString&)", QStringLiteral("javascript:change_serv(7);"));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requests().contains(QStringLiteral("/called?n=7")), loadTimeout);
    QCOMPARE(browser.completions.size(), 1);
    QVERIFY(hasDocument(browser.widget));
}

int main(int argc, char* argv[])
{
    prepareWebBrowserControl();
    QApplication app(argc, argv);
    TestWebBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webbrowser.moc"
