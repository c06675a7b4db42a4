#pragma once

#include <QByteArray>
#include <QList>

/// Body bytes waiting for a reply's reader, kept as the pieces they arrived in: adding a
/// piece copies nothing, and reading copies each byte once, into the reader's memory.
class BodyBuffer
{
public:
    void append(const QByteArray& piece);
    /// Moves up to `maxSize` bytes into `data`; returns how many.
    qint64 read(char* data, qint64 maxSize);
    qint64 size() const { return held; }

private:
    QList<QByteArray> pieces;
    int firstOffset = 0; ///< bytes of the first piece already read
    qint64 held = 0;
};
