#include "UpdateService.h"

#include "Mirrors.h"
#include "VersionBuilder.h"

#include <QFile>
#include <QUrl>

bool UpdateService::start()
{
    if (!www.isValid() || !dns.start() || !http.start() || !pages.start())
        return false;
    http.setDocumentRoot(www.path());
    pages.setRoute(
        "/intro.html", TestHttpResponse::ok("<html><head><title>Intro</title></head></html>", "text/html"));
    setMirrorBase(http.baseUrl());
    setPageBase(pages.baseUrl());
    return true;
}

void UpdateService::setPageBase(const QString& baseUrl)
{
    pageBase = baseUrl;
}

void UpdateService::setMirrorBase(const QString& baseUrl)
{
    mirrorBase = baseUrl;
    dns.clearRecords();
    dns.addTxtRecord(hostName(), { "um=" + baseUrl.toUtf8().toBase64() });
}

QString UpdateService::patchRoot(const QString& name) const
{
    return mirrorBase + QLatin1Char('/') + name + QLatin1Char('/');
}

QString UpdateService::introRoot() const
{
    return pageBase + QStringLiteral("/intro.html");
}

void UpdateService::publishOptions(const QStringList& names)
{
    QList<VersionBuilder::OptionListVersion> versions;
    for (const QString& name : names)
        versions.append({ name, patchRoot(name), introRoot() });
    http.setRoute("/option.xml", TestHttpResponse::ok(VersionBuilder::optionList(versions), "text/xml"));
}

bool UpdateService::publishVersion(const QString& name, const QString& sourceFolder)
{
    VersionBuilder version(sourceFolder);
    return version.build(www.path() + QLatin1Char('/') + name);
}

QByteArray UpdateService::builtPatchList(const QString& name) const
{
    QFile file(www.path() + QLatin1Char('/') + name + QStringLiteral("/patch.dat"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void UpdateService::setFileBehaviour(const TestHttpResponse& behaviour)
{
    http.setDocumentRoot(www.path(), behaviour);
}

QList<QByteArray> UpdateService::patchListPaths(const QString& name) const
{
    const QByteArray folder = QUrl(patchRoot(name)).path().toUtf8();
    return { folder + "patch.dat", folder + "/patch.dat" };
}

void UpdateService::setPatchListRoute(const QString& name, const TestHttpResponse& response)
{
    for (const QByteArray& path : patchListPaths(name))
        http.setRoute(path, response);
}

void UpdateService::removePatchListRoute(const QString& name)
{
    for (const QByteArray& path : patchListPaths(name))
        http.removeRoute(path);
}

void UpdateService::publishPatchList(const QString& name, const QByteArray& body)
{
    setPatchListRoute(name, TestHttpResponse::ok(body));
}

void UpdateService::useInThisProcess() const
{
    mirrorHosts = QStringList { hostName() };
    mirrorResolver = dns.address();
}

QStringList UpdateService::launcherArguments() const
{
    return { QStringLiteral("--resolver=") + resolverAddress(),
        QStringLiteral("--mirror-host=") + hostName() };
}
