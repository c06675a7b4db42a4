#pragma once

#include "OptionsStruct.h"
#include "PatchEntry.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;

/// The GUI thread's object for everything the update service provides (mirror list, option
/// list, patch list) and for the launcher's own settings file.
class Updater : public QObject
{
    Q_OBJECT

public:
    enum CheckMode {
        QuickCheck = 0, ///< an update run skips the full-check entries
        FullCheck = 1,  ///< an update run verifies the full-check entries too
    };

    /// `exePath` names the running executable; the settings file is its base name with ".ini".
    Updater(QNetworkAccessManager* networkManager, const QString& exePath, QObject* parent);
    ~Updater() override;

    /// Writes every missing default into the settings file, then syncs it.
    void ensureDefaultSettings();
    bool autoRun() const;
    bool autoUpdate() const;
    bool forceFullCheck() const;
    QString gameVersion() const;
    QString language() const;
    /// Changes the saved game version in memory; the file follows with the next sync.
    void setGameVersion(const QString& version);
    /// Removes ForceFullCheck and syncs; leaves the file untouched when the key is absent.
    void removeForceFullCheck();

    /// Discovers the mirrors and fetches the option list; returns when that has ended.
    void loadOptions();
    /// Appends the mirrors that the TXT records of `host` list to the mirror list.
    void lookupMirrors(const QString& host);
    /// Asks the mirrors for the option list one after another: 0 on success, -1 when all failed.
    int downloadOptions();
    QString introRootPath() const;
    QString patchRootPath() const;
    QString patchInfoUrl() const;
    /// Starts fetching the patch list at `url` and returns at once.
    void downloadPatchInfo(const QString& url);
    /// Ends a patch-list retrieval in progress at once: the request is aborted, the list stays
    /// empty, the status says the update stopped, and neither `patchInfoParsed` nor
    /// `errorOccurred` follows. Does nothing when no retrieval runs.
    void abortPatchInfo();

    QMap<QString, OptionsStruct> options;
    QList<PatchEntry> patches;
    QSettings* settings;
    CheckMode checkMode;
    /// The window's manager: it carries the option-list and the patch-list requests.
    QNetworkAccessManager* networkManager;

    /// Bounds on the option-list and patch-list requests, far above any real list (an option
    /// list of a few versions is a few KB, a patch list of a million lines about 60 MB). A body
    /// past its bound, or a stall window without the progress that every transfer must make
    /// (`TransferBound`, headers included), ends the request as failed. The option list's
    /// bound also caps the time its parse can take (about half a millisecond per version).
    /// Tests shorten them.
    qint64 optionListMaxBytes = 1024 * 1024;
    qint64 patchListMaxBytes = 128 * 1024 * 1024;
    int listStallWindowMs = 30000;

signals:
    void optionsParsed(QMap<QString, OptionsStruct>& options);
    void patchInfoParsed(QList<PatchEntry>& patches);
    void statusChanged(QString statusStr);
    void errorOccurred(QString errorStr);
    void optionsParseFailed();

public slots:
    void optionsFinished();
    void patchInfoFinished();
    void setLanguage(QString language);
    void setFullCheckMode(bool bSet);

private:
    QPointer<QNetworkReply> patchInfoReply;
};
