#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AppGlobals.h"
#include "DetachableProcess.h"
#include "FileSystemPath.h"
#include "LauncherFiles.h"
#include "LauncherNetworkManager.h"
#include "LauncherSwap.h"
#include "ManagerProxy.h"
#include "Mirrors.h"
#include "MsHtml.h"
#include "ProxySettings.h"
#include "QWinTaskbarButton.h"
#include "QWinTaskbarProgress.h"
#include "RepaintThrottle.h"
#include "SelectGameDialog.h"
#include "SettingsDialog.h"
#include "UpdateFileController.h"
#include "Updater.h"
#include "WebBrowserEventFilter.h"

#include <ActiveQt/QAxObject>

#include <QApplication>
#include <QBitmap>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QPixmap>
#include <QSettings>
#include <QShowEvent>
#include <QUrl>

#include <limits>

namespace {

/// The window is painted at most this often (25 frames a second).
constexpr int repaintIntervalMs = 40;

/// Status and error texts are shown on one line.
QString withoutLineBreaks(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QString()).replace(QLatin1Char('\n'), QString());
}

/// The progress bar holds int values: counts of files of 2 GiB or more go onto it in KiB (or
/// larger units), both by the same divisor, so the bar shows their true fraction.
qlonglong progressBarDivisor(qlonglong bytesTotal)
{
    qlonglong divisor = 1;
    while (bytesTotal / divisor > std::numeric_limits<int>::max())
        divisor *= 1024;
    return divisor;
}

/// The controls that the window states switch.
enum StateControl : unsigned {
    GameVersionControl = 0x01,
    CheckModeControl = 0x02,
    SettingsControl = 0x04,
    UpdateControl = 0x08,
    CancelControl = 0x10,
    StartControl = 0x20,
    LanguageControls = 0x40,
};
constexpr unsigned everyStateControl = 0x7f;

/// Enables the controls in `enabled` and disables the other ones in `switched`; the controls
/// outside `switched` keep their state.
void switchControls(Ui::MainWindow* ui, unsigned switched, unsigned enabled)
{
    const QPair<StateControl, QWidget*> controls[] = {
        { GameVersionControl, ui->cbGameVersion },
        { CheckModeControl, ui->cbCheckMode },
        { SettingsControl, ui->pbSettings },
        { UpdateControl, ui->pbUpdate },
        { CancelControl, ui->pbCancel },
        { StartControl, ui->pbStart },
        { LanguageControls, ui->pbLangEN },
        { LanguageControls, ui->pbLangRU },
    };
    for (const auto& [control, widget] : controls) {
        if (switched & control)
            widget->setEnabled(enabled & control);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and start-up
// ---------------------------------------------------------------------------------------------

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    exePath = LauncherFiles::exePath();

    // Leftovers of an earlier self-replacement; absent or locked files are passed over.
    QFile::remove(fileSystemPath(LauncherFiles::oldCopy(exePath)));
    QFile::remove(fileSystemPath(LauncherFiles::leftoverNewLauncher()));

    setMask(QPixmap(QStringLiteral(":/Resources/MainBackground.png")).mask());
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    ui->setupUi(this);
    new RepaintThrottle(this, repaintIntervalMs);
    setAllDisabledUI();
    ui->axWidget->hide();

    browserEventFilter = new WebBrowserEventFilter(this);
    ui->axWidget->installEventFilter(browserEventFilter);

    networkManager = new LauncherNetworkManager(this);
    updater = new Updater(networkManager, exePath, this);
    controller = new UpdateFileController(this);

    taskbarButton = new QWinTaskbarButton(this);
    // The browser control makes the native window on Windows; here it is made explicitly.
    winId();
    taskbarButton->setWindow(windowHandle());
    taskbarProgress = taskbarButton->progress();
    taskbarProgress->reset();

    connect(this, &MainWindow::languageChanged, updater, &Updater::setLanguage);
    connect(updater, &Updater::statusChanged, this, &MainWindow::setStatus);
    connect(updater, &Updater::errorOccurred, this, &MainWindow::setError);
    connect(updater, &Updater::optionsParsed, this, &MainWindow::processOptions);
    connect(updater, &Updater::patchInfoParsed, this, &MainWindow::processPatchInfo);
    connect(controller, &UpdateFileController::statusChanged, this, &MainWindow::setStatus);
    connect(controller, &UpdateFileController::errorOccurred, this, &MainWindow::setError);
    connect(controller, &UpdateFileController::progressFileChanged, this, &MainWindow::setFileProgress);
    connect(controller, &UpdateFileController::progressTotalChanged, this, &MainWindow::setTotalProgress);
    connect(controller, &UpdateFileController::updateFilesFinished, this, &MainWindow::preStartGame);
    connect(controller, &UpdateFileController::updateFilesStopped, this, &MainWindow::setReadyUpdateUI);
    connect(controller, &UpdateFileController::selfUpdateRequired, this, &MainWindow::selfUpdate);
    connect(ui->pbCancel, &QAbstractButton::clicked, controller, &UpdateFileController::stopAnyWork);
    connect(
        controller, &UpdateFileController::updateFilesStopped, taskbarProgress, &QWinTaskbarProgress::stop);
    connect(controller, &UpdateFileController::updateFilesFinished, this,
        [this] { QApplication::alert(this, 0); });

    QMetaObject::invokeMethod(this, "init", Qt::QueuedConnection);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::init()
{
    ui->axWidget->dynamicCall("Navigate(const QString&)", QStringLiteral("about:blank"));
    updater->ensureDefaultSettings();
    setGlobalProxy();
    setLanguage(updater->language());
    if (!updater->gameVersion().isEmpty())
        loadOptions();
    else
        firstLaunch();
}

void MainWindow::processPatchInfo(QList<PatchEntry>&)
{
}

void MainWindow::loadOptions()
{
    updater->loadOptions();
    if (mirrorList.isEmpty())
        setError(QCoreApplication::translate("Updater", "All update mirrors are down!"));
}

// ---------------------------------------------------------------------------------------------
// Window states
// ---------------------------------------------------------------------------------------------

void MainWindow::setAllDisabledUI()
{
    switchControls(ui, everyStateControl & ~SettingsControl, 0);
}

void MainWindow::setReadyUpdateUI()
{
    const bool fullCheckForced = updater->forceFullCheck();
    if (fullCheckForced)
        ui->cbCheckMode->setCheckState(Qt::Checked);
    const unsigned runControls = CancelControl | StartControl | (fullCheckForced ? CheckModeControl : 0u);
    switchControls(ui, everyStateControl, everyStateControl & ~runControls);
}

void MainWindow::setUpdateStartedUI()
{
    switchControls(ui, everyStateControl, CancelControl);
    taskbarProgress->show();
    taskbarProgress->resume();
}

void MainWindow::setReadyStartGameUI()
{
    switchControls(ui, everyStateControl, everyStateControl & ~CancelControl);
}

// ---------------------------------------------------------------------------------------------
// Status line and progress
// ---------------------------------------------------------------------------------------------

void MainWindow::setStatus(QString status)
{
    ui->lblStatus->setText(withoutLineBreaks(status));
}

void MainWindow::setError(QString error)
{
    ui->lblStatus->setText(
        ui->lblStatus->text() + tr(" Error (") + withoutLineBreaks(error) + QLatin1Char(')'));
}

void MainWindow::setFileProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (bytesTotal <= 0 || bytesReceived <= 0)
        return;
    const qlonglong divisor = progressBarDivisor(bytesTotal);
    ui->progressFile->setMaximum(static_cast<int>(bytesTotal / divisor));
    ui->progressFile->setValue(static_cast<int>(bytesReceived / divisor));
}

void MainWindow::setTotalProgress(int itemsProcessed, int itemsTotal)
{
    if (itemsTotal <= 0 || itemsProcessed <= 0)
        return;
    ui->progressTotal->setMaximum(itemsTotal);
    ui->progressTotal->setValue(itemsProcessed);
    taskbarProgress->setMaximum(itemsTotal);
    taskbarProgress->setValue(itemsProcessed);
}

// ---------------------------------------------------------------------------------------------
// Moving the frameless window and showing it
// ---------------------------------------------------------------------------------------------

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragOffset = event->globalPos() - frameGeometry().topLeft();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    move(event->globalPos() - dragOffset);
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event)
{
    setAttribute(Qt::WA_Mapped);
    QMainWindow::showEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Language switching
// ---------------------------------------------------------------------------------------------

void MainWindow::setLanguage(QString text)
{
    if (text == currentLanguage)
        return;
    currentLanguage = text;
    if (text.contains(QLatin1String("en"), Qt::CaseInsensitive)) {
        ui->pbLangEN->setChecked(true);
        setEnglishUI();
    }
    if (text.contains(QLatin1String("ru"), Qt::CaseInsensitive)) {
        ui->pbLangRU->setChecked(true);
        setRussianUI();
    }
    setLanguageHtml(nullptr);
    emit languageChanged(text);

    QSettings gameSettings(fileSystemPath(QStringLiteral(".\\system\\system.ini")), QSettings::IniFormat);
    gameSettings.setValue(QStringLiteral("Options/Language"), currentLanguage);
}

void MainWindow::on_pbLangEN_clicked(bool)
{
    setLanguage(QStringLiteral("EN"));
}

void MainWindow::on_pbLangRU_clicked(bool)
{
    setLanguage(QStringLiteral("RU"));
}

void MainWindow::setEnglishUI()
{
    for (QPushButton* button : { ui->pbUpdate, ui->pbCancel, ui->pbStart }) {
        QString sheet = button->styleSheet();
        sheet.replace(QLatin1String("_RU"), QLatin1String("_EN"))
            .replace(QLatin1String("/RU/"), QLatin1String("/EN/"));
        button->setStyleSheet(sheet);
    }
    QCoreApplication::removeTranslator(&translator);
    ui->retranslateUi(this);
}

void MainWindow::setRussianUI()
{
    for (QPushButton* button : { ui->pbUpdate, ui->pbCancel, ui->pbStart }) {
        QString sheet = button->styleSheet();
        sheet.replace(QLatin1String("_EN"), QLatin1String("_RU"))
            .replace(QLatin1String("/EN/"), QLatin1String("/RU/"));
        button->setStyleSheet(sheet);
    }
    if (translator.load(QStringLiteral(":/ru.qm")))
        QCoreApplication::installTranslator(&translator);
    ui->retranslateUi(this);
}

// ---------------------------------------------------------------------------------------------
// Update and game-start flow
// ---------------------------------------------------------------------------------------------

void MainWindow::processOptions(QMap<QString, OptionsStruct>& options)
{
    ui->cbGameVersion->clear();
    for (const OptionsStruct& option : qAsConst(options))
        ui->cbGameVersion->insertItem(option.index, option.name);
    ui->cbGameVersion->setCurrentIndex(-1);

    const QString savedVersion = updater->gameVersion();
    if (!options.contains(savedVersion)) {
        firstLaunch();
        return;
    }
    ui->cbGameVersion->setCurrentText(savedVersion);
    ui->axWidget->hide();
    ui->axWidget->dynamicCall("Navigate(const QString&)", updater->introRootPath());
    repaint();

    setReadyUpdateUI();
    setStatus(tr("Ready to update game files!"));
    if (updater->autoUpdate())
        on_pbUpdate_clicked(true);
}

void MainWindow::on_cbGameVersion_activated(QString selectedGame)
{
    updater->setGameVersion(selectedGame);
    ui->axWidget->hide();
    ui->axWidget->dynamicCall("Navigate(const QString&)", updater->introRootPath());
    repaint();
}

void MainWindow::on_cbCheckMode_toggled(bool checked)
{
    updater->setFullCheckMode(checked);
    if (ui->cbCheckMode->isEnabled())
        setReadyUpdateUI();
}

void MainWindow::on_pbUpdate_clicked(bool)
{
    setUpdateStartedUI();

    QEventLoop loop;
    bool listArrived = false;
    bool abandoned = false;
    const auto endWait = [&] {
        listArrived = true;
        loop.quit();
    };
    connect(updater, &Updater::patchInfoParsed, &loop, endWait);
    connect(updater, &Updater::errorOccurred, &loop, endWait);
    // A cancel press during the wait gives up this update at once, whatever the list does.
    connect(ui->pbCancel, &QAbstractButton::clicked, &loop, [&] {
        abandoned = true;
        updater->abortPatchInfo();
        endWait();
    });

    updater->downloadPatchInfo(updater->patchInfoUrl());
    if (!listArrived)
        loop.exec();

    if (abandoned || updater->patches.isEmpty()) {
        setReadyUpdateUI();
        return;
    }
    emit controller->operate(
        updater->patchRootPath(), updater->patches, updater->checkMode, updater->settings);
}

void MainWindow::preStartGame()
{
    updater->removeForceFullCheck();
    setReadyStartGameUI();
    if (updater->autoRun())
        startGame();
}

void MainWindow::on_pbStart_clicked()
{
    startGame();
}

void MainWindow::startGame()
{
    setStatus(tr("Starting game..."));

    const QString gameFolder = QCoreApplication::applicationDirPath() + QStringLiteral("\\system\\");
    auto* game = new DetachableProcess(this);
    game->setWorkingDirectory(fileSystemPath(gameFolder));
    connect(game, &QProcess::errorOccurred, this, &MainWindow::handleStartGameError);
    connect(game, &QProcess::started, qApp, &QCoreApplication::quit);
    game->start(fileSystemPath(gameFolder + QStringLiteral("vorta.exe")), { QStringLiteral("updated=1") });
    game->waitForStarted(30000);
    // From here on the object no longer tracks the game: deleting it neither stops nor waits.
    game->setProcessState(QProcess::NotRunning);
    game->deleteLater();
}

void MainWindow::handleStartGameError(QProcess::ProcessError)
{
    if (const auto* game = qobject_cast<const QProcess*>(sender()))
        setError(game->errorString());
}

void MainWindow::on_pbClose_clicked()
{
    controller->stopAnyWork();
    close();
}

void MainWindow::on_pbMinimize_clicked(bool)
{
    setWindowState(Qt::WindowMinimized);
}

void MainWindow::on_pbSettings_clicked()
{
    launchSettingsDialog();
}

// ---------------------------------------------------------------------------------------------
// Self-replacement
// ---------------------------------------------------------------------------------------------

void MainWindow::selfUpdate(QString newUpdaterFileName)
{
    QMessageBox message(
        QMessageBox::Information, QString(), tr("Application restart is required!"), QMessageBox::Ok);
    message.exec();

    LauncherSwap swap(exePath, newUpdaterFileName);
    if (!swap.run()) {
        // Restarting the unchanged launcher would only repeat the same update and the same failure.
        qWarning() << "Self-replacement failed:" << swap.errorString();
        setError(swap.errorString());
        return;
    }

    QCoreApplication::quit();
    emit aboutToRestart();
    // The executable's name in its folder, rather than the path it was started through: the
    // entry point has changed the current folder, so a relative start path no longer holds here.
    const QString program = QDir::current().absoluteFilePath(fileSystemPath(exePath));
    QProcess::startDetached(program, QCoreApplication::arguments());
}

// ---------------------------------------------------------------------------------------------
// Embedded web page
// ---------------------------------------------------------------------------------------------

void MainWindow::on_axWidget_DocumentComplete(IDispatch*, QVariant& URL)
{
    const QUrl url(URL.toString(), QUrl::TolerantMode);
    const QString location = ui->axWidget->property("LocationName").toString();
    QAxObject* document = ui->axWidget->querySubObject("document");
    if (!document)
        return;

    if (location.toLower() == QLatin1String("about:blank")) {
        ICustomDoc* customDoc = nullptr;
        document->queryInterface(IID_ICustomDoc, reinterpret_cast<void**>(&customDoc));
        if (customDoc) {
            customDoc->SetUIHandler(&docHostUIHandler);
            customDoc->Release();
        }
    } else {
        if (!ui->axWidget->isVisible())
            ui->axWidget->show();
        if (location.toLower() == QLatin1String("updater")) {
            if (QAxObject* element = document->querySubObject("activeElement")) {
                const QString id = element->property("id").toString();
                const bool languageLocked = !ui->pbLangEN->isEnabled() || !ui->pbLangRU->isEnabled();
                if (id == QLatin1String("enlang")) {
                    if (languageLocked)
                        setLanguageHtml(document);
                    else
                        setLanguage(QStringLiteral("EN"));
                } else if (id == QLatin1String("rulang")) {
                    if (languageLocked)
                        setLanguageHtml(document);
                    else
                        setLanguage(QStringLiteral("RU"));
                } else if (!url.hasFragment()) {
                    setLanguageHtml(document);
                }
                delete element;
            }
        }
    }
    delete document;
}

void MainWindow::setLanguageHtml(QAxObject* targetDocument)
{
    QAxObject* document = targetDocument ? targetDocument : ui->axWidget->querySubObject("document");
    if (!document)
        return;
    if (QAxObject* root = document->querySubObject("documentElement")) {
        const QString html = root->property("outerHTML").toString();
        if (html.contains(QLatin1String("function change_serv"), Qt::CaseInsensitive)) {
            if (currentLanguage.toLower() == QLatin1String("en"))
                ui->axWidget->dynamicCall(
                    "Navigate(const QString&)", QStringLiteral("javascript:change_serv(6);"));
            if (currentLanguage.toLower() == QLatin1String("ru"))
                ui->axWidget->dynamicCall(
                    "Navigate(const QString&)", QStringLiteral("javascript:change_serv(7);"));
        }
        delete root;
    }
    if (!targetDocument)
        delete document;
}

// ---------------------------------------------------------------------------------------------
// Proxy set-up
// ---------------------------------------------------------------------------------------------

void MainWindow::setGlobalProxy()
{
    readProxySettings(updater->settings, &globalProxy);

    // The proxy is the launcher's own: its two managers take it, every later request of
    // theirs goes through it (or directly), and no connection made before is used again. The
    // rest of the process, the web page among it, goes the way the system's configuration
    // says, as the system's own browser does.
    setManagerProxy(networkManager, globalProxy);
    controller->setProxy(globalProxy);
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

// ---------------------------------------------------------------------------------------------
// First-launch dialog
// ---------------------------------------------------------------------------------------------

void MainWindow::firstLaunch()
{
    SelectGameDialog dialog(this);

    // While the dialog lives the option list goes to the dialog only.
    disconnect(updater, &Updater::optionsParsed, this, &MainWindow::processOptions);

    connect(&dialog, &SelectGameDialog::languageChangedAtFirstLaunh, this, &MainWindow::setLanguage);
    connect(&dialog, &SelectGameDialog::fullCheckModeToggled, ui->cbCheckMode, &QAbstractButton::setChecked);
    connect(&dialog, &SelectGameDialog::askForSettingsDialog, this, &MainWindow::launchSettingsDialog);
    connect(&dialog, &SelectGameDialog::statusChanged, this, &MainWindow::setStatus);
    connect(&dialog, &SelectGameDialog::errorOccurred, this, &MainWindow::setError);
    connect(updater, &Updater::optionsParsed, &dialog, &SelectGameDialog::processOptions);
    connect(updater, &Updater::errorOccurred, &dialog, &SelectGameDialog::clearGameList);
    connect(this, &MainWindow::languageChanged, &dialog, &SelectGameDialog::retranslateDialog);

    // The first update is a full check unless the player clears the box.
    dialog.presetFullCheck();
    dialog.presetLanguage(currentLanguage);

    // The retrieval runs to its end before the dialog is shown.
    loadOptions();
    dialog.exec();

    const QString chosenGame = dialog.selectedGame();
    if (chosenGame.isEmpty()) {
        controller->stopAnyWork();
        close();
        return;
    }
    updater->setGameVersion(chosenGame);
    processOptions(updater->options);
    connect(updater, &Updater::optionsParsed, this, &MainWindow::processOptions);
}

// ---------------------------------------------------------------------------------------------
// Settings dialog
// ---------------------------------------------------------------------------------------------

void MainWindow::launchSettingsDialog()
{
    SettingsDialog dialog(updater->settings, this);
    dialog.loadSettings();
    if (dialog.exec() != QDialog::Accepted)
        return;

    setAllDisabledUI();
    dialog.saveSettings();
    setGlobalProxy();
    setStatus(QString());
    // A changed connection takes effect at once: the option list is fetched again from the
    // mirror discovery on, for whichever handler listens to it now.
    loadOptions();
}
