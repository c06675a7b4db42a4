#include "StandInGameClient.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

const char script[] = R"script(#!/bin/sh
# Stand-in game client: records how it was started, runs for a while, then says goodbye.
here=$(cd "$(dirname "$0")" && pwd -P)
record="$here/vorta.record"
{
    echo "cwd=$(pwd -P)"
    for argument in "$@"; do echo "arg=$argument"; done
} > "$record.part"
mv "$record.part" "$record"
sleep %1
echo "vorta: session over"
echo "ended" >> "$record"
)script";

QString clientFolder(const QString& gameFolder)
{
    return gameFolder + QStringLiteral("/system");
}

} // namespace

bool StandInGameClient::install(const QString& gameFolder, double runSeconds)
{
    if (!QDir().mkpath(clientFolder(gameFolder)))
        return false;
    QFile file(clientFolder(gameFolder) + QStringLiteral("/vorta.exe"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(scriptText(runSeconds));
    file.close();
    return file.setPermissions(
        file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

QByteArray StandInGameClient::scriptText(double runSeconds)
{
    return QString::fromLatin1(script).arg(runSeconds, 0, 'f', 2).toUtf8();
}

StandInGameClient::Record StandInGameClient::read(const QString& gameFolder)
{
    return readRecord(clientFolder(gameFolder) + QStringLiteral("/vorta.record"));
}

StandInGameClient::Record StandInGameClient::readRecord(const QString& recordPath)
{
    Record record;
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return record;
    record.started = true;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        if (line.startsWith(QLatin1String("cwd=")))
            record.workingFolder = line.mid(4);
        else if (line.startsWith(QLatin1String("arg=")))
            record.arguments << line.mid(4);
        else if (line == QLatin1String("ended"))
            record.ended = true;
    }
    return record;
}
