/*
 * Drives SelectGameDialog through QtTest, with a fresh dialog built in init and destroyed in
 * cleanup, so no widget state passes from one test function to the next. Helpers find form widgets
 * by object name and stop the whole run with qFatal when a name is missing. They fill the version
 * list through processOptions and click list rows at their on-screen rectangles. The tests check
 * the frameless form and its tab order, how listed versions are ordered by their index field,
 * which ways of closing are refused, what Ok and Exit leave in result and selectedGame, the
 * language and full-check presets and the signals they emit, and retranslation through an
 * installed translator.
 */
#include "SelectGameDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTranslator>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

namespace {

// Sets only index and name, the two fields these tests hand to processOptions.
OptionsStruct option(int index, const QString& name)
{
    OptionsStruct record;
    record.index = index;
    record.name = name;
    return record;
}

// Reads row texts from top to bottom, so a comparison checks order as well as content; an empty
// list gives an empty QStringList.
QStringList listTexts(const QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// Answers every text of one context with a marked copy, as a loaded translation would.
class MarkingTranslator : public QTranslator
{
public:
    // Returning a null QString for any other context lets QCoreApplication::translate fall back to
    // the source text, so only the dialog's own strings get the marker.
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (qstrcmp(context, "SelectGameDialog") != 0)
            return QString();
        return QStringLiteral("[ru] ") + QString::fromUtf8(sourceText);
    }
    // A QTranslator with no file loaded reports itself empty; this override presents it as a
    // loaded translation.
    bool isEmpty() const override { return false; }
};

} // namespace

class TestSelectGameDialog : public QObject
{
    Q_OBJECT

private:
    // Replaced in init and reset in cleanup, so each test function starts on a new, unshown
    // dialog.
    std::unique_ptr<SelectGameDialog> dialog;

    // findChild searches all descendants by objectName; qFatal ends the whole run rather than one
    // test, because a missing name means the form and the tests no longer agree.
    template<typename T> T* child(const char* name) const
    {
        T* widget = dialog->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("the form has no widget %s", name);
        return widget;
    }
    QListWidget* list() const { return child<QListWidget>("listWidget"); }

    // Shows the dialog as the window shows it, with the versions Beta (0) and Alpha (1) listed.
    void openWithVersions()
    {
        // QMap sorts by key, giving Alpha then Beta, while the index order is Beta (0) then Alpha
        // (1); later tests rely on Beta being row 0 and Alpha row 1.
        QMap<QString, OptionsStruct> options;
        options.insert(QStringLiteral("Alpha"), option(1, QStringLiteral("Alpha")));
        options.insert(QStringLiteral("Beta"), option(0, QStringLiteral("Beta")));
        dialog->processOptions(options);
        dialog->show();
        // Waiting for exposure gives the list real item rectangles, which the mouse clicks in
        // later steps need.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Requires exactly one row with that exact text, then clicks the centre of its rectangle on
    // the viewport, where QListWidget takes mouse input, so the row becomes selected and current
    // as with a player's click.
    void clickItem(const QString& text)
    {
        const QList<QListWidgetItem*> items = list()->findItems(text, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        QTest::mouseClick(
            list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(items.first()).center());
    }

private slots:
    // With a null parent, the unique_ptr is the dialog's only owner.
    void init() { dialog = std::make_unique<SelectGameDialog>(nullptr); }
    void cleanup() { dialog.reset(); }

    void formIsFramelessWithItsFocusOrder()
    {
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(dialog->size(), QSize(260, 275));
        QVERIFY(dialog->windowTitle().isEmpty());
        QVERIFY(child<QPushButton>("pbLangEN")->isChecked());
        QVERIFY(!child<QCheckBox>("cbCheckMode")->isChecked());

        // The walk starts at pbOk and goes once round the circular focus chain, keeping only
        // widgets that accept Tab focus, so labels and other unfocusable children drop out.
        const QStringList expected = { QStringLiteral("pbOk"), QStringLiteral("listWidget"),
            QStringLiteral("pbLangEN"), QStringLiteral("pbLangRU"), QStringLiteral("cbCheckMode"),
            QStringLiteral("pbExit"), QStringLiteral("pbSettings") };
        QStringList order;
        QWidget* widget = child<QPushButton>("pbOk");
        do {
            // A bit test, because StrongFocus and WheelFocus also contain the TabFocus bit.
            if (widget->focusPolicy() & Qt::TabFocus)
                order << widget->objectName();
            widget = widget->nextInFocusChain();
        } while (widget != child<QPushButton>("pbOk"));
        QCOMPARE(order, expected);
    }

    void listFollowsIndexOrder_data()
    {
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");

        // In the second row A has index 7 with only three entries, and the expected list puts it
        // after B (0) and C (1).
        QTest::newRow("Beta 0 before Alpha 1")
            << QList<int> { 1, 0 } << QStringList { QStringLiteral("Alpha"), QStringLiteral("Beta") }
            << QStringList { QStringLiteral("Beta"), QStringLiteral("Alpha") };
        QTest::newRow("index past the end goes last")
            << QList<int> { 7, 0, 1 }
            << QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }
            << QStringList { QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A") };
        QTest::newRow("key order already matches")
            << QList<int> { 0, 1 } << QStringList { QStringLiteral("A"), QStringLiteral("B") }
            << QStringList { QStringLiteral("A"), QStringLiteral("B") };
    }

    void listFollowsIndexOrder()
    {
        QFETCH(QList<int>, indexes);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);

        QMap<QString, OptionsStruct> options;
        for (int i = 0; i < names.size(); ++i)
            options.insert(names[i], option(indexes[i], names[i]));
        QSignalSpy status(dialog.get(), &SelectGameDialog::statusChanged);

        // The stale row shows that processOptions replaces the list's contents rather than
        // appending to them.
        list()->addItem(QStringLiteral("left over from an earlier list"));
        dialog->processOptions(options);

        QCOMPARE(listTexts(list()), expected);
        // One processOptions call gives exactly one statusChanged, and its first argument is the
        // prompt text.
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toString(), QStringLiteral("Please select game version!"));

        dialog->clearGameList();
        QCOMPARE(list()->count(), 0);
    }

    void escapeAndWindowSystemCloseLeaveItOpen()
    {
        openWithVersions();
        clickItem(QStringLiteral("Beta"));

        // Escape goes both to the dialog and to the list that holds focus; QDialog would normally
        // reject on Escape, and here neither key press may close the window.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QTest::keyClick(list(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());

        // Alt+F4 and the taskbar arrive as a spontaneous close event.
        QCloseEvent windowSystemClose;
        // Marking the event spontaneous makes it look like one from the window system; notify
        // delivers it synchronously, so isAccepted can be read right after.
        QSpontaneKeyEvent::setSpontaneous(&windowSystemClose);
        QApplication::instance()->notify(dialog.get(), &windowSystemClose);
        QVERIFY(!windowSystemClose.isAccepted());
        QVERIFY(dialog->isVisible());
        // The refused close turns neither the highlighted Beta row into a choice nor clears it.
        QVERIFY(dialog->selectedGame().isEmpty());
        QCOMPARE(list()->currentItem()->text(), QStringLiteral("Beta"));
    }

    void closeWithoutSelectionIsRefused()
    {
        openWithVersions();
        // close() returns false when the close event is ignored, so the return value itself shows
        // the refusal.
        QVERIFY(!dialog->close());
        QVERIFY(dialog->isVisible());
    }

    void okWithoutSelectionDoesNothing()
    {
        openWithVersions();
        QSignalSpy status(dialog.get(), &SelectGameDialog::statusChanged);
        // With no row selected, Ok neither closes the dialog, stores a game nor emits a status
        // message.
        QTest::mouseClick(child<QPushButton>("pbOk"), Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->selectedGame().isEmpty());
        QCOMPARE(status.count(), 0);
    }

    void okStoresTheChosenVersionAndCloses()
    {
        openWithVersions();
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        clickItem(QStringLiteral("Alpha"));
        QTest::mouseClick(child<QPushButton>("pbOk"), Qt::LeftButton);

        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->selectedGame(), QStringLiteral("Alpha"));
        // finished fires exactly once, so the dialog ends through a single accept or done.
        QCOMPARE(finished.count(), 1);
    }

    void selectionWithoutCurrentItemStillCounts()
    {
        openWithVersions();
        // Clearing the current item while row 1 (Alpha) stays selected shows that Ok reads the
        // selection, not currentItem.
        list()->setCurrentItem(nullptr);
        list()->item(1)->setSelected(true);
        QTest::mouseClick(child<QPushButton>("pbOk"), Qt::LeftButton);
        QCOMPARE(dialog->selectedGame(), QStringLiteral("Alpha"));
    }

    void exitLeavesWithoutChoice()
    {
        openWithVersions();
        clickItem(QStringLiteral("Beta"));
        QTest::mouseClick(child<QPushButton>("pbExit"), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        // Exit ends with Rejected and leaves selectedGame empty even though Beta was highlighted.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(dialog->selectedGame().isEmpty());
    }

    void presetLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("startRussian");
        QTest::addColumn<bool>("englishChecked");

        // startRussian checks the RU button before the preset; englishChecked is the expected end
        // state. Lower-case "ru" still picks Russian, "DE" and the null text leave the buttons as
        // they were, and "en_RU" ends on Russian.
        QTest::newRow("RU") << QStringLiteral("RU") << false << false;
        QTest::newRow("EN after Russian") << QStringLiteral("EN") << true << true;
        QTest::newRow("lower case ru") << QStringLiteral("ru") << false << false;
        QTest::newRow("neither keeps the form") << QStringLiteral("DE") << false << true;
        QTest::newRow("empty keeps the form") << QString() << false << true;
        QTest::newRow("both ends Russian") << QStringLiteral("en_RU") << false << false;
    }

    void presetLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, startRussian);
        QFETCH(bool, englishChecked);
        QSignalSpy languageChanges(dialog.get(), &SelectGameDialog::languageChangedAtFirstLaunh);

        if (startRussian)
            child<QPushButton>("pbLangRU")->setChecked(true);
        dialog->presetLanguage(language);

        QCOMPARE(child<QPushButton>("pbLangEN")->isChecked(), englishChecked);
        // Exactly one of the two buttons is checked after each row.
        QCOMPARE(child<QPushButton>("pbLangRU")->isChecked(), !englishChecked);
        // A preset emits no languageChangedAtFirstLaunh; the clicks in
        // buttonsAnnounceLanguageAndSettings are what emit it.
        QCOMPARE(languageChanges.count(), 0);
    }

    void fullCheckPresetAndToggleAreReported()
    {
        openWithVersions();
        QSignalSpy toggled(dialog.get(), &SelectGameDialog::fullCheckModeToggled);

        dialog->presetFullCheck();
        QVERIFY(child<QCheckBox>("cbCheckMode")->isChecked());
        // The box is already checked, so this second preset adds no signal; toggled fires only on
        // a change of state.
        dialog->presetFullCheck();
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.takeFirst().first().toBool(), true);

        // A click on the checked box unchecks it and reports false in one signal.
        QTest::mouseClick(child<QCheckBox>("cbCheckMode"), Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.takeFirst().first().toBool(), false);
    }

    void buttonsAnnounceLanguageAndSettings()
    {
        openWithVersions();
        QSignalSpy languageChanges(dialog.get(), &SelectGameDialog::languageChangedAtFirstLaunh);
        QSignalSpy settingsAsked(dialog.get(), &SelectGameDialog::askForSettingsDialog);

        // Each click emits its language code once, in click order; the settings button only emits
        // askForSettingsDialog and leaves the dialog open.
        QTest::mouseClick(child<QPushButton>("pbLangRU"), Qt::LeftButton);
        QVERIFY(child<QPushButton>("pbLangRU")->isChecked());
        QVERIFY(!child<QPushButton>("pbLangEN")->isChecked());
        QTest::mouseClick(child<QPushButton>("pbLangEN"), Qt::LeftButton);
        QVERIFY(!child<QPushButton>("pbLangRU")->isChecked());
        QTest::mouseClick(child<QPushButton>("pbSettings"), Qt::LeftButton);

        QCOMPARE(languageChanges.count(), 2);
        QCOMPARE(languageChanges.at(0).first().toString(), QStringLiteral("RU"));
        QCOMPARE(languageChanges.at(1).first().toString(), QStringLiteral("EN"));
        QCOMPARE(settingsAsked.count(), 1);
        QVERIFY(dialog->isVisible());
    }

    void retranslateUsesItsOwnContext()
    {
        MarkingTranslator translator;
        // The translator is installed only for the one call, so the texts set during it carry the
        // marker and later calls fall back to the source text.
        QCoreApplication::installTranslator(&translator);
        dialog->retranslateDialog();
        QCoreApplication::removeTranslator(&translator);

        QCOMPARE(child<QLabel>("label_3")->text(), QStringLiteral("[ru] Please select game version"));
        QCOMPARE(child<QPushButton>("pbExit")->text(), QStringLiteral("[ru] Exit"));

        // With no translator installed, retranslating brings back the English text, so each call
        // sets the texts again.
        dialog->retranslateDialog();
        QCOMPARE(child<QPushButton>("pbExit")->text(), QStringLiteral("Exit"));
    }
};

// QTEST_MAIN builds the application object and runs each private slot as a test, with init and
// cleanup around each one.
QTEST_MAIN(TestSelectGameDialog)
#include "tst_selectgamedialog.moc"
