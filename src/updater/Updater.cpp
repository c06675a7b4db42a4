#include "Updater.h"

#include "FileSystemPath.h"
#include "LauncherFiles.h"
#include "Mirrors.h"
#include "OptionListParser.h"
#include "PatchListParser.h"
#include "PlainRequest.h"
#include "ReplyWatchdog.h"
#include "SettingsKeys.h"
#include "SettingsText.h"
#include "WebUrl.h"

#include <QDnsLookup>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

namespace {

/// The list request for `url`, parsed tolerantly.
QNetworkRequest listRequest(const QString& url)
{
    return plainRequest(QUrl(url, QUrl::TolerantMode));
}

/// The mirror base URLs of one TXT record: its first string must start with "um=", followed
/// by Base64 (characters outside the alphabet skipped) of ';'-separated UTF-8 text that ends
/// at the first NUL byte.
QStringList mirrorsOfRecord(const QList<QByteArray>& strings)
{
    if (strings.isEmpty() || !strings.first().startsWith("um="))
        return QStringList();
    const QByteArray decoded = QByteArray::fromBase64(strings.first().mid(3));
    const int nul = decoded.indexOf('\0');
    QStringList mirrors;
    const QStringList items = QString::fromUtf8(nul < 0 ? decoded : decoded.left(nul))
                                  .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        if (isWebUrl(item))
            mirrors.append(item);
    }
    return mirrors;
}

} // namespace

Updater::Updater(QNetworkAccessManager* networkManager, const QString& exePath, QObject* parent)
    : QObject(parent)
    , settings(
          new QSettings(fileSystemPath(LauncherFiles::settingsFile(exePath)), QSettings::IniFormat, this))
    , checkMode(QuickCheck)
    , networkManager(networkManager)
{
}

Updater::~Updater() = default;

void Updater::ensureDefaultSettings()
{
    const QList<QPair<QString, QVariant>> defaults = {
        { SettingsKeys::proxyType, 0 },
        { SettingsKeys::proxyAddress, QString() },
        { SettingsKeys::proxyPort, 0 },
        { SettingsKeys::proxyUser, QString() },
        { SettingsKeys::proxyPass, QString() },
        { SettingsKeys::autoUpdate, 0 },
        { SettingsKeys::autoRun, 0 },
        { SettingsKeys::gameVersion, QString() },
        { SettingsKeys::language, QStringLiteral("EN") },
        { SettingsKeys::selfUpdate, 1 },
    };
    for (const auto& [key, value] : defaults) {
        if (!settings->contains(key))
            settings->setValue(key, value);
    }
    settings->sync();
}

bool Updater::autoRun() const
{
    return settings->value(SettingsKeys::autoRun, false).toBool();
}

bool Updater::autoUpdate() const
{
    return settings->value(SettingsKeys::autoUpdate, false).toBool();
}

bool Updater::forceFullCheck() const
{
    return settings->value(SettingsKeys::forceFullCheck, false).toBool();
}

QString Updater::gameVersion() const
{
    return settingsText(settings, SettingsKeys::gameVersion);
}

QString Updater::language() const
{
    return settingsText(settings, SettingsKeys::language, QStringLiteral("EN"));
}

void Updater::setGameVersion(const QString& version)
{
    settings->setValue(SettingsKeys::gameVersion, version);
}

void Updater::removeForceFullCheck()
{
    if (!settings->contains(SettingsKeys::forceFullCheck))
        return;
    settings->remove(SettingsKeys::forceFullCheck);
    settings->sync();
}

void Updater::setLanguage(QString language)
{
    settings->setValue(SettingsKeys::language, language);
    settings->sync();
}

void Updater::setFullCheckMode(bool bSet)
{
    checkMode = bSet ? FullCheck : QuickCheck;
}

void Updater::loadOptions()
{
    mirrorList.clear();
    shuffleList(mirrorHosts);
    const QStringList hosts = mirrorHosts;
    for (const QString& host : hosts) {
        lookupMirrors(host);
        if (!mirrorList.isEmpty()) {
            downloadOptions();
            return;
        }
    }
}

void Updater::lookupMirrors(const QString& host)
{
    auto* lookup = new QDnsLookup(this);
    QEventLoop loop;
    bool done = false;
    connect(lookup, &QDnsLookup::finished, &loop, [lookup, &loop, &done] {
        if (lookup->error() == QDnsLookup::NoError) {
            const QList<QDnsTextRecord> records = lookup->textRecords();
            for (const QDnsTextRecord& record : records)
                mirrorList.append(mirrorsOfRecord(record.values()));
        }
        lookup->deleteLater();
        done = true;
        loop.quit();
    });
    lookup->setType(QDnsLookup::TXT);
    lookup->setName(host);
    if (!mirrorResolver.isNull())
        lookup->setNameserver(mirrorResolver);
    lookup->lookup();
    if (!done)
        loop.exec();
}

int Updater::downloadOptions()
{
    emit statusChanged(tr("Downloading options..."));
    options.clear();
    shuffleList(mirrorList);

    QEventLoop loop;
    connect(this, &Updater::optionsParsed, &loop, [&loop] { loop.exit(0); });
    connect(this, &Updater::optionsParseFailed, &loop, [&loop] { loop.exit(-1); });
    const QStringList mirrors = mirrorList;
    for (const QString& mirror : mirrors) {
        QNetworkReply* reply = networkManager->get(listRequest(mirror + QStringLiteral("/option.xml")));
        new ReplyWatchdog(reply, optionListMaxBytes, listStallWindowMs, tr("Options are too large!"),
            tr("Update server stopped responding!"));
        connect(reply, &QNetworkReply::finished, this, &Updater::optionsFinished);
        const int result = loop.exec();
        // Freed here, once its answer has been handled: a deletion left for later would wait
        // for the caller's event loop.
        delete reply;
        if (result == 0)
            return 0;
    }
    emit errorOccurred(tr("All update mirrors are down!"));
    return -1;
}

void Updater::optionsFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    options.clear();

    const auto fail = [this](const QString& error) {
        emit errorOccurred(error);
        emit optionsParseFailed();
    };
    if (ReplyWatchdog::hasFailed(reply))
        return fail(ReplyWatchdog::failureText(reply));

    switch (parseOptionList(ReplyWatchdog::body(reply), options)) {
    case OptionListParse::Parsed:
        break;
    case OptionListParse::Malformed:
        return fail(tr("Xml options parsing error!"));
    case OptionListParse::NoVersions:
        return fail(tr("Options are empty!"));
    }
    emit optionsParsed(options);
}

QString Updater::introRootPath() const
{
    return options.value(gameVersion()).introRoot;
}

QString Updater::patchRootPath() const
{
    return options.value(gameVersion()).patchRoot;
}

QString Updater::patchInfoUrl() const
{
    QUrl url(options.value(gameVersion()).patchRoot + QStringLiteral("/patch.dat"), QUrl::TolerantMode);
    // Qt 5.15's NormalizePathSegments resolves dot segments but leaves runs of '/' alone, and
    // can even make one ("/x/./y/../z/" becomes "/x//z/"): collapse before and after it.
    static const QRegularExpression slashRuns(QStringLiteral("/{2,}"));
    const auto collapseSlashes = [](QUrl& target) {
        target.setPath(
            target.path(QUrl::FullyEncoded).replace(slashRuns, QStringLiteral("/")), QUrl::TolerantMode);
    };
    collapseSlashes(url);
    url = url.adjusted(QUrl::NormalizePathSegments);
    collapseSlashes(url);
    return url.toString();
}

void Updater::downloadPatchInfo(const QString& url)
{
    emit statusChanged(tr("Update info downloading..."));
    patches.clear();
    QNetworkReply* reply = networkManager->get(listRequest(url));
    new ReplyWatchdog(reply, patchListMaxBytes, listStallWindowMs, tr("Update info is too large!"),
        tr("Update server stopped responding!"));
    connect(reply, &QNetworkReply::finished, this, &Updater::patchInfoFinished);
    patchInfoReply = reply;
}

void Updater::abortPatchInfo()
{
    QNetworkReply* reply = patchInfoReply;
    if (!reply || !reply->isRunning())
        return;
    patchInfoReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    emit statusChanged(tr("Update stopped!"));
}

void Updater::patchInfoFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply == patchInfoReply)
        patchInfoReply = nullptr;
    if (ReplyWatchdog::hasFailed(reply)) {
        emit errorOccurred(ReplyWatchdog::failureText(reply));
        return;
    }
    if (parsePatchList(ReplyWatchdog::body(reply), patches) == 0) {
        emit errorOccurred(tr("Update info is empty!"));
        return;
    }
    emit patchInfoParsed(patches);
}
