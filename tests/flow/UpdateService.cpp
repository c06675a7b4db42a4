#include "UpdateService.h"

#include "Mirrors.h"
#include "VersionBuilder.h"

#include <QFile>

bool UpdateService::start()
{
    if (!www.isValid() || !dns.start() || !http.start() || !pages.start())
        return false;
    http.setDocumentRoot(www.path());
    pages.setRoute("/intro.html", TestHttpResponse::ok("<html><head><title>Intro</title></head></html>", "text/html"));
    dns.addTxtRecord(hostName(), { "um=" + http.baseUrl().toUtf8().toBase64() });
    return true;
}

QString UpdateService::patchRoot(const QString& name) const
{
    return http.url(QLatin1Char('/') + name + QLatin1Char('/'));
}

QString UpdateService::introRoot() const
{
    return pages.url(QStringLiteral("/intro.html"));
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

void UpdateService::publishPatchList(const QString& name, const QByteArray& body)
{
    http.setRoute(QByteArray("/") + name.toUtf8() + "/patch.dat", TestHttpResponse::ok(body));
}

void UpdateService::useInThisProcess() const
{
    mirrorHosts = QStringList { hostName() };
    mirrorResolver = dns.address();
}

QStringList UpdateService::launcherArguments() const
{
    return { QStringLiteral("--resolver=") + resolverAddress(), QStringLiteral("--mirror-host=") + hostName() };
}
