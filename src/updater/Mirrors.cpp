#include "Mirrors.h"

#include "MirrorSettings.h"

#include <QDebug>

#include <cstdlib>
#include <ctime>

QStringList mirrorHosts
    = QString::fromUtf8(KESTRUNE_MIRROR_HOSTS).split(QLatin1Char(';'), Qt::SkipEmptyParts);
QStringList mirrorList;
QHostAddress mirrorResolver(QString::fromLatin1(KESTRUNE_MIRROR_RESOLVER));

void shuffleList(QStringList& list)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (int i = 1; i < list.size(); ++i)
        list.swapItemsAt(i, std::rand() % (i + 1));
    qDebug() << list;
}
