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

/// True when `path` has a ".." segment, with "\" and "/" both counting as separators.
bool hasParentSegment(const QString& path);

/// True when a pack entry named `name` lands inside the pack's folder: the name is not
/// absolute (no leading "\" or "/", no ':') and has no ".." segment.
bool isContainedEntryName(const QString& name);

/// True when `path`, a launcher-form path relative to the game folder, still names something
/// inside that folder once "." and ".." segments are resolved lexically. Links are not
/// followed: a folder that the player linked elsewhere stays part of the game folder.
bool staysInsideGameFolder(const QString& path);
