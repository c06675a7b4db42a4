#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

/// Peak resident size so far of process `pid` (0: this one), in MiB; -1 when unknown.
inline double peakResidentMiB(qint64 pid = 0)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}
