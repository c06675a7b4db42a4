#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>

class UpdateFileController;
class Worker;

/// Records every status, error, progress and ending signal of a worker or a controller as
/// one line of text ("status:CRC checking \a.dat", "file:0,0", "total:1,3", "finished"), in
/// the order of arrival in the log's own thread. Lines that arrive in another thread than the
/// log's are counted in `foreignThreadLines`.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    explicit SignalLog(Worker* worker);
    explicit SignalLog(UpdateFileController* controller);

    /// Only the lines that start with `prefix`.
    QStringList filtered(const QString& prefix) const;
    /// True once a line "finished" or "stopped" has arrived.
    bool ended() const;

    QStringList lines;
    int foreignThreadLines = 0;

private:
    template<typename Source> void attach(Source* source);
    void add(const QString& line);
};
