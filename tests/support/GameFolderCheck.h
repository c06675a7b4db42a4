#pragma once

#include "PatchEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

/// Compares a game folder with a patch list the way a finished update should have left it:
/// every listed file present with its sum (a language variant of `language` checked on its
/// target, variants of other languages skipped), every "[d]" file gone. The launcher entry is
/// left out: the executable in the folder is the one under test.
class GameFolderCheck
{
public:
    /// Reads a patch list's lines ("patch.dat" bytes) into entries.
    static QList<PatchEntry> parsePatchList(const QByteArray& text);

    GameFolderCheck(const QString& gameFolder, const QString& language);

    /// Checks every entry; returns the number of files whose sum matched.
    int run(const QList<PatchEntry>& entries);
    /// One line per file that is missing, differs, or should have gone.
    QStringList problems() const { return m_problems; }

private:
    QString m_gameFolder;
    QString m_language;
    QStringList m_problems;
};
