#pragma once

#include <QStringView>

/// The one rule for every path that the patch list, a pack or the update run names relative
/// to the game folder, in the launcher's form ("system\a.dat", ".\system\a.dat.ru"): true when
/// it names a file inside that folder. Refused are an empty path, a leading "\" or "/", any ':'
/// (a drive or a stream), a control character (below U+0020, such as the LF that a list with
/// LF-only line ends leaves in a path), a ".." segment with either separator, and a last
/// segment that is empty or ".", which names a folder (the game folder itself included).
/// Judged as written, without touching the disk: a folder that the player linked elsewhere
/// stays part of the game folder.
bool staysInsideGameFolder(QStringView path);
