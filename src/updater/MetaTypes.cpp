#include "MetaTypes.h"

#include "OptionsStruct.h"
#include "PatchEntry.h"
#include "Updater.h"

#include <QList>

void registerMetaTypes()
{
    qRegisterMetaType<OptionsStruct>("OptionsStruct");
    qRegisterMetaType<PatchEntry>("PatchEntry");
    qRegisterMetaType<QList<PatchEntry>>("QList<PatchEntry>");
    qRegisterMetaType<Updater::CheckMode>("Updater::CheckMode");
}
