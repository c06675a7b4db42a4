#include "BenchTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

namespace BenchTools {

void resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

bool writeRandomFile(const QString& path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator generator(seed);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 count = qMin<qint64>(block.size(), size - done);
        if (file.write(block.constData(), count) != count)
            return false;
        done += count;
    }
    return true;
}

void warmCache(const QStringList& files)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (file.read(buffer.data(), buffer.size()) > 0) { }
    }
}

double megabytesPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return nanoseconds > 0 ? bytes * 1000.0 / nanoseconds : 0;
}

QString argument(const QString& name, const QString& fallback)
{
    const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
    for (const QString& arg : QCoreApplication::arguments()) {
        if (arg.startsWith(prefix))
            return arg.mid(prefix.size());
    }
    return fallback;
}

QString temporaryTemplate(const QString& benchName)
{
    return argument(QStringLiteral("dir"), QDir::tempPath()) + QLatin1Char('/') + benchName
        + QStringLiteral("-XXXXXX");
}

qint64 bestPass(int rounds, const QStringList& items, const std::function<bool(const QString&)>& pass,
    int* failures, const std::function<bool()>& prepare)
{
    qint64 best = -1;
    for (int round = 0; round < rounds; ++round) {
        if (prepare && !prepare()) {
            if (failures)
                *failures += items.size();
            continue;
        }
        QElapsedTimer clock;
        clock.start();
        for (const QString& item : items) {
            if (!pass(item) && failures)
                ++*failures;
        }
        const qint64 elapsed = clock.nsecsElapsed();
        if (best < 0 || elapsed < best)
            best = elapsed;
    }
    return best;
}

} // namespace BenchTools
