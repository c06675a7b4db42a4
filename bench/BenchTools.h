#pragma once

#include <QString>
#include <QStringList>

#include <functional>

/// Helpers shared by the worker benchmarks.
namespace BenchTools {

/// Resets the peak resident memory to the current value, where the kernel allows it.
void resetPeakResident();
/// Writes `size` bytes of pseudo-random data (from `seed`) in 1 MiB blocks; false on failure.
bool writeRandomFile(const QString& path, qint64 size, quint32 seed);
/// Reads every file once so that the measured passes start from a warm page cache.
void warmCache(const QStringList& files);
/// Megabytes (10^6 bytes) per second.
double megabytesPerSecond(qint64 bytes, qint64 nanoseconds);
/// The value of "--name=value" in the program's arguments, or `fallback`.
QString argument(const QString& name, const QString& fallback);
/// The QTemporaryDir template for benchmark `benchName`: below "--dir=PATH", or the system's
/// temporary folder.
QString temporaryTemplate(const QString& benchName);
/// Best time of `rounds` passes of `pass` over `items`, in nanoseconds. Each false answer of
/// `pass` adds one to `*failures` when `failures` is given. `prepare`, when given, runs untimed
/// before every pass; its false answer counts as a failure of every item of that pass.
qint64 bestPass(int rounds, const QStringList& items, const std::function<bool(const QString&)>& pass,
    int* failures = nullptr, const std::function<bool()>& prepare = nullptr);

} // namespace BenchTools
