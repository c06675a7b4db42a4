#pragma once

#include <QUrl>
#include <QVariantMap>
#include <QWebEngineView>

struct IDocHostUIHandler;
class QWebEngineProfile;

// The web engine view inside the WebBrowser control. It keeps no data on disk, captures what
// the control's synchronous calls need once a document has finished loading, and consults the
// document UI handler, once one is set, about the context menu and the scroll bars.
class WebBrowserView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit WebBrowserView(QWidget* parent = nullptr);
    ~WebBrowserView() override;

    /// Loads `url` in a fresh page, so that a page whose script never returns cannot hold up
    /// the documents that follow.
    void openDocument(const QUrl& url);
    /// Runs a script in the page's own script context; the result is not awaited.
    void runPageScript(const QString& script);
    /// Reads the current document afresh into `capture` (as documentCaptured gives it), waiting
    /// at most `timeoutMs` for the engine's answer; user input waits meanwhile. False when the
    /// page did not answer in time or moved on to another document.
    bool readDocument(QVariantMap* capture, int timeoutMs);
    /// The handler is kept (not owned) and asked before every context menu and for every new
    /// document's host flags; null removes it.
    void setUIHandler(IDocHostUIHandler* handler);
    IDocHostUIHandler* uiHandler() const;

signals:
    /// A new document has started loading: the previous capture no longer describes the page.
    void documentDiscarded();
    /// The main document at `url` finished loading (the engine's error document included), or
    /// it jumped to another fragment of itself; `capture` holds its title, address, focused
    /// element and root element (each element with its id and outer HTML).
    void documentCaptured(const QVariantMap& capture, const QUrl& url);
    /// A mouse button went down on the engine's surface, before the engine handles it.
    void surfacePressed(QMouseEvent* event);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWebEnginePage* createPage();
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onUrlChanged(const QUrl& url);
    void captureDocument();
    void applyHostInfo();

    QWebEngineProfile* m_profile = nullptr;
    IDocHostUIHandler* m_uiHandler = nullptr;
    // Counts loads so that a capture answered after the page has moved on is dropped.
    quint64 m_loadGeneration = 0;
    // Between the start of a load and its end no document is complete.
    bool m_loading = true;
    // The address of the document last captured, to tell a jump within it from a new one.
    QUrl m_capturedUrl;
    // One capture at a time: changes made while one is under way are captured after it.
    bool m_captureInFlight = false;
    bool m_captureAgain = false;
};
