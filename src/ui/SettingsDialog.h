#pragma once

#include <QDialog>

class QSettings;

namespace Ui {
class SettingsDialog;
}

/// Edits the connection (direct, HTTP or SOCKS5 proxy with optional authorisation), the file
/// exceptions and the update and game autorun switches of the launcher settings.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    /// `settings` stays owned by the caller and must outlive the dialog.
    SettingsDialog(QSettings* settings, QWidget* parent);
    ~SettingsDialog() override;

    /// Fills the widgets from the settings.
    void loadSettings();
    /// Writes every widget back to the settings and syncs them to the file.
    void saveSettings();

public slots:
    /// On acceptance refuses a proxy without address and port, or with authorisation but no
    /// user, by a message box, and then keeps the dialog open.
    void done(int r) override;

private slots:
    void on_pbAddFileExcpt_clicked(bool checked);
    void on_pbRemoveFileExcpt_clicked(bool checked);
    void on_rbDirectConn_toggled(bool checked);
    void on_rbHttpProxy_toggled(bool checked);
    void on_cbAuthorization_toggled(bool checked);
    void on_rbSocks5Proxy_toggled(bool checked);

private:
    void disableProxyControls();
    void enableProxyControls();

    Ui::SettingsDialog* ui;
    QSettings* settings;
};
