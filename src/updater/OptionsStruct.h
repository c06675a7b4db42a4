#pragma once

#include <QMetaType>
#include <QString>

/// One game version of the option list.
struct OptionsStruct
{
    int index = 0;     ///< position of the version's element in the option-list document
    QString name;      ///< the version's name, also its key in the option map
    QString patchRoot; ///< root URL of the version's patch list and packs
    QString introRoot; ///< URL of the version's web page
};

Q_DECLARE_METATYPE(OptionsStruct)
