#include "SettingsDialog.h"

#include "ProxyPassword.h"
#include "ProxySettings.h"
#include "SettingsKeys.h"
#include "SettingsText.h"

#include "ui_SettingsDialog.h"

#include <QListWidgetItem>
#include <QMessageBox>
#include <QSettings>

namespace {

const QChar exceptFilesSeparator = QLatin1Char(';');

// 0 clears the box, 1 checks it; any other value leaves the box as the form made it.
void setFromSwitch(QCheckBox* box, int value)
{
    if (value == 0)
        box->setChecked(false);
    else if (value == 1)
        box->setChecked(true);
}

void appendEditableEntry(QListWidget* list, const QString& text)
{
    auto* item = new QListWidgetItem(text, list);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

} // namespace

SettingsDialog::SettingsDialog(QSettings* settings, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::SettingsDialog)
    , settings(settings)
{
    ui->setupUi(this);
    setFixedSize(size());
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::loadSettings()
{
    // The order matters: checking a widget runs its toggle slot, which sets the enabled state
    // of the proxy controls that the following keys rely on.
    const auto proxyType = storedProxyType(settings);
    if (proxyType == QNetworkProxy::NoProxy) {
        ui->rbDirectConn->setChecked(true);
        disableProxyControls();
    } else if (proxyType == QNetworkProxy::HttpProxy) {
        ui->rbHttpProxy->setChecked(true);
    } else if (proxyType == QNetworkProxy::Socks5Proxy) {
        ui->rbSocks5Proxy->setChecked(true);
    }
    ui->cbAuthorization->setChecked(settings->value(SettingsKeys::proxyAuth, 0).toInt() != 0);

    ui->leProxyAddress->setText(settingsText(settings, SettingsKeys::proxyAddress));
    ui->leProxyPort->setText(settings->value(SettingsKeys::proxyPort, QString()).toString());
    ui->leProxyUser->setText(settingsText(settings, SettingsKeys::proxyUser));
    ui->leProxyPass->setText(readProxyPassword(settings, SettingsKeys::proxyPass));

    setFromSwitch(ui->cbAutoUpdate, settings->value(SettingsKeys::autoUpdate, 0).toInt());
    setFromSwitch(ui->cbGameAutorun, settings->value(SettingsKeys::autoRun, 0).toInt());

    const QStringList exceptions
        = settingsText(settings, SettingsKeys::exceptFiles).split(exceptFilesSeparator, Qt::SkipEmptyParts);
    for (const QString& path : exceptions)
        appendEditableEntry(ui->lwFileExcpt, path);
}

void SettingsDialog::saveSettings()
{
    if (ui->rbDirectConn->isChecked())
        settings->setValue(SettingsKeys::proxyType, 1);
    else if (ui->rbHttpProxy->isChecked())
        settings->setValue(SettingsKeys::proxyType, 2);
    else if (ui->rbSocks5Proxy->isChecked())
        settings->setValue(SettingsKeys::proxyType, 3);
    settings->setValue(SettingsKeys::proxyAddress, ui->leProxyAddress->text());
    settings->setValue(SettingsKeys::proxyPort, ui->leProxyPort->text());
    settings->setValue(SettingsKeys::proxyAuth, ui->cbAuthorization->isChecked() ? 1 : 0);
    settings->setValue(SettingsKeys::proxyUser, ui->leProxyUser->text());
    storeProxyPassword(settings, SettingsKeys::proxyPass, ui->leProxyPass->text());
    settings->setValue(SettingsKeys::autoUpdate, ui->cbAutoUpdate->isChecked() ? 1 : 0);
    settings->setValue(SettingsKeys::autoRun, ui->cbGameAutorun->isChecked() ? 1 : 0);

    // append grows the text geometrically; += of a concatenation reserves the exact size each
    // time, which makes a long list quadratic.
    QString exceptions;
    for (int row = 0; row < ui->lwFileExcpt->count(); ++row)
        exceptions.append(ui->lwFileExcpt->item(row)->text()).append(exceptFilesSeparator);
    settings->setValue(SettingsKeys::exceptFiles, exceptions);

    settings->sync();
}

void SettingsDialog::done(int r)
{
    if (r != QDialog::Accepted || ui->rbDirectConn->isChecked()) {
        QDialog::done(r);
        return;
    }
    if (ui->leProxyAddress->text().isEmpty() && ui->leProxyPort->text().isEmpty()) {
        QMessageBox::information(this, QString(), tr("Please enter proxy address and port!"));
        return;
    }
    if (ui->cbAuthorization->isChecked() && ui->leProxyUser->text().isEmpty()) {
        QMessageBox::information(this, QString(), tr("Please enter proxy user!"));
        return;
    }
    QDialog::done(QDialog::Accepted);
}

void SettingsDialog::on_pbAddFileExcpt_clicked(bool)
{
    appendEditableEntry(ui->lwFileExcpt, QStringLiteral(".\\system\\somefile_click_to_edit"));
}

void SettingsDialog::on_pbRemoveFileExcpt_clicked(bool)
{
    qDeleteAll(ui->lwFileExcpt->selectedItems());
}

void SettingsDialog::on_rbDirectConn_toggled(bool)
{
    disableProxyControls();
}

void SettingsDialog::on_rbHttpProxy_toggled(bool)
{
    enableProxyControls();
}

void SettingsDialog::on_cbAuthorization_toggled(bool)
{
    if (ui->rbDirectConn->isChecked())
        return;
    enableProxyControls();
}

void SettingsDialog::on_rbSocks5Proxy_toggled(bool)
{
    enableProxyControls();
}

void SettingsDialog::disableProxyControls()
{
    ui->leProxyAddress->setEnabled(false);
    ui->leProxyPort->setEnabled(false);
    ui->cbAuthorization->setEnabled(false);
    ui->leProxyUser->setEnabled(false);
    ui->leProxyPass->setEnabled(false);
}

// Address, port and the authorisation box open up; user and password follow the box.
void SettingsDialog::enableProxyControls()
{
    ui->leProxyAddress->setEnabled(true);
    ui->leProxyPort->setEnabled(true);
    ui->cbAuthorization->setEnabled(true);
    const bool authorization = ui->cbAuthorization->isChecked();
    ui->leProxyUser->setEnabled(authorization);
    ui->leProxyPass->setEnabled(authorization);
}
