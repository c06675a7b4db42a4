#pragma once

#include <QString>

class QSettings;

/// The text held under `key` (addressed as for QSettings::value, relative to the open group),
/// or `defaultValue` when the key is missing. QSettings reads an unquoted value with a comma,
/// as a hand-edited INI file may hold one, as a list; this gives the text the file holds.
QString settingsText(const QSettings* settings, const QString& key, const QString& defaultValue = QString());
