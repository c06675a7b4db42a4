#pragma once

#include <QString>

class QSettings;

/// Writes `password` under `key` in its protected form: empty for an empty password, otherwise a
/// marker followed by the Base64 text of the per-user protected bytes. When protection is not
/// possible the empty text is written; the password is never stored in the clear. The caller
/// syncs the settings.
void storeProxyPassword(QSettings* settings, const QString& key, const QString& password);

/// Reads the password under `key`. A value without the marker is a clear password from an
/// older launcher and comes back unchanged; a protected value that cannot be opened (another
/// user's, damaged, not Base64) reads as the empty password.
QString readProxyPassword(const QSettings* settings, const QString& key);
