#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

#include <cstring>

// Small file helpers for tests that prepare and inspect files on disk.

/// Writes `content` to `path` in place of what was there, making the parent folders first;
/// false when the file cannot be opened or not all of it is written.
inline bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

/// The whole content of `path`; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// `size` bytes that do not compress, the same for the same `seed`.
inline QByteArray noise(quint32 seed, int size)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // Word by word, so that a size that is no multiple of 4 leaves no byte unset.
    for (int at = 0; at < size; at += 4) {
        const quint32 word = random.generate();
        std::memcpy(bytes.data() + at, &word, static_cast<size_t>(qMin(4, size - at)));
    }
    return bytes;
}
