#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AppGlobals.h"
#include "FileSystemPath.h"
#include "QWinTaskbarButton.h"
#include "QWinTaskbarProgress.h"
#include "SelectGameDialog.h"
#include "SettingsDialog.h"
#include "UpdateFileController.h"
#include "Updater.h"
#include "WebBrowserEventFilter.h"

#include <QApplication>
#include <QBitmap>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QSettings>
#include <QShowEvent>

namespace {

/// The running executable's file name, extension included.
QString appFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

/// The running executable's file name up to its first point.
QString appBaseName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).baseName();
}

/// Status and error texts are shown on one line.
QString withoutLineBreaks(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QString()).replace(QLatin1Char('\n'), QString());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and start-up
// ---------------------------------------------------------------------------------------------

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    exePath = QStringLiteral(".\\") + appFileName();

    // Leftovers of an earlier self-replacement; absent or locked files are passed over.
    QFile::remove(fileSystemPath(exePath + QStringLiteral(".old")));
    QFile::remove(fileSystemPath(appBaseName() + QStringLiteral(".!!!.exe")));

    setMask(QPixmap(QStringLiteral(":/Resources/MainBackground.png")).mask());
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    ui->setupUi(this);
    setAllDisabledUI();
    ui->axWidget->hide();

    browserEventFilter = new WebBrowserEventFilter(this);
    ui->axWidget->installEventFilter(browserEventFilter);

    networkManager = new QNetworkAccessManager(this);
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
    connect(controller, &UpdateFileController::updateFilesStopped, taskbarProgress, &QWinTaskbarProgress::stop);
    connect(controller, &UpdateFileController::updateFilesFinished, this, [this] { QApplication::alert(this, 0); });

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
        updater->loadOptions();
    else
        firstLaunch();
}

void MainWindow::processPatchInfo(QList<PatchEntry>&) {}

// ---------------------------------------------------------------------------------------------
// Window states
// ---------------------------------------------------------------------------------------------

void MainWindow::setAllDisabledUI()
{
    ui->cbGameVersion->setEnabled(false);
    ui->cbCheckMode->setEnabled(false);
    ui->pbUpdate->setEnabled(false);
    ui->pbCancel->setEnabled(false);
    ui->pbStart->setEnabled(false);
    ui->pbLangEN->setEnabled(false);
    ui->pbLangRU->setEnabled(false);
}

void MainWindow::setReadyUpdateUI()
{
    ui->cbGameVersion->setEnabled(true);
    if (updater->forceFullCheck()) {
        ui->cbCheckMode->setCheckState(Qt::Checked);
        ui->cbCheckMode->setEnabled(false);
    } else {
        ui->cbCheckMode->setEnabled(true);
    }
    ui->pbSettings->setEnabled(true);
    ui->pbUpdate->setEnabled(true);
    ui->pbCancel->setEnabled(false);
    ui->pbStart->setEnabled(false);
    ui->pbLangEN->setEnabled(true);
    ui->pbLangRU->setEnabled(true);
}

void MainWindow::setUpdateStartedUI()
{
    ui->cbGameVersion->setEnabled(false);
    ui->cbCheckMode->setEnabled(false);
    ui->pbSettings->setEnabled(false);
    ui->pbUpdate->setEnabled(false);
    ui->pbCancel->setEnabled(true);
    ui->pbStart->setEnabled(false);
    ui->pbLangEN->setEnabled(false);
    ui->pbLangRU->setEnabled(false);
    taskbarProgress->show();
    taskbarProgress->resume();
}

void MainWindow::setReadyStartGameUI()
{
    ui->cbGameVersion->setEnabled(true);
    ui->cbCheckMode->setEnabled(true);
    ui->pbSettings->setEnabled(true);
    ui->pbUpdate->setEnabled(true);
    ui->pbCancel->setEnabled(false);
    ui->pbStart->setEnabled(true);
    ui->pbLangEN->setEnabled(true);
    ui->pbLangRU->setEnabled(true);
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
    ui->lblStatus->setText(ui->lblStatus->text() + tr(" Error (") + withoutLineBreaks(error) + QLatin1Char(')'));
}

void MainWindow::setFileProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (bytesTotal <= 0 || bytesReceived <= 0)
        return;
    ui->progressFile->setMaximum(static_cast<int>(bytesTotal));
    ui->progressFile->setValue(static_cast<int>(bytesReceived));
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
    for (QPushButton* button : {ui->pbUpdate, ui->pbCancel, ui->pbStart}) {
        QString sheet = button->styleSheet();
        sheet.replace(QLatin1String("_RU"), QLatin1String("_EN")).replace(QLatin1String("/RU/"), QLatin1String("/EN/"));
        button->setStyleSheet(sheet);
    }
    QCoreApplication::removeTranslator(&translator);
    ui->retranslateUi(this);
}

void MainWindow::setRussianUI()
{
    for (QPushButton* button : {ui->pbUpdate, ui->pbCancel, ui->pbStart}) {
        QString sheet = button->styleSheet();
        sheet.replace(QLatin1String("_EN"), QLatin1String("_RU")).replace(QLatin1String("/EN/"), QLatin1String("/RU/"));
        button->setStyleSheet(sheet);
    }
    if (translator.load(QStringLiteral(":/ru.qm")))
        QCoreApplication::installTranslator(&translator);
    ui->retranslateUi(this);
}

// ---------------------------------------------------------------------------------------------
// Update and game-start flow
// ---------------------------------------------------------------------------------------------

void MainWindow::preStartGame() {}

void MainWindow::handleStartGameError(QProcess::ProcessError) {}

void MainWindow::on_pbSettings_clicked() {}

void MainWindow::on_pbClose_clicked() {}

void MainWindow::processOptions(QMap<QString, OptionsStruct>&) {}

void MainWindow::on_cbGameVersion_activated(QString) {}

void MainWindow::on_pbMinimize_clicked(bool) {}

void MainWindow::on_pbUpdate_clicked(bool) {}

void MainWindow::on_cbCheckMode_toggled(bool) {}

void MainWindow::on_pbStart_clicked() {}

void MainWindow::startGame() {}

// ---------------------------------------------------------------------------------------------
// Self-replacement
// ---------------------------------------------------------------------------------------------

void MainWindow::selfUpdate(QString) {}

// ---------------------------------------------------------------------------------------------
// Embedded web page
// ---------------------------------------------------------------------------------------------

void MainWindow::on_axWidget_DocumentComplete(IDispatch*, QVariant&) {}

void MainWindow::setLanguageHtml(QAxObject*) {}

// ---------------------------------------------------------------------------------------------
// Proxy set-up
// ---------------------------------------------------------------------------------------------

void MainWindow::setGlobalProxy() {}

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
    updater->loadOptions();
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
    updater->loadOptions();
}
