// The main window under a virtual display: its form, states, status line, progress,
// dragging and language switching. Every test runs in a fresh game folder.

#include "AppGlobals.h"
#include "MainWindow.h"
#include "Mirrors.h"
#include "QWinTaskbarButton.h"
#include "QWinTaskbarProgress.h"
#include "UpdateFileController.h"
#include "Updater.h"
#include "WebEngineStartup.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

#include <limits>
#include <memory>

namespace {

const QString startSheetEN = QStringLiteral(
    "QPushButton\n{\n\tbackground: url(:/Resources/EN/StartNormal_EN.bmp);\n\tborder: none;\n}\n\n"
    "QPushButton:disabled\n{\n\tbackground: url(:/Resources/EN/StartDisabled_EN.bmp);\n}\n\n"
    "QPushButton:hover\n{\n\tbackground: url(:/Resources/EN/StartSelected_EN.bmp);\n}\n\n"
    "QPushButton:pressed\n{\n\tbackground-image: url(:/Resources/EN/StartNormal_EN.bmp);\n\tborder: 0px "
    "solid white;\n}");

QString largeSheet(const QString& name, const QString& language)
{
    QString sheet = startSheetEN;
    sheet.replace(QLatin1String("Start"), name);
    if (language == QLatin1String("RU"))
        sheet.replace(QLatin1String("/EN/"), QLatin1String("/RU/"))
            .replace(QLatin1String("_EN"), QLatin1String("_RU"));
    return sheet;
}

QString smallSheet(const QString& name, const QString& disabledImage)
{
    return QStringLiteral(
        "QPushButton\n{\n\tbackground: url(:/Resources/%1Normal.bmp);\n\tborder: none;\n}\n\n"
        "QPushButton:disabled\n{\n\tbackground: url(:/Resources/%2.bmp);\n}\n\n"
        "QPushButton:hover\n{\n\tbackground: url(:/Resources/%1Selected.bmp);\n}\n\n"
        "QPushButton:pressed\n{\n\tbackground: url(:/Resources/%1Normal.bmp);\n}")
        .arg(name, disabledImage);
}

QString readGameLanguage()
{
    return QSettings(QStringLiteral("system/system.ini"), QSettings::IniFormat)
        .value(QStringLiteral("Options/Language"))
        .toString();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formWidgets_data();
    void formWidgets();
    void formCreationOrderAndTexts();
    void formStyleSheets_data();
    void formStyleSheets();
    void formPalettesAndFonts();
    void setupUiKeepsAnExistingObjectName();
    void languageButtonsAreExclusive();

    void constructionLeavesAllDisabledAndRemovesLeftovers();
    void windowStates_data();
    void windowStates();
    void forceFullCheckLocksTheCheckBox_data();
    void forceFullCheckLocksTheCheckBox();
    void taskbarIndicatorFollowsTheRun();

    void statusLine_data();
    void statusLine();
    void progress_data();
    void progress();
    void fileProgressOfLargeFiles_data();
    void fileProgressOfLargeFiles();

    void leftDragMovesTheWindowByItsGrabPoint();
    void closingTheWindowEndsTheEventLoopWithZero();

    void setLanguage_data();
    void setLanguage();
    void emptySavedLanguageChangesNothing();
    void russianAndBackSwapsImagesAndTexts();
    void gameSettingsKeepTheirOtherEntries();
    void damagedSystemFolderNeverStopsTheSwitch_data();
    void damagedSystemFolderNeverStopsTheSwitch();
    void builtInTranslation_data();
    void builtInTranslation();
    void everyMessageOfTheSourceIsCompiled();

private:
    /// A window in a fresh game folder, its queued start-up already run.
    void makeWindow();
    template<typename T> T* child(const char* name) const
    {
        return window->findChild<T*>(QLatin1String(name));
    }
    void invoke(const char* slot);
    void setLanguage(const QString& text);
    QString settingsPath() const;

    std::unique_ptr<QTemporaryDir> gameFolder;
    std::unique_ptr<MainWindow> window;
    QString originalFolder;
};

void TestMainWindow::initTestCase()
{
    // No mirror hosts: the option-list retrieval that start-up begins ends at once, offline.
    mirrorHosts.clear();
}

void TestMainWindow::init()
{
    originalFolder = QDir::currentPath();
    gameFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(gameFolder->isValid());
    QVERIFY(QDir::setCurrent(gameFolder->path()));
    // A saved version keeps the first-launch dialog away.
    QSettings(settingsPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("Options/GameVersion"), QStringLiteral("Test"));
}

void TestMainWindow::cleanup()
{
    window.reset();
    // The translator belongs to the process; the next window starts as a fresh launcher would.
    QCoreApplication::removeTranslator(&translator);
    QDir::setCurrent(originalFolder);
    gameFolder.reset();
}

QString TestMainWindow::settingsPath() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).baseName() + QStringLiteral(".ini");
}

void TestMainWindow::makeWindow()
{
    window = std::make_unique<MainWindow>();
    QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
}

void TestMainWindow::invoke(const char* slot)
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), slot));
}

void TestMainWindow::setLanguage(const QString& text)
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "setLanguage", Q_ARG(QString, text)));
}

// ---------------------------------------------------------------------------------------------
// Form
// ---------------------------------------------------------------------------------------------

void TestMainWindow::formWidgets_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");

    const QString central = QStringLiteral("centralWidget");
    QTest::newRow("cbGameVersion") << QStringLiteral("QComboBox") << central << QRect(71, 15, 121, 21);
    QTest::newRow("lblVersion") << QStringLiteral("QLabel") << central << QRect(21, 18, 44, 13);
    QTest::newRow("axWidget") << QStringLiteral("QAxWidget") << central << QRect(12, 40, 776, 441);
    QTest::newRow("cbCheckMode") << QStringLiteral("QCheckBox") << central << QRect(198, 17, 115, 17);
    QTest::newRow("widget") << QStringLiteral("QWidget") << central << QRect(630, 14, 71, 21);
    QTest::newRow("pbLangEN") << QStringLiteral("QPushButton") << QStringLiteral("widget")
                              << QRect(10, 0, 26, 23);
    QTest::newRow("pbLangRU") << QStringLiteral("QPushButton") << QStringLiteral("widget")
                              << QRect(40, 0, 26, 23);
    QTest::newRow("pbStart") << QStringLiteral("QPushButton") << central << QRect(683, 487, 95, 92);
    QTest::newRow("pbSettings") << QStringLiteral("QPushButton") << central << QRect(700, 15, 20, 20);
    QTest::newRow("pbClose") << QStringLiteral("QPushButton") << central << QRect(760, 15, 20, 20);
    QTest::newRow("progressFile") << QStringLiteral("QProgressBar") << central << QRect(127, 531, 430, 5);
    QTest::newRow("progressTotal") << QStringLiteral("QProgressBar") << central << QRect(127, 546, 430, 5);
    QTest::newRow("label") << QStringLiteral("QLabel") << central << QRect(31, 525, 89, 13);
    QTest::newRow("label_2") << QStringLiteral("QLabel") << central << QRect(16, 540, 104, 13);
    QTest::newRow("lblStatus") << QStringLiteral("QLabel") << central << QRect(127, 497, 430, 28);
    QTest::newRow("pbUpdate") << QStringLiteral("QPushButton") << central << QRect(576, 505, 101, 27);
    QTest::newRow("pbCancel") << QStringLiteral("QPushButton") << central << QRect(576, 536, 101, 27);
    QTest::newRow("pbMinimize") << QStringLiteral("QPushButton") << central << QRect(735, 15, 20, 20);
}

void TestMainWindow::formWidgets()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    makeWindow();

    auto* widget = window->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->geometry(), geometry);
}

void TestMainWindow::formCreationOrderAndTexts()
{
    makeWindow();
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->size(), QSize(800, 600));
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("centralWidget"));

    // Later siblings stack above earlier ones, so the order is part of the look.
    QStringList order;
    for (QObject* object : window->centralWidget()->children()) {
        if (object->isWidgetType())
            order << object->objectName();
    }
    QCOMPARE(order,
        QString::fromLatin1("cbGameVersion lblVersion axWidget cbCheckMode widget pbStart pbSettings pbClose "
                            "progressFile progressTotal label label_2 lblStatus pbUpdate pbCancel pbMinimize")
            .split(QLatin1Char(' ')));

    QCOMPARE(window->windowTitle(), QStringLiteral("Kestrune"));
    QCOMPARE(child<QLabel>("lblVersion")->text(), QStringLiteral("Version"));
    QCOMPARE(child<QCheckBox>("cbCheckMode")->text(), QStringLiteral("Full check"));
    QCOMPARE(child<QPushButton>("pbLangEN")->text(), QStringLiteral("EN"));
    QCOMPARE(child<QPushButton>("pbLangRU")->text(), QStringLiteral("RU"));
    QCOMPARE(child<QLabel>("label")->text(), QStringLiteral("File download"));
    QCOMPARE(child<QLabel>("label_2")->text(), QStringLiteral("Total progress"));
    for (const char* name : { "pbStart", "pbSettings", "pbClose", "pbUpdate", "pbCancel", "pbMinimize" })
        QVERIFY2(child<QPushButton>(name)->text().isEmpty(), name);

    auto* file = child<QProgressBar>("progressFile");
    auto* total = child<QProgressBar>("progressTotal");
    for (QProgressBar* bar : { file, total }) {
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        QVERIFY(!bar->isTextVisible());
    }
    QVERIFY(child<QLabel>("lblStatus")->wordWrap());
    QCOMPARE(child<QLabel>("lblStatus")->alignment(), Qt::AlignLeft | Qt::AlignBottom);
    QCOMPARE(child<QLabel>("label")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(child<QWidget>("axWidget")->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(child<QPushButton>("pbStart")->iconSize(), QSize(95, 92));
    QCOMPARE(child<QPushButton>("pbUpdate")->iconSize(), QSize(101, 27));
    QCOMPARE(child<QPushButton>("pbClose")->iconSize(), QSize(20, 20));
}

void TestMainWindow::formStyleSheets_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::newRow("centralWidget") << QStringLiteral(
        "QWidget#centralWidget\n{\n\tbackground-image: url(:/Resources/MainBackground.png);\n}");
    QTest::newRow("pbLangEN") << QStringLiteral(
        "QPushButton:pressed  {\n   \tcolor: rgb(255, 255, 255);\n}\n\nQPushButton:flat  {\n   \tcolor: "
        "rgb(255, 192, 128)\n}\n\nQPushButton:checked  {\n   \tcolor: rgb(0, 0, 0);\n}");
    QTest::newRow("pbLangRU") << QStringLiteral(
        "QPushButton:flat  {\n   \tcolor: rgb(255, 192, 128)\n}\n\nQPushButton:checked  {\n   \tcolor: "
        "rgb(0, 0, 0)\n}\n");
    QTest::newRow("progressFile") << QStringLiteral(
        "QProgressBar {\n\tbackground-color: rgb(0, 0, 0);\n\tborder-color: rgb(0, 0, "
        "0);\n}\n\nQProgressBar::chunk {\n\tbackground-color: rgb(62, 91, 150);\n}\n\n");
    QTest::newRow("progressTotal") << QStringLiteral(
        "QProgressBar {\n\tbackground-color: rgb(0, 0, 0);\n\tborder-color: rgb(0, 0, "
        "0);\n}\n\nQProgressBar::chunk {\n    background-color: rgb(151, 66, 69)\n}");
    QTest::newRow("pbStart") << startSheetEN;
    QTest::newRow("pbUpdate") << largeSheet(QStringLiteral("Check"), QStringLiteral("EN"));
    QTest::newRow("pbCancel") << largeSheet(QStringLiteral("Cancel"), QStringLiteral("EN"));
    QTest::newRow("pbClose") << smallSheet(QStringLiteral("Close"), QStringLiteral("CloseDisabled"));
    QTest::newRow("pbMinimize") << smallSheet(QStringLiteral("Minimize"), QStringLiteral("MinimizeDisabled"));
    // A disabled settings button looks like an enabled one that is not hovered.
    QTest::newRow("pbSettings") << smallSheet(QStringLiteral("Settings"), QStringLiteral("SettingsNormal"));
}

void TestMainWindow::formStyleSheets()
{
    QFETCH(QString, sheet);
    makeWindow();
    auto* widget = window->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    QCOMPARE(widget->styleSheet(), sheet);

    // Every image a sheet names exists, except the two disabled images that no state shows.
    const QRegularExpression url(QStringLiteral("url\\((:/[^)]+)\\)"));
    for (auto match = url.globalMatch(sheet); match.hasNext();) {
        const QString path = match.next().captured(1);
        if (path.endsWith(QLatin1String("CloseDisabled.bmp"))
            || path.endsWith(QLatin1String("MinimizeDisabled.bmp")))
            continue;
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        if (widget->objectName() != QLatin1String("centralWidget"))
            QCOMPARE(image.size(), widget->size());
        if (path.endsWith(QLatin1String(".bmp")))
            QCOMPARE(image.depth() == 32 && !image.hasAlphaChannel(), true);
    }
}

void TestMainWindow::formPalettesAndFonts()
{
    makeWindow();
    const struct
    {
        const char* name;
        QColor colour;
    } palettes[] = {
        { "lblVersion", QColor(255, 192, 128) },
        { "cbCheckMode", QColor(255, 192, 128) },
        { "label", QColor(133, 157, 179) },
        { "label_2", QColor(133, 157, 179) },
        { "lblStatus", QColor(94, 127, 143) },
    };
    for (const auto& row : palettes) {
        const QPalette palette = child<QWidget>(row.name)->palette();
        QCOMPARE(palette.color(QPalette::Active, QPalette::WindowText), row.colour);
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::WindowText), row.colour);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText), QColor(120, 120, 120));
    }
    const QFont versionList = child<QWidget>("cbGameVersion")->font();
    QCOMPARE(versionList.family(), QStringLiteral("Microsoft Sans Serif"));
    QCOMPARE(versionList.pointSize(), 8);
    QCOMPARE(versionList.weight(), int(QFont::Bold));
    QVERIFY(child<QWidget>("lblVersion")->font().kerning());
    QCOMPARE(child<QWidget>("pbLangRU")->font().weight(), int(QFont::Bold));
    QCOMPARE(child<QWidget>("lblStatus")->font().weight(), int(QFont::Normal));
    QCOMPARE(child<QWidget>("widget")->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(child<QWidget>("pbLangEN")->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

void TestMainWindow::setupUiKeepsAnExistingObjectName()
{
    QMainWindow named;
    named.setObjectName(QStringLiteral("Launcher"));
    Ui::MainWindow namedForm;
    namedForm.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("Launcher"));

    QMainWindow unnamed;
    Ui::MainWindow unnamedForm;
    unnamedForm.setupUi(&unnamed);
    QCOMPARE(unnamed.objectName(), QStringLiteral("MainWindow"));
    QVERIFY(!unnamedForm.pbStart->isEnabled());
    QVERIFY(unnamedForm.pbSettings->isEnabled());
    QVERIFY(unnamedForm.pbLangEN->isChecked());
}

void TestMainWindow::languageButtonsAreExclusive()
{
    makeWindow();
    invoke("setReadyUpdateUI");
    auto* en = child<QPushButton>("pbLangEN");
    auto* ru = child<QPushButton>("pbLangRU");
    QVERIFY(en->isChecked() && !ru->isChecked());
    QTest::mouseClick(ru, Qt::LeftButton);
    QVERIFY(!en->isChecked() && ru->isChecked());
    QTest::mouseClick(ru, Qt::LeftButton);
    QVERIFY(!en->isChecked() && ru->isChecked());
    QTest::mouseClick(en, Qt::LeftButton);
    QVERIFY(en->isChecked() && !ru->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Construction and window states
// ---------------------------------------------------------------------------------------------

void TestMainWindow::constructionLeavesAllDisabledAndRemovesLeftovers()
{
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
    const QString oldCopy
        = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(".old");
    const QString pending = base + QStringLiteral(".!!!.exe");
    const QString unrelated = base + QStringLiteral(".!!!.dat");
    for (const QString& name : { oldCopy, pending, unrelated }) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    window = std::make_unique<MainWindow>();
    QVERIFY(!QFile::exists(oldCopy));
    QVERIFY(!QFile::exists(pending));
    QVERIFY(QFile::exists(unrelated));

    QVERIFY(!child<QWidget>("axWidget")->isVisibleTo(window.get()));
    QVERIFY(!window->mask().isEmpty());
    for (const char* name :
        { "cbGameVersion", "cbCheckMode", "pbUpdate", "pbCancel", "pbStart", "pbLangEN", "pbLangRU" })
        QVERIFY2(!child<QWidget>(name)->isEnabled(), name);
    QVERIFY(child<QWidget>("pbSettings")->isEnabled());

    auto* taskbarButton = window->findChild<QWinTaskbarButton*>();
    QVERIFY(taskbarButton);
    QCOMPARE(taskbarButton->window(), window->windowHandle());
    QVERIFY(!taskbarButton->progress()->isVisible());

    // The start-up sequence waits for the event loop.
    QSignalSpy languages(window.get(), &MainWindow::languageChanged);
    QCOMPARE(languages.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(languages.count(), 1, 5000);
    QCOMPARE(languages.at(0).at(0).toString(), QStringLiteral("EN"));
}

void TestMainWindow::windowStates_data()
{
    // Per control: '1' enabled, '0' disabled, '-' left as the earlier state had it.
    // Controls: cbGameVersion cbCheckMode pbSettings pbUpdate pbCancel pbStart pbLangEN pbLangRU
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("expected");
    for (const char* before : { "setReadyStartGameUI", "setUpdateStartedUI" }) {
        const auto row = [before](const char* state, const char* expected) {
            QTest::addRow("%s after %s", state, before)
                << QString::fromLatin1(before) << QString::fromLatin1(state) << QString::fromLatin1(expected);
        };
        row("setAllDisabledUI", "00-00000");
        row("setReadyUpdateUI", "11110011");
        row("setUpdateStartedUI", "00001000");
        row("setReadyStartGameUI", "11110111");
    }
}

void TestMainWindow::windowStates()
{
    QFETCH(QString, before);
    QFETCH(QString, state);
    QFETCH(QString, expected);
    makeWindow();
    const char* names[] = { "cbGameVersion", "cbCheckMode", "pbSettings", "pbUpdate", "pbCancel", "pbStart",
        "pbLangEN", "pbLangRU" };

    invoke(before.toLatin1().constData());
    QList<bool> earlier;
    for (const char* name : names)
        earlier << child<QWidget>(name)->isEnabled();
    invoke(state.toLatin1().constData());

    for (int i = 0; i < 8; ++i) {
        const bool wanted
            = expected.at(i) == QLatin1Char('-') ? earlier.at(i) : expected.at(i) == QLatin1Char('1');
        QVERIFY2(child<QWidget>(names[i])->isEnabled() == wanted, names[i]);
    }
    for (const char* name : { "pbClose", "pbMinimize" })
        QVERIFY2(child<QWidget>(name)->isEnabled(), name);
}

void TestMainWindow::forceFullCheckLocksTheCheckBox_data()
{
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("checkedBefore");
    QTest::addColumn<bool>("checkedAfter");
    QTest::addColumn<bool>("enabledAfter");
    QTest::newRow("forced, unchecked") << true << false << true << false;
    QTest::newRow("forced, checked") << true << true << true << false;
    QTest::newRow("not forced, unchecked") << false << false << false << true;
    QTest::newRow("not forced, checked") << false << true << true << true;
}

void TestMainWindow::forceFullCheckLocksTheCheckBox()
{
    QFETCH(bool, forced);
    QFETCH(bool, checkedBefore);
    QFETCH(bool, checkedAfter);
    QFETCH(bool, enabledAfter);
    if (forced)
        QSettings(settingsPath(), QSettings::IniFormat).setValue(QStringLiteral("Options/ForceFullCheck"), 1);
    makeWindow();
    auto* box = child<QCheckBox>("cbCheckMode");
    box->setChecked(checkedBefore);

    auto* updater = window->findChild<Updater*>();
    updater->checkMode = checkedBefore ? Updater::FullCheck : Updater::QuickCheck;

    invoke("setReadyUpdateUI");
    QCOMPARE(box->isChecked(), checkedAfter);
    QCOMPARE(box->isEnabled(), enabledAfter);
    // The forced check reaches the Updater through the box's own toggle.
    QCOMPARE(updater->checkMode, checkedAfter ? Updater::FullCheck : Updater::QuickCheck);
}

void TestMainWindow::taskbarIndicatorFollowsTheRun()
{
    makeWindow();
    auto* progress = window->findChild<QWinTaskbarProgress*>();
    auto* controller = window->findChild<UpdateFileController*>();
    QVERIFY(progress && controller);

    invoke("setUpdateStartedUI");
    QVERIFY(progress->isVisible());
    QVERIFY(!progress->isStopped());

    emit controller->updateFilesStopped();
    QVERIFY(progress->isStopped());
    QVERIFY(child<QWidget>("pbUpdate")->isEnabled()); // back in the ready-to-update state
    QVERIFY(!child<QWidget>("pbCancel")->isEnabled());

    invoke("setUpdateStartedUI");
    QVERIFY(!progress->isStopped());
    QVERIFY(!progress->isPaused());
    QVERIFY(progress->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Status line and progress
// ---------------------------------------------------------------------------------------------

void TestMainWindow::statusLine_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("shown");
    QTest::newRow("line breaks removed")
        << QStringLiteral("a\r\nb\nc") << QStringList() << QStringLiteral("abc");
    QTest::newRow("lone carriage return kept")
        << QStringLiteral("a\rb") << QStringList() << QStringLiteral("a\rb");
    QTest::newRow("line feed before carriage return")
        << QStringLiteral("x\n\ry") << QStringList() << QStringLiteral("x\ry");
    QTest::newRow("empty status clears") << QStringLiteral("") << QStringList() << QStringLiteral("");
    QTest::newRow("error appended") << QStringLiteral("Downloading a.dat")
                                    << QStringList { QStringLiteral("Disk full") }
                                    << QStringLiteral("Downloading a.dat Error (Disk full)");
    QTest::newRow("errors accumulate, cleaned")
        << QStringLiteral("CRC checking ")
        << QStringList { QStringLiteral("one\r\n"), QStringLiteral("two\nthree") }
        << QStringLiteral("CRC checking  Error (one) Error (twothree)");
}

void TestMainWindow::statusLine()
{
    QFETCH(QString, status);
    QFETCH(QStringList, errors);
    QFETCH(QString, shown);
    makeWindow();
    auto* updater = window->findChild<Updater*>();
    auto* controller = window->findChild<UpdateFileController*>();
    auto* line = child<QLabel>("lblStatus");

    emit controller->statusChanged(QStringLiteral("earlier text"));
    emit updater->statusChanged(status);
    for (int i = 0; i < errors.size(); ++i) {
        if (i % 2 == 0)
            emit controller->errorOccurred(errors.at(i));
        else
            emit updater->errorOccurred(errors.at(i));
    }
    QCOMPARE(line->text(), shown);
}

void TestMainWindow::progress_data()
{
    QTest::addColumn<bool>("totalBar");
    QTest::addColumn<qlonglong>("done");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<int>("shownValue");
    QTest::addColumn<int>("shownMaximum");
    // Each bar starts the row at 7 of 20 after an earlier report.
    QTest::newRow("file 50 of 100") << false << 50LL << 100LL << 50 << 100;
    QTest::newRow("file nothing received") << false << 0LL << 100LL << 7 << 20;
    QTest::newRow("file no total") << false << 50LL << 0LL << 7 << 20;
    QTest::newRow("file unknown length") << false << 50LL << -1LL << 7 << 20;
    QTest::newRow("total 3 of 10") << true << 3LL << 10LL << 3 << 10;
    QTest::newRow("total first report of a run") << true << 0LL << 10LL << 7 << 20;
    QTest::newRow("total empty list") << true << 0LL << 0LL << 7 << 20;
    QTest::newRow("total negative") << true << -2LL << 10LL << 7 << 20;
}

void TestMainWindow::progress()
{
    QFETCH(bool, totalBar);
    QFETCH(qlonglong, done);
    QFETCH(qlonglong, total);
    QFETCH(int, shownValue);
    QFETCH(int, shownMaximum);
    makeWindow();
    auto* controller = window->findChild<UpdateFileController*>();
    auto* taskbar = window->findChild<QWinTaskbarProgress*>();
    auto* fileBar = child<QProgressBar>("progressFile");
    auto* totalBar_ = child<QProgressBar>("progressTotal");

    emit controller->progressFileChanged(7, 20);
    emit controller->progressTotalChanged(7, 20);
    QCOMPARE(taskbar->value(), 7);

    if (totalBar)
        emit controller->progressTotalChanged(int(done), int(total));
    else
        emit controller->progressFileChanged(done, total);

    QProgressBar* moved = totalBar ? totalBar_ : fileBar;
    QProgressBar* other = totalBar ? fileBar : totalBar_;
    QCOMPARE(moved->value(), shownValue);
    QCOMPARE(moved->maximum(), shownMaximum);
    QCOMPARE(other->value(), 7);
    // Only the total bar is mirrored on the taskbar.
    QCOMPARE(taskbar->value(), totalBar ? shownValue : 7);
    QCOMPARE(taskbar->maximum(), totalBar ? shownMaximum : 20);
}

void TestMainWindow::fileProgressOfLargeFiles_data()
{
    QTest::addColumn<qlonglong>("done");
    QTest::addColumn<qlonglong>("total");
    const qlonglong gib = 1LL << 30;
    QTest::newRow("3 GiB, half done") << 3 * gib / 2 << 3 * gib;
    QTest::newRow("5 GiB, a fifth done") << gib << 5 * gib;
    QTest::newRow("5 GiB, all but a byte done") << 5 * gib - 1 << 5 * gib;
    QTest::newRow("largest count shown as is") << 1000LL << qlonglong(std::numeric_limits<int>::max());
    QTest::newRow("2 GiB, a quarter done") << gib / 2 << 2 * gib;
    QTest::newRow("largest size, a third done")
        << std::numeric_limits<qlonglong>::max() / 3 << std::numeric_limits<qlonglong>::max();
}

void TestMainWindow::fileProgressOfLargeFiles()
{
    QFETCH(qlonglong, done);
    QFETCH(qlonglong, total);
    makeWindow();
    auto* controller = window->findChild<UpdateFileController*>();
    auto* taskbar = window->findChild<QWinTaskbarProgress*>();
    auto* fileBar = child<QProgressBar>("progressFile");
    emit controller->progressTotalChanged(3, 10);

    emit controller->progressFileChanged(done, total);
    QCOMPARE(fileBar->minimum(), 0);
    QVERIFY(fileBar->maximum() > 0);
    const double shown = double(fileBar->value()) / fileBar->maximum();
    const double fraction = double(done) / double(total);
    QVERIFY2(qAbs(shown - fraction) < 1e-6,
        qPrintable(QStringLiteral("%1 of %2").arg(fileBar->value()).arg(fileBar->maximum())));
    if (total <= std::numeric_limits<int>::max())
        QCOMPARE(fileBar->value(), int(done));
    // The taskbar keeps showing the run's entries.
    QCOMPARE(taskbar->value(), 3);
    QCOMPARE(taskbar->maximum(), 10);

    // The next, small file is shown exactly.
    emit controller->progressFileChanged(50, 100);
    QCOMPARE(fileBar->minimum(), 0);
    QCOMPARE(fileBar->maximum(), 100);
    QCOMPARE(fileBar->value(), 50);
}

// ---------------------------------------------------------------------------------------------
// Moving and closing the window
// ---------------------------------------------------------------------------------------------

void TestMainWindow::leftDragMovesTheWindowByItsGrabPoint()
{
    makeWindow();
    window->move(100, 80);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 5000));
    QTRY_COMPARE_WITH_TIMEOUT(window->frameGeometry().topLeft(), QPoint(100, 80), 5000);

    QWidget* background = window->centralWidget();
    const auto send = [background](QEvent::Type type, const QPoint& global, Qt::MouseButton button,
                          Qt::MouseButtons held) {
        QMouseEvent event(type, background->mapFromGlobal(global), global, button, held, Qt::NoModifier);
        QApplication::sendEvent(background, &event);
    };

    // A point of the background that no child covers.
    const QPoint grab = window->mapToGlobal(QPoint(300, 590));
    const QPoint grabOffset = grab - window->frameGeometry().topLeft();

    send(QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, grab + QPoint(40, 30), Qt::NoButton, Qt::RightButton);
    QTest::qWait(50);
    QCOMPARE(window->frameGeometry().topLeft(), QPoint(100, 80));
    send(QEvent::MouseButtonRelease, grab + QPoint(40, 30), Qt::RightButton, Qt::NoButton);

    send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    // A right press during the drag does not move the grab point.
    send(QEvent::MouseButtonPress, grab + QPoint(5, 5), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    const QPoint target = grab + QPoint(60, 45);
    send(QEvent::MouseMove, target, Qt::NoButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window->frameGeometry().topLeft(), target - grabOffset, 5000);
    send(QEvent::MouseButtonRelease, target, Qt::LeftButton, Qt::NoButton);

    send(QEvent::MouseMove, target + QPoint(30, 30), Qt::NoButton, Qt::NoButton);
    QTest::qWait(50);
    QCOMPARE(window->frameGeometry().topLeft(), target - grabOffset);
}

void TestMainWindow::closingTheWindowEndsTheEventLoopWithZero()
{
    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 5000));
    QTimer::singleShot(0, window.get(), &QWidget::close);
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    QCOMPARE(QApplication::exec(), 0);
}

// ---------------------------------------------------------------------------------------------
// Language switching
// ---------------------------------------------------------------------------------------------

void TestMainWindow::setLanguage_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("announced");
    QTest::addColumn<bool>("russianShown");
    QTest::addColumn<QString>("written");
    QTest::newRow("same text again does nothing")
        << QStringLiteral("EN") << QStringList { QStringLiteral("EN") } << QStringList() << false
        << QStringLiteral("");
    QTest::newRow("letter case counts as a change")
        << QStringLiteral("EN") << QStringList { QStringLiteral("en"), QStringLiteral("en") }
        << QStringList { QStringLiteral("en") } << false << QStringLiteral("en");
    QTest::newRow("English selects English")
        << QStringLiteral("RU") << QStringList { QStringLiteral("English") }
        << QStringList { QStringLiteral("English") } << false << QStringLiteral("English");
    QTest::newRow("neither language keeps the interface")
        << QStringLiteral("RU") << QStringList { QStringLiteral("DE") }
        << QStringList { QStringLiteral("DE") } << true << QStringLiteral("DE");
    QTest::newRow("both languages end in Russian")
        << QStringLiteral("EN") << QStringList { QStringLiteral("enru") }
        << QStringList { QStringLiteral("enru") } << true << QStringLiteral("enru");
}

void TestMainWindow::setLanguage()
{
    QFETCH(QString, saved);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, announced);
    QFETCH(bool, russianShown);
    QFETCH(QString, written);
    QSettings(settingsPath(), QSettings::IniFormat).setValue(QStringLiteral("Options/Language"), saved);
    makeWindow();
    QCOMPARE(readGameLanguage(), saved);
    QVERIFY(QFile::remove(QStringLiteral("system/system.ini")));

    QSignalSpy spy(window.get(), &MainWindow::languageChanged);
    for (const QString& text : calls)
        setLanguage(text);

    QStringList seen;
    for (const QList<QVariant>& arguments : spy)
        seen << arguments.at(0).toString();
    QCOMPARE(seen, announced);
    QCOMPARE(readGameLanguage(), written);
    QCOMPARE(QFile::exists(QStringLiteral("system/system.ini")), !written.isEmpty());
    if (!announced.isEmpty()) {
        QCOMPARE(QSettings(settingsPath(), QSettings::IniFormat)
                     .value(QStringLiteral("Options/Language"))
                     .toString(),
            announced.last());
    }

    QCOMPARE(child<QPushButton>("pbLangRU")->isChecked(), russianShown);
    QCOMPARE(child<QPushButton>("pbLangEN")->isChecked(), !russianShown);
    QCOMPARE(child<QLabel>("lblVersion")->text(),
        russianShown ? QStringLiteral("Версия") : QStringLiteral("Version"));
    QCOMPARE(child<QPushButton>("pbStart")->styleSheet(),
        largeSheet(QStringLiteral("Start"), russianShown ? QStringLiteral("RU") : QStringLiteral("EN")));
}

void TestMainWindow::emptySavedLanguageChangesNothing()
{
    QSettings(settingsPath(), QSettings::IniFormat).setValue(QStringLiteral("Options/Language"), QString());
    window = std::make_unique<MainWindow>();
    QSignalSpy spy(window.get(), &MainWindow::languageChanged);
    QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
    QCOMPARE(spy.count(), 0);
    QVERIFY(!QFile::exists(QStringLiteral("system/system.ini")));
    QVERIFY(child<QPushButton>("pbLangEN")->isChecked());
    QCOMPARE(child<QLabel>("lblVersion")->text(), QStringLiteral("Version"));
}

void TestMainWindow::russianAndBackSwapsImagesAndTexts()
{
    makeWindow();
    invoke("setReadyUpdateUI");
    QTest::mouseClick(child<QPushButton>("pbLangRU"), Qt::LeftButton);

    const QRegularExpression imageUrl(QStringLiteral("url\\((:/[^)]+)\\)"));
    for (const QString& name :
        { QStringLiteral("Start"), QStringLiteral("Check"), QStringLiteral("Cancel") }) {
        const char* object = name == QLatin1String("Start") ? "pbStart"
            : name == QLatin1String("Check")                ? "pbUpdate"
                                                            : "pbCancel";
        auto* button = child<QPushButton>(object);
        QCOMPARE(button->styleSheet(), largeSheet(name, QStringLiteral("RU")));
        // Every Russian image is in the resources, at its button's size.
        int images = 0;
        for (auto match = imageUrl.globalMatch(button->styleSheet()); match.hasNext(); ++images) {
            const QString path = match.next().captured(1);
            QVERIFY2(path.contains(QLatin1String("/RU/")), qPrintable(path));
            const QImage image(path);
            QVERIFY2(!image.isNull(), qPrintable(path));
            QCOMPARE(image.size(), button->size());
        }
        QCOMPARE(images, 4);
    }
    QCOMPARE(child<QLabel>("lblVersion")->text(), QStringLiteral("Версия"));
    QCOMPARE(child<QCheckBox>("cbCheckMode")->text(), QStringLiteral("Полная проверка"));
    QCOMPARE(child<QLabel>("label")->text(), QStringLiteral("Загрузка файла"));
    QCOMPARE(child<QLabel>("label_2")->text(), QStringLiteral("Общий прогресс"));
    QCOMPARE(child<QPushButton>("pbLangRU")->text(), QStringLiteral("RU"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Kestrune"));
    QCOMPARE(
        QCoreApplication::translate("Worker", "Update stopped!"), QStringLiteral("Обновление остановлено!"));
    QCOMPARE(readGameLanguage(), QStringLiteral("RU"));

    // Texts already on the status line are not translated again.
    invoke("setReadyUpdateUI");
    QVERIFY(QMetaObject::invokeMethod(
        window.get(), "setStatus", Q_ARG(QString, QStringLiteral("Ready to update game files!"))));
    QTest::mouseClick(child<QPushButton>("pbLangEN"), Qt::LeftButton);
    QCOMPARE(child<QLabel>("lblStatus")->text(), QStringLiteral("Ready to update game files!"));

    for (const QString& name :
        { QStringLiteral("Start"), QStringLiteral("Check"), QStringLiteral("Cancel") }) {
        const char* object = name == QLatin1String("Start") ? "pbStart"
            : name == QLatin1String("Check")                ? "pbUpdate"
                                                            : "pbCancel";
        QCOMPARE(child<QPushButton>(object)->styleSheet(), largeSheet(name, QStringLiteral("EN")));
    }
    QCOMPARE(child<QLabel>("lblVersion")->text(), QStringLiteral("Version"));
    QCOMPARE(child<QLabel>("label_2")->text(), QStringLiteral("Total progress"));
    QCOMPARE(QCoreApplication::translate("Worker", "Update stopped!"), QStringLiteral("Update stopped!"));
    QCOMPARE(readGameLanguage(), QStringLiteral("EN"));
}

void TestMainWindow::gameSettingsKeepTheirOtherEntries()
{
    QVERIFY(QDir().mkdir(QStringLiteral("system")));
    {
        QSettings game(QStringLiteral("system/system.ini"), QSettings::IniFormat);
        game.setValue(QStringLiteral("Options/Resolution"), QStringLiteral("1024x768"));
        game.setValue(QStringLiteral("Sound/Volume"), 3);
        game.setValue(QStringLiteral("Options/Language"), QStringLiteral("XX"));
    }
    makeWindow();
    setLanguage(QStringLiteral("RU"));

    QSettings game(QStringLiteral("system/system.ini"), QSettings::IniFormat);
    QCOMPARE(game.value(QStringLiteral("Options/Language")).toString(), QStringLiteral("RU"));
    QCOMPARE(game.value(QStringLiteral("Options/Resolution")).toString(), QStringLiteral("1024x768"));
    QCOMPARE(game.value(QStringLiteral("Sound/Volume")).toInt(), 3);
}

void TestMainWindow::damagedSystemFolderNeverStopsTheSwitch_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("a file named system") << QStringLiteral("file");
    QTest::newRow("a folder named system.ini") << QStringLiteral("folder");
    QTest::newRow("garbage in system.ini") << QStringLiteral("garbage");
}

void TestMainWindow::damagedSystemFolderNeverStopsTheSwitch()
{
    QFETCH(QString, damage);
    if (damage == QLatin1String("file")) {
        QFile file(QStringLiteral("system"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (damage == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(QStringLiteral("system/system.ini")));
    } else {
        QVERIFY(QDir().mkdir(QStringLiteral("system")));
        QFile file(QStringLiteral("system/system.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x00\xff[[[=\n\x01", 8);
    }
    makeWindow();
    QSignalSpy spy(window.get(), &MainWindow::languageChanged);
    setLanguage(QStringLiteral("RU"));
    QCOMPARE(spy.count(), 1);
    QVERIFY(child<QPushButton>("pbLangRU")->isChecked());
    QCOMPARE(child<QLabel>("lblVersion")->text(), QStringLiteral("Версия"));
    invoke("setReadyUpdateUI");
    QVERIFY(child<QWidget>("pbUpdate")->isEnabled());
}

void TestMainWindow::builtInTranslation_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("russian");
    const auto row = [](const char* context, const char* source, const char* russian) {
        QTest::addRow("%s: %s", context, source)
            << QString::fromUtf8(context) << QString::fromUtf8(source) << QString::fromUtf8(russian);
    };
    row("MainWindow", " Error (", " Ошибка (");
    row("MainWindow", "Application restart is required!", "Требуется перезапуск приложения!");
    row("MainWindow", "EN", "");
    row("MainWindow", "File download", "Загрузка файла");
    row("MainWindow", "Full check", "Полная проверка");
    row("MainWindow", "RU", "");
    row("MainWindow", "Ready to update game files!", "Готов обновить игровые файлы!");
    row("MainWindow", "Starting game...", "Запуск игры...");
    row("MainWindow", "Total progress", "Общий прогресс");
    row("MainWindow", "Version", "Версия");
    row("MainWindow", "{8856f961-340a-11d0-a96b-00c04fd705a2}", "");
    row("SelectGameDialog", "English", "Английский");
    row("SelectGameDialog", "Exit", "Выход");
    row("SelectGameDialog", "Full check", "Полная проверка");
    row("SelectGameDialog", "OK", "");
    row("SelectGameDialog", "Please select game version", "Пожалуйста, выберите версию игры");
    row("SelectGameDialog", "Please select game version!", "Пожалуйста, выберите версию игры!");
    row("SelectGameDialog", "Recommended at first launch", "Рекомендуется при первом запуске");
    row("SelectGameDialog", "Russian", "Русский");
    row("SelectGameDialog", "Select language:", "Выберите язык:");
    row("SelectGameDialog", "Settings", "Настройки");
    row("SettingsDialog", "+", "");
    row("SettingsDialog", "-", "");
    row("SettingsDialog", "Address", "Адрес");
    row("SettingsDialog", "Connection", "Соединение");
    row("SettingsDialog", "Direct", "Прямое");
    row("SettingsDialog", "File-exceptions", "Файлы-исключения");
    row("SettingsDialog", "Game autorun", "Автозапуск игры");
    row("SettingsDialog", "HTTP proxy", "HTTP прокси");
    row("SettingsDialog", "Other", "Другое");
    row("SettingsDialog", "Password", "Пароль");
    row("SettingsDialog", "Please enter proxy address and port!",
        "Пожалуйста, введите адрес и порт прокси сервера!");
    row("SettingsDialog", "Please enter proxy user!", "Пожалуйста, введите имя пользователя прокси сервера!");
    row("SettingsDialog", "Port", "Порт");
    row("SettingsDialog", "Proxy authorization", "Авторизация прокси");
    row("SettingsDialog", "Settings", "Настройки");
    row("SettingsDialog", "Socks5 proxy", "Socks5 прокси");
    row("SettingsDialog", "Update autorun", "Автообновление");
    row("SettingsDialog", "User", "Пользователь");
    row("Updater", "All update mirrors are down!", "Все зеркала обновлений недоступны!");
    row("Updater", "Downloading options...", "Загрузка опций...");
    row("Updater", "Options are empty!", "Опции пустые!");
    row("Updater", "Update info downloading...", "Загрузка информации об обновлениях...");
    row("Updater", "Update info is empty!", "Информация об обновлениях пустая!");
    row("Updater", "Xml options parsing error!", "Ощибка парсинга XML опций!");
    row("Worker", "All files are updated! Hope you will enjoy the game!",
        "Все файлы обновлены! Желаем приятной игры!");
    row("Worker", "Application restart is required!", "Требуется перезапуск приложения!");
    row("Worker", "CRC checking ", "Проверка CRC ");
    row("Worker", "Downloading ", "Загрузка ");
    row("Worker", "Unpacking ", "Распаковка ");
    row("Worker", "Update stopped!", "Обновление остановлено!");
    row("Worker", "Zip error code: ", "Ошибка распаковки, код: ");
}

void TestMainWindow::builtInTranslation()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, russian);
    QTranslator russianTranslation;
    QVERIFY(russianTranslation.load(QStringLiteral(":/ru.qm")));
    // Read as the launcher reads its texts: a message without Russian text shows its English one.
    QVERIFY(QCoreApplication::installTranslator(&russianTranslation));
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&russianTranslation); });
    const QString shown
        = QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData());
    QCOMPARE(shown, russian.isEmpty() ? source : russian);
}

void TestMainWindow::everyMessageOfTheSourceIsCompiled()
{
    QFile sourceFile(QStringLiteral(KESTRUNE_TRANSLATION_SOURCE));
    QVERIFY2(sourceFile.open(QIODevice::ReadOnly), qPrintable(sourceFile.errorString()));
    QTranslator russianTranslation;
    QVERIFY(russianTranslation.load(QStringLiteral(":/ru.qm")));
    QVERIFY(QCoreApplication::installTranslator(&russianTranslation));
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&russianTranslation); });

    QXmlStreamReader reader(&sourceFile);
    QString context;
    QString source;
    QString comment;
    int messages = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("name")) {
            context = reader.readElementText();
        } else if (name == QLatin1String("message")) {
            source.clear();
            comment.clear();
        } else if (name == QLatin1String("source")) {
            source = reader.readElementText();
        } else if (name == QLatin1String("comment")) {
            comment = reader.readElementText();
        } else if (name == QLatin1String("translation")) {
            const QStringRef type = reader.attributes().value(QLatin1String("type"));
            const QString russian = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            if (type == QLatin1String("obsolete") || type == QLatin1String("vanished"))
                continue;
            ++messages;
            const QString shown = QCoreApplication::translate(context.toUtf8().constData(),
                source.toUtf8().constData(), comment.isEmpty() ? nullptr : comment.toUtf8().constData());
            QVERIFY2(shown == (russian.isEmpty() ? source : russian),
                qPrintable(context + QStringLiteral(": \"") + source + QStringLiteral("\" shows \"") + shown
                    + QLatin1Char('"')));
        }
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QVERIFY(messages > 0);
}

int main(int argc, char** argv)
{
    prepareWebBrowserControl();
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
