#pragma once

#include <QNetworkProxy>
#include <QTranslator>

/// The launcher's proxy, filled by the window's proxy set-up and installed on the launcher's
/// network managers. Never reset: values set by an earlier set-up stay until a later one
/// overwrites them.
extern QNetworkProxy globalProxy;

/// Holds the built-in Russian translation while Russian is in force.
extern QTranslator translator;
