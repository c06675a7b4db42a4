#include "BodyBuffer.h"

#include <cstring>

void BodyBuffer::append(const QByteArray& piece)
{
    if (piece.isEmpty())
        return;
    pieces.append(piece);
    held += piece.size();
}

qint64 BodyBuffer::read(char* data, qint64 maxSize)
{
    qint64 copied = 0;
    while (copied < maxSize && !pieces.isEmpty()) {
        const QByteArray& first = pieces.first();
        const qint64 count = qMin(maxSize - copied, qint64(first.size() - firstOffset));
        std::memcpy(data + copied, first.constData() + firstOffset, size_t(count));
        copied += count;
        firstOffset += int(count);
        if (firstOffset == first.size()) {
            pieces.removeFirst();
            firstOffset = 0;
        }
    }
    held -= copied;
    return copied;
}
