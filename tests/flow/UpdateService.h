#pragma once

#include "TestDnsServer.h"
#include "TestHttpServer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

/// The test update service as the launcher finds it: one mirror host name whose TXT record
/// names the HTTP mirror, an option list there, and game versions built from folders.
class UpdateService
{
public:
    /// Starts the DNS responder and the HTTP mirror; false when either fails.
    bool start();

    static QString hostName() { return QStringLiteral("mirrors.flow.test"); }
    QString resolverAddress() const { return dns.address().toString(); }
    /// The patch root of version `name` ("http://127.0.0.1:PORT/<name>/").
    QString patchRoot(const QString& name) const;
    QString introRoot() const;

    /// Serves an option list naming `names` in this order (so each name's index is its position).
    void publishOptions(const QStringList& names);
    /// Builds version `name` from the files under `sourceFolder` and serves it; false on failure.
    bool publishVersion(const QString& name, const QString& sourceFolder);
    /// The patch list that `publishVersion` wrote for version `name`.
    QByteArray builtPatchList(const QString& name) const;
    /// How the version files (patch lists and packs without a route) are answered.
    void setFileBehaviour(const TestHttpResponse& behaviour);
    /// The request targets under which the launcher may ask for the patch list of version
    /// `name`: the patch root ends in '/', and "/patch.dat" follows it with or without the
    /// doubled separator collapsed.
    QList<QByteArray> patchListPaths(const QString& name) const;
    /// Answers both of `patchListPaths(name)` with `response`, or removes their routes.
    void setPatchListRoute(const QString& name, const TestHttpResponse& response);
    void removePatchListRoute(const QString& name);
    /// Serves `body` as the patch list of version `name`.
    void publishPatchList(const QString& name, const QByteArray& body);

    /// Publishes `baseUrl` (no final '/') as the mirror in place of the HTTP server's own URL;
    /// option lists published after this name patch roots under it.
    void setMirrorBase(const QString& baseUrl);
    /// Publishes `baseUrl` (no final '/') as the pages' server in place of its own URL; option
    /// lists published after this name pages under it.
    void setPageBase(const QString& baseUrl);
    /// Points this process's mirror discovery at the service.
    void useInThisProcess() const;
    /// The arguments that point a flow launcher at the service.
    QStringList launcherArguments() const;

    TestDnsServer dns;
    /// The mirror: option list, patch lists and packs, nothing else.
    TestHttpServer http;
    /// The versions' web pages, apart so that the mirror sees only the launcher's own requests.
    TestHttpServer pages;

private:
    QTemporaryDir www;
    QString mirrorBase;
    QString pageBase;
};
