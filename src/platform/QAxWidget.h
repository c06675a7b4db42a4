#pragma once

#include "ComTypes.h"
#include "QAxBase.h"

#include <QMetaType>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

class QWebEngineView;
class WebBrowserView;

// A widget hosting an ActiveX control. The control this platform offers is the WebBrowser
// control, class identifier "{8856f961-340a-11d0-a96b-00c04fd705a2}", shown through the web
// engine. It answers:
//  - dynamicCall("Navigate(const QString&)", address): loads the address; a "javascript:"
//    address runs its script in the current document instead;
//  - the property "LocationName": the document's title as last completed or read, or its address
//    when it has none;
//  - querySubObject("document"): the completed document (null while none has completed) as it
//    stands now, whose sub-objects "activeElement" and "documentElement" carry the properties
//    "id" and "outerHTML" and which offers ICustomDoc for handing over a document UI handler;
//  - the signal DocumentComplete once a document has finished loading (an error document too)
//    or has jumped to a fragment of itself, and has been captured.
class QAxWidget : public QWidget, public QAxBase
{
    Q_OBJECT
    Q_PROPERTY(QString LocationName READ locationName)
    Q_PROPERTY(bool AddressBar READ addressBar WRITE setAddressBar)
    Q_PROPERTY(int ToolBar READ toolBar WRITE setToolBar)

public:
    explicit QAxWidget(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    explicit QAxWidget(const QString& c, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~QAxWidget() override;

    QObject* qObject() const override;

    QString locationName() const;
    bool addressBar() const { return m_addressBar; }
    void setAddressBar(bool visible) { m_addressBar = visible; }
    int toolBar() const { return m_toolBar; }
    void setToolBar(int visible) { m_toolBar = visible; }

    /// The engine view of the loaded control, or null: for reading the engine's own state.
    QWebEngineView* webEngineView() const;

signals:
    /// `pDisp` is always null here; `URL` holds the completed document's address as text.
    void DocumentComplete(IDispatch* pDisp, QVariant& URL);

protected:
    bool loadControl(const QUuid& clsid) override;
    void releaseControl() override;
    bool invokeMethod(
        const QByteArray& normalizedSignature, const QVariantList& arguments, QVariant* result) override;
    QAxObject* createSubObject(const QByteArray& name) override;

    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString documentUrl() const;
    void navigate(const QString& target);
    void forwardSurfacePress(QMouseEvent* event);
    void onDocumentCaptured(const QVariantMap& capture, const QUrl& url);
    void onDocumentDiscarded();
    void refreshDocument();
    void emitHeldCompletion();

    WebBrowserView* m_view = nullptr;
    QVariantMap m_document;
    bool m_hasDocument = false;
    // While a read of the document waits for the engine, a completion is held back and
    // reported after it, so that the host's handlers never run inside their own calls.
    int m_readsWaiting = 0;
    bool m_completing = false;
    bool m_holdsCompletion = false;
    QVariantMap m_heldCapture;
    QUrl m_heldUrl;
    bool m_addressBar = true;
    int m_toolBar = 1;
};

Q_DECLARE_METATYPE(IUnknown*)
Q_DECLARE_METATYPE(IDispatch*)
