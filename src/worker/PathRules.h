#pragma once

#include <QString>

/// Rewrites `path` in place into the display form used in status texts: ".\" becomes "\",
/// "./" becomes "/", doubled separators become single, each rule repeated until it no longer
/// applies. Returns `path`.
QString& normalizePath(QString& path);

/// True when `path` is in the exception list `exceptFiles` ("a\b.dat;c\d.ini;"). Both sides
/// are compared without separators and points and without regard to case; a language
/// variant counts as its target. Each listed path must be followed by ';' to match.
bool isExceptedFile(QString exceptFiles, QString path);

/// True when `path` ends with ".en" or ".ru", in any case.
bool hasLanguageSuffix(const QString& path);
