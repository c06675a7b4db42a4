#pragma once

#include <QString>
#include <QStringList>

/// A script in place of the game client, at "system/vorta.exe" of a game folder. It writes how
/// it was started into "system/vorta.record" (its working folder and arguments), stays running
/// for a while, then writes a line to its standard output and appends "ended" to the record:
/// a record without "ended" means the client was stopped before it had finished.
class StandInGameClient
{
public:
    /// Writes the script into `gameFolder` (a file-system path) with `runSeconds` of run time;
    /// false when the file cannot be written or made executable.
    static bool install(const QString& gameFolder, double runSeconds = 0);

    /// The script itself; it records beside itself, in "vorta.record" of its own folder.
    static QByteArray scriptText(double runSeconds = 0);

    /// What the client recorded in `gameFolder`; `started` is false while there is no record.
    struct Record
    {
        bool started = false;
        QString workingFolder; ///< canonical path
        QStringList arguments;
        bool ended = false;
    };
    static Record read(const QString& gameFolder);
    /// The record in the file `recordPath`.
    static Record readRecord(const QString& recordPath);
};
