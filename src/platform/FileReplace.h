#pragma once

#include <QString>

/// Puts the file `from` in the place of `to` in one step, replacing a file there; both are
/// paths of this platform. `error` receives the system's reason when it fails.
bool replaceFile(const QString& from, const QString& to, QString* error);
