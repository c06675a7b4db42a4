#include "QAxWidget.h"

#include "CapturedHtmlObject.h"
#include "WebBrowserView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QUuid>

namespace {

const QUuid webBrowserClsid(0x8856f961, 0x340a, 0x11d0, 0xa9, 0x6b, 0x00, 0xc0, 0x4f, 0xd7, 0x05, 0xa2);
const QString javascriptScheme = QStringLiteral("javascript:");
// A page busy in a script of its own keeps a read of its document from being answered.
constexpr int documentReadTimeoutMs = 2000;

} // namespace

QAxWidget::QAxWidget(QWidget* parent, Qt::WindowFlags f)
    : QWidget(parent, f)
{
    qRegisterMetaType<IDispatch*>("IDispatch*");
    // Presses on the page end here instead of reaching the widgets below (a draggable window).
    setAttribute(Qt::WA_NoMousePropagation);
}

QAxWidget::QAxWidget(const QString& c, QWidget* parent, Qt::WindowFlags f)
    : QAxWidget(parent, f)
{
    setControl(c);
}

QAxWidget::~QAxWidget()
{
    clear();
}

QObject* QAxWidget::qObject() const
{
    return const_cast<QAxWidget*>(this);
}

QString QAxWidget::locationName() const
{
    const QString title = m_document.value(QStringLiteral("title")).toString();
    return title.isEmpty() ? documentUrl() : title;
}

QString QAxWidget::documentUrl() const
{
    return m_document.value(QStringLiteral("URL")).toString();
}

QWebEngineView* QAxWidget::webEngineView() const
{
    return m_view;
}

bool QAxWidget::loadControl(const QUuid& clsid)
{
    if (clsid != webBrowserClsid)
        return false;
    m_view = new WebBrowserView(this);
    m_view->setGeometry(rect());
    setFocusProxy(m_view);
    connect(m_view, &WebBrowserView::documentCaptured, this, &QAxWidget::onDocumentCaptured);
    connect(m_view, &WebBrowserView::documentDiscarded, this, &QAxWidget::onDocumentDiscarded);
    connect(m_view, &WebBrowserView::surfacePressed, this, &QAxWidget::forwardSurfacePress);
    m_view->show();
    return true;
}

void QAxWidget::releaseControl()
{
    setFocusProxy(nullptr);
    delete m_view;
    m_view = nullptr;
    onDocumentDiscarded();
}

bool QAxWidget::invokeMethod(const QByteArray& normalizedSignature, const QVariantList& arguments, QVariant*)
{
    if (!m_view || normalizedSignature != "Navigate(QString)" || arguments.isEmpty())
        return false;
    navigate(arguments.first().toString());
    return true;
}

QAxObject* QAxWidget::createSubObject(const QByteArray& name)
{
    if (!m_view || !m_hasDocument || name != "document")
        return nullptr;
    // Inside DocumentComplete the capture is the document as it has just completed.
    if (!m_completing)
        refreshDocument();
    if (!m_hasDocument)
        return nullptr;
    return new CapturedHtmlObject(m_document, m_view);
}

void QAxWidget::resizeEvent(QResizeEvent* event)
{
    if (m_view)
        m_view->setGeometry(QRect(QPoint(0, 0), event->size()));
    QWidget::resizeEvent(event);
}

void QAxWidget::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void QAxWidget::navigate(const QString& target)
{
    const QString trimmed = target.trimmed();
    if (trimmed.startsWith(javascriptScheme, Qt::CaseInsensitive)) {
        const QString script = QUrl::fromPercentEncoding(trimmed.mid(javascriptScheme.size()).toUtf8());
        m_view->runPageScript(script);
        return;
    }
    QUrl url(trimmed, QUrl::TolerantMode);
    if (url.scheme().isEmpty())
        url = QUrl::fromUserInput(trimmed);
    m_view->openDocument(url);
}

void QAxWidget::forwardSurfacePress(QMouseEvent* event)
{
    // The engine's surface takes the press; the event filters installed on this widget still
    // get to see it, as they would with a control drawing into this widget itself.
    QMouseEvent forwarded(event->type(), mapFromGlobal(event->globalPos()), event->windowPos(),
        event->screenPos(), event->button(), event->buttons(), event->modifiers(), event->source());
    QCoreApplication::sendEvent(this, &forwarded);
}

void QAxWidget::onDocumentCaptured(const QVariantMap& capture, const QUrl& url)
{
    if (m_readsWaiting > 0) {
        m_holdsCompletion = true;
        m_heldCapture = capture;
        m_heldUrl = url;
        return;
    }
    m_document = capture;
    m_hasDocument = true;
    QVariant address(url.toString());
    m_completing = true;
    emit DocumentComplete(nullptr, address);
    m_completing = false;
}

void QAxWidget::onDocumentDiscarded()
{
    m_document.clear();
    m_hasDocument = false;
    m_holdsCompletion = false;
    m_heldCapture.clear();
}

void QAxWidget::refreshDocument()
{
    QVariantMap fresh;
    ++m_readsWaiting;
    const bool read = m_view->readDocument(&fresh, documentReadTimeoutMs);
    --m_readsWaiting;
    // Past the bound the document is answered as last captured.
    if (read && m_hasDocument)
        m_document = fresh;
    if (m_readsWaiting == 0 && m_holdsCompletion)
        QTimer::singleShot(0, this, &QAxWidget::emitHeldCompletion);
}

void QAxWidget::emitHeldCompletion()
{
    // A read started meanwhile reports the held completion when it ends.
    if (m_readsWaiting > 0 || !m_holdsCompletion)
        return;
    m_holdsCompletion = false;
    const QVariantMap capture = m_heldCapture;
    m_heldCapture.clear();
    onDocumentCaptured(capture, m_heldUrl);
}
