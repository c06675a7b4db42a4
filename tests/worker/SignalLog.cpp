#include "SignalLog.h"

#include "UpdateFileController.h"
#include "Worker.h"

SignalLog::SignalLog(Worker* worker)
{
    attach(worker);
}

SignalLog::SignalLog(UpdateFileController* controller)
{
    attach(controller);
}

template<typename Source> void SignalLog::attach(Source* source)
{
    connect(source, &Source::statusChanged, this,
        [this](const QString& text) { add(QStringLiteral("status:") + text); });
    connect(source, &Source::errorOccurred, this,
        [this](const QString& text) { add(QStringLiteral("error:") + text); });
    connect(source, &Source::progressFileChanged, this,
        [this](qlonglong done, qlonglong total) { add(QStringLiteral("file:%1,%2").arg(done).arg(total)); });
    connect(source, &Source::progressTotalChanged, this,
        [this](int done, int total) { add(QStringLiteral("total:%1,%2").arg(done).arg(total)); });
    connect(source, &Source::updateFilesFinished, this, [this] { add(QStringLiteral("finished")); });
    connect(source, &Source::updateFilesStopped, this, [this] { add(QStringLiteral("stopped")); });
    connect(source, &Source::selfUpdateRequired, this,
        [this](const QString& name) { add(QStringLiteral("selfUpdate:") + name); });
}

QStringList SignalLog::filtered(const QString& prefix) const
{
    QStringList result;
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            result.append(line);
    }
    return result;
}

bool SignalLog::ended() const
{
    return !lines.isEmpty()
        && (lines.last() == QLatin1String("finished") || lines.last() == QLatin1String("stopped"));
}

void SignalLog::add(const QString& line)
{
    if (QThread::currentThread() != thread())
        ++foreignThreadLines;
    lines.append(line);
}
