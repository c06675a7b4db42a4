#pragma once

#include "DocHostUIHandler.h"
#include "OptionsStruct.h"
#include "PatchEntry.h"

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QString>

#include <ActiveQt/QAxWidget>

class QMouseEvent;
class QNetworkAccessManager;
class QShowEvent;
class QWinTaskbarButton;
class QWinTaskbarProgress;
class UpdateFileController;
class Updater;
class WebBrowserEventFilter;

namespace Ui {
class MainWindow;
}

/// The launcher's frameless window: it owns the Updater, the update file controller and the
/// taskbar entry, shows the version's web page, and runs the update and the game start.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    /// Builds the form, creates the Updater and the worker thread, and queues init().
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

signals:
    void languageChanged(QString language);
    /// A self-replacement is about to start the new launcher while this one ends: whatever
    /// keeps the game folder to this launcher must let go now.
    void aboutToRestart();

public slots:
    /// The start-up sequence; runs once, queued by the constructor.
    void init();
    void launchSettingsDialog();
    void preStartGame();
    void handleStartGameError(QProcess::ProcessError error);

private slots:
    void on_pbSettings_clicked();
    void on_pbClose_clicked();
    void processOptions(QMap<QString, OptionsStruct>& options);
    /// The patch list is taken by the update button's own wait; nothing to do here.
    void processPatchInfo(QList<PatchEntry>& patches);
    void on_axWidget_DocumentComplete(IDispatch* pDisp, QVariant& URL);
    void on_cbGameVersion_activated(QString selectedGame);
    void on_pbMinimize_clicked(bool checked);
    void on_pbUpdate_clicked(bool checked);
    /// Ignores reports with a zero or negative count, so the bar keeps its last value.
    void setFileProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    /// Ignores reports with a zero or negative count; also moves the taskbar indicator.
    void setTotalProgress(int itemsProcessed, int itemsTotal);
    /// Replaces the status line (line breaks removed).
    void setStatus(QString status);
    /// Appends " Error (", the text (line breaks removed) and ")" to the status line.
    void setError(QString error);
    /// Applies a language text; one equal to the current one is ignored.
    void setLanguage(QString text);
    void on_pbLangEN_clicked(bool checked);
    void on_pbLangRU_clicked(bool checked);
    void selfUpdate(QString newUpdaterFileName);
    void on_cbCheckMode_toggled(bool checked);
    void setAllDisabledUI();
    void setReadyUpdateUI();
    void setUpdateStartedUI();
    void setReadyStartGameUI();
    void setEnglishUI();
    void setRussianUI();
    void setGlobalProxy();
    void on_pbStart_clicked();
    void setLanguageHtml(QAxObject* targetDocument);

private:
    void firstLaunch();
    void startGame();
    /// Runs mirror discovery and the option list; says so on the status line when no DNS host
    /// named any mirror, which discovery itself leaves unreported.
    void loadOptions();

    Ui::MainWindow* ui;
    QPoint dragOffset;
    QNetworkAccessManager* networkManager;
    Updater* updater;
    UpdateFileController* controller;
    QString currentLanguage;
    QString exePath;
    QWinTaskbarButton* taskbarButton;
    QWinTaskbarProgress* taskbarProgress;
    WebBrowserEventFilter* browserEventFilter;
    DocHostUIHandler docHostUIHandler;
};
