#pragma once

#include <QNetworkProxy>
#include <QTranslator>

/// The application-wide proxy, filled and installed by the window's proxy set-up. Never reset:
/// values set by an earlier set-up stay until a later one overwrites them.
extern QNetworkProxy globalProxy;

/// Holds the built-in Russian translation while Russian is in force.
extern QTranslator translator;
