#pragma once

#include "OptionsStruct.h"

#include <QDialog>
#include <QMap>
#include <QString>

namespace Ui {
class SelectGameDialog;
}

/// The first-launch dialog: the player picks the game version, the interface language and
/// whether the first update is a full check. Frameless; its only ways out are OK with a chosen
/// version and Exit.
class SelectGameDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SelectGameDialog(QWidget* parent);
    ~SelectGameDialog() override;

    /// Checks "Full check"; when that changes the box, fullCheckModeToggled follows.
    void presetFullCheck();
    /// Checks the language button that `language` names ("en" / "ru", any case); Russian wins
    /// when both appear. Emits no language change.
    void presetLanguage(const QString& language);
    /// The version chosen with OK; empty when the dialog was left without a choice.
    QString selectedGame() const;

signals:
    void languageChangedAtFirstLaunh(QString language);
    void fullCheckModeToggled(bool checked);
    void askForSettingsDialog();
    void statusChanged(QString statusStr);
    void errorOccurred(QString errorStr);

public slots:
    /// Lists the versions, each at the row its `index` names (past the end: last).
    void processOptions(QMap<QString, OptionsStruct>& options);
    void clearGameList();
    void retranslateDialog();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_pbExit_clicked();
    void on_pbOk_clicked();
    void on_pbLangEN_clicked();
    void on_pbLangRU_clicked();
    void on_cbCheckMode_toggled(bool checked);
    void on_pbSettings_clicked();

private:
    Ui::SelectGameDialog* ui;
    QString chosenGame;
};
