#include "HttpResponseParser.h"

namespace {

/// A Content-Length value: digits only (a repeated identical value counts once); -1 if not.
qint64 contentLength(const QByteArray& value)
{
    const QByteArray first = value.split(',').first().trimmed();
    for (const QByteArray& other : value.split(',')) {
        if (other.trimmed() != first)
            return -1;
    }
    if (first.isEmpty() || first.size() > 18)
        return -1;
    for (const char c : first) {
        if (c < '0' || c > '9')
            return -1;
    }
    return first.toLongLong();
}

} // namespace

HttpResponseParser::HttpResponseParser(bool headRequest)
    : headRequest(headRequest)
{
}

void HttpResponseParser::append(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    received = true;
    // What was parsed goes once per append, not once per line or chunk.
    if (consumed == incoming.size()) {
        incoming = bytes;
    } else {
        incoming.remove(0, consumed);
        incoming += bytes;
    }
    consumed = 0;
}

qint64 HttpResponseParser::bytesWanted() const
{
    switch (parseState) {
    case State::Head:
        return qMax(qint64(0), MaxHeadBytes + 1 - headBytes - bufferedBytes());
    case State::Body:
        return bodyFraming == Framing::Length ? qMax(qint64(0), remaining - bufferedBytes()) : -1;
    case State::Complete:
    case State::Failed:
        break;
    }
    return 0;
}

bool HttpResponseParser::takeHeadLine(QByteArray* line)
{
    const int newline = incoming.indexOf('\n', consumed);
    if (newline < 0) {
        if (headBytes + bufferedBytes() > MaxHeadBytes)
            failWith(tr("The server's answer has a header of over %1 KiB").arg(MaxHeadBytes / 1024));
        return false;
    }
    *line = incoming.mid(consumed, newline - consumed);
    headBytes += newline + 1 - consumed;
    consumed = newline + 1;
    if (line->endsWith('\r'))
        line->chop(1);
    return true;
}

bool HttpResponseParser::parseHead()
{
    QByteArray line;
    while (parseState == State::Head && takeHeadLine(&line)) {
        if (!line.isEmpty()) {
            headLines.append(line);
            continue;
        }
        if (headLines.isEmpty())
            continue;
        if (headBytes > MaxHeadBytes) {
            failWith(tr("The server's answer has a header of over %1 KiB").arg(MaxHeadBytes / 1024));
            return false;
        }
        if (applyHead())
            return true;
    }
    return false;
}

bool HttpResponseParser::applyHead()
{
    const QList<QByteArray> lines = headLines;
    headLines.clear();
    headBytes = 0;
    const QByteArray& statusLine = lines.first();
    const int firstSpace = statusLine.indexOf(' ');
    const int secondSpace = statusLine.indexOf(' ', firstSpace + 1);
    bool numeric = false;
    const int status = statusLine.mid(firstSpace + 1, secondSpace < 0 ? -1 : secondSpace - firstSpace - 1).toInt(&numeric);
    if (!statusLine.startsWith("HTTP/1.") || firstSpace != 8 || !numeric || status < 100 || status > 999) {
        failNotHttp();
        return false;
    }
    // An interim answer: the real one follows on the same connection.
    if (status < 200)
        return false;

    responseHead.version = statusLine.left(firstSpace);
    responseHead.status = status;
    responseHead.reason = secondSpace < 0 ? QByteArray() : statusLine.mid(secondSpace + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if ((line.startsWith(' ') || line.startsWith('\t')) && !responseHead.fields.isEmpty()) {
            responseHead.fields.last().second += ' ' + line.trimmed();
            continue;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        responseHead.addField(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    keepConnection = responseHead.version == "HTTP/1.1" ? !responseHead.fieldHasToken("Connection", "close")
                                                        : responseHead.fieldHasToken("Connection", "keep-alive");
    chooseFraming();
    return true;
}

void HttpResponseParser::chooseFraming()
{
    parseState = State::Body;
    if (headRequest || responseHead.status == 204 || responseHead.status == 304) {
        bodyFraming = Framing::NoBody;
        parseState = State::Complete;
    } else if (responseHead.fieldHasToken("Transfer-Encoding", "chunked")) {
        bodyFraming = Framing::Chunked;
        chunkStage = ChunkStage::Size;
    } else if (!responseHead.field("Content-Length").isNull()) {
        length = contentLength(responseHead.field("Content-Length"));
        if (length < 0)
            return failNotHttp();
        bodyFraming = Framing::Length;
        remaining = length;
        if (remaining == 0)
            parseState = State::Complete;
    } else {
        bodyFraming = Framing::UntilClose;
        keepConnection = false;
    }
}

QByteArray HttpResponseParser::takeBody(qint64 maxBytes)
{
    if (parseState != State::Body || maxBytes <= 0)
        return QByteArray();
    switch (bodyFraming) {
    case Framing::Length: {
        const QByteArray piece = takeRaw(qMin(qMin(maxBytes, remaining), bufferedBytes()));
        remaining -= piece.size();
        if (remaining == 0)
            parseState = State::Complete;
        return piece;
    }
    case Framing::Chunked:
        return takeChunked(maxBytes);
    case Framing::UntilClose:
        return takeRaw(qMin(maxBytes, bufferedBytes()));
    case Framing::NoBody:
        break;
    }
    return QByteArray();
}

QByteArray HttpResponseParser::takeChunked(qint64 maxBytes)
{
    QByteArray body;
    while (parseState == State::Body) {
        if (chunkStage == ChunkStage::Data) {
            const qint64 count = qMin(qMin(maxBytes - body.size(), remaining), bufferedBytes());
            if (count <= 0)
                break;
            body += takeRaw(count);
            remaining -= count;
            if (remaining == 0)
                chunkStage = ChunkStage::DataEnd;
            continue;
        }
        const int newline = incoming.indexOf('\n', consumed);
        if (newline < 0) {
            const qint64 limit = chunkStage == ChunkStage::Trailer ? MaxHeadBytes - trailerBytes : MaxChunkSizeLineBytes;
            if (bufferedBytes() > limit)
                failNotHttp();
            break;
        }
        const QByteArray line = incoming.mid(consumed, newline - consumed).trimmed();
        const int lineBytes = newline + 1 - consumed;
        consumed = newline + 1;
        switch (chunkStage) {
        case ChunkStage::Size: {
            const int extension = line.indexOf(';');
            bool valid = false;
            const qint64 size = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&valid, 16);
            if (!valid || size < 0) {
                failNotHttp();
                break;
            }
            remaining = size;
            chunkStage = size == 0 ? ChunkStage::Trailer : ChunkStage::Data;
            break;
        }
        case ChunkStage::DataEnd:
            if (!line.isEmpty())
                failNotHttp();
            chunkStage = ChunkStage::Size;
            break;
        case ChunkStage::Trailer:
            trailerBytes += lineBytes;
            if (line.isEmpty())
                parseState = State::Complete;
            else if (trailerBytes > MaxHeadBytes)
                failNotHttp();
            break;
        case ChunkStage::Data:
            break;
        }
    }
    return body;
}

QByteArray HttpResponseParser::takeRaw(qint64 count)
{
    if (count <= 0)
        return QByteArray();
    // The whole of what was appended is shared, not copied.
    if (consumed == 0 && count == incoming.size()) {
        QByteArray all;
        all.swap(incoming);
        return all;
    }
    const QByteArray piece = incoming.mid(consumed, int(count));
    consumed += int(count);
    return piece;
}

void HttpResponseParser::endOfInput()
{
    if (parseState == State::Body && bodyFraming == Framing::UntilClose && bufferedBytes() == 0)
        parseState = State::Complete;
}

void HttpResponseParser::failNotHttp()
{
    failWith(tr("The server's answer is not HTTP"));
}

void HttpResponseParser::failWith(const QString& text)
{
    parseState = State::Failed;
    error = text;
}
