#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

/// One line of a patch list. The reserved fields keep fixed values; they only travel with
/// every copy of the record.
struct PatchEntry
{
    enum Type {
        StandardEntry = 0,  ///< "[s]": verified in every run
        FullCheckEntry = 1, ///< "[f]": verified only in full-check mode
        DeleteEntry = 2,    ///< "[d]": moved into the backup folder
    };

    QString crc;          ///< expected Adler-32 sum as hexadecimal text; empty for a DeleteEntry
    QString reservedText; ///< always empty
    QString path;         ///< relative to the game folder, backslash-separated, as listed
    bool reservedFlag = false;
    int type = StandardEntry;
    qint64 reservedNumber = 0;
    QDateTime reservedTime; ///< always null
};

Q_DECLARE_METATYPE(PatchEntry)
