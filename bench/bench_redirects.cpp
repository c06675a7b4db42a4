// Packs behind redirects over HTTPS (a mirror sending each to another host, as to a CDN): the
// launcher's reply next to the network layer's own, on the same servers in one run, with the
// connections each cost the servers and the time a pack.
#include "LauncherNetworkManager.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int packs = 200;
constexpr int waitMs = 20000;

struct Run
{
    bool ok = true;
    double msPerPack = 0;
    int connections = 0;
};

Run fetchAll(QNetworkAccessManager* manager, TestHttpServer* mirror, TestHttpServer* cdn,
    const QSslConfiguration& tls, const QString& prefix)
{
    Run run;
    const int connectionsBefore = mirror->connectionCount() + cdn->connectionCount();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < packs && run.ok; ++i) {
        QNetworkRequest request(QUrl(mirror->url(prefix + QString::number(i))));
        request.setSslConfiguration(tls);
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        run.ok = reply->isFinished() && reply->error() == QNetworkReply::NoError
            && reply->readAll().size() == 4096;
    }
    run.msPerPack = double(timer.nsecsElapsed()) / 1e6 / packs;
    run.connections = mirror->connectionCount() + cdn->connectionCount() - connectionsBefore;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestCertificates certificates;
    if (!certificates.make({ QStringLiteral("127.0.0.1") })) {
        std::fprintf(stderr, "%s\n", qPrintable(certificates.errorString()));
        return 1;
    }
    TestHttpServer mirror;
    TestHttpServer cdn;
    for (TestHttpServer* server : { &mirror, &cdn }) {
        server->setTls(certificates.server(), certificates.serverKey());
        if (!server->start())
            return 1;
    }
    // One set of paths for each reply, so that neither finds the other's connections warm.
    for (const char* prefix : { "/ours/p", "/qt/p" }) {
        for (int i = 0; i < packs; ++i) {
            const QByteArray path = prefix + QByteArray::number(i);
            mirror.setRoute(
                path, TestHttpResponse::redirect(cdn.url(QString::fromLatin1(path)).toLatin1(), 302));
            cdn.setRoute(path, TestHttpResponse::ok(QByteArray(4096, 'p')));
        }
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(certificates.authority());

    LauncherNetworkManager launcherManager;
    const Run ours = fetchAll(&launcherManager, &mirror, &cdn, tls, QStringLiteral("/ours/p"));
    QNetworkAccessManager qtManager;
    const Run qt = fetchAll(&qtManager, &mirror, &cdn, tls, QStringLiteral("/qt/p"));
    if (!ours.ok || !qt.ok) {
        std::fprintf(stderr, "a request failed\n");
        return 1;
    }
    std::printf("%d packs over HTTPS, each redirected to another host\n", packs);
    std::printf("  launcher's reply: %.2f ms a pack, %d connections\n", ours.msPerPack, ours.connections);
    std::printf("  Qt's reply:       %.2f ms a pack, %d connections\n", qt.msPerPack, qt.connections);
    std::printf("  ratio (Qt / launcher): %.2f\n", qt.msPerPack / ours.msPerPack);
    return 0;
}
