#include "SelectGameDialog.h"

#include "ui_SelectGameDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

SelectGameDialog::SelectGameDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::SelectGameDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

SelectGameDialog::~SelectGameDialog()
{
    delete ui;
}

void SelectGameDialog::presetFullCheck()
{
    ui->cbCheckMode->setChecked(true);
}

void SelectGameDialog::presetLanguage(const QString& language)
{
    if (language.contains(QStringLiteral("en"), Qt::CaseInsensitive))
        ui->pbLangEN->setChecked(true);
    if (language.contains(QStringLiteral("ru"), Qt::CaseInsensitive))
        ui->pbLangRU->setChecked(true);
}

QString SelectGameDialog::selectedGame() const
{
    return chosenGame;
}

void SelectGameDialog::processOptions(QMap<QString, OptionsStruct>& options)
{
    ui->listWidget->clear();
    for (const OptionsStruct& option : qAsConst(options))
        ui->listWidget->insertItem(option.index, option.name);
    emit statusChanged(tr("Please select game version!"));
}

void SelectGameDialog::clearGameList()
{
    ui->listWidget->clear();
}

void SelectGameDialog::retranslateDialog()
{
    ui->retranslateUi(this);
}

void SelectGameDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape would reject the dialog; leaving is only possible through OK or Exit.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void SelectGameDialog::closeEvent(QCloseEvent* event)
{
    // Only the dialog's own close() after a choice may close it, never the window system.
    if (ui->listWidget->selectedItems().isEmpty() || event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void SelectGameDialog::on_pbExit_clicked()
{
    reject();
}

void SelectGameDialog::on_pbOk_clicked()
{
    if (ui->listWidget->selectedItems().isEmpty())
        return;
    // A selection made without moving the current item (possible from code) still names the choice.
    const QListWidgetItem* current = ui->listWidget->currentItem();
    chosenGame = (current ? current : ui->listWidget->selectedItems().constFirst())->text();
    close();
}

void SelectGameDialog::on_pbLangEN_clicked()
{
    emit languageChangedAtFirstLaunh(QStringLiteral("EN"));
}

void SelectGameDialog::on_pbLangRU_clicked()
{
    emit languageChangedAtFirstLaunh(QStringLiteral("RU"));
}

void SelectGameDialog::on_cbCheckMode_toggled(bool checked)
{
    emit fullCheckModeToggled(checked);
}

void SelectGameDialog::on_pbSettings_clicked()
{
    emit askForSettingsDialog();
}
