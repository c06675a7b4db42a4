#pragma once

#include "OptionsStruct.h"

#include <QByteArray>
#include <QMap>
#include <QString>

/// What an option-list body turned out to be.
enum class OptionListParse {
    Parsed,     ///< every version is in the map
    Malformed,  ///< not XML that may be read safely, or not exactly one `updater` element
    NoVersions, ///< a well-formed list without any `options` element
};

/// Parses an option-list body and inserts one record per `options` element into `options`,
/// keyed by its name, with its zero-based position and the texts of its INTRO_ROOT_PATH and
/// PATCH_ROOT_PATH options (empty unless they are http or https addresses). Nothing is
/// inserted unless the result is `Parsed`.
OptionListParse parseOptionList(const QByteArray& body, QMap<QString, OptionsStruct>& options);
