#include "HttpResponseParser.h"

#include <algorithm>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// A Content-Length value: digits only (a repeated identical value counts once, leading
/// zeros count for nothing); -1 if not.
qint64 contentLength(const QByteArray& value)
{
    const QList<QByteArray> values = value.split(',');
    const QByteArray first = values.first().trimmed();
    for (const QByteArray& other : values) {
        if (other.trimmed() != first)
            return -1;
    }
    if (first.isEmpty() || !std::all_of(first.begin(), first.end(), isDigit))
        return -1;
    const int leadingZeros
        = int(std::find_if(first.begin(), first.end(), [](char c) { return c != '0'; }) - first.begin());
    const QByteArray significant = first.mid(qMin(leadingZeros, first.size() - 1));
    return significant.size() > 18 ? -1 : significant.toLongLong();
}

/// A chunk's size line: hex digits only, then perhaps blanks and extensions; -1 if not.
qint64 chunkSize(const QByteArray& line)
{
    qint64 size = 0;
    int digits = 0;
    int at = 0;
    for (; at < line.size() && hexValue(line.at(at)) >= 0; ++at) {
        const int digit = hexValue(line.at(at));
        if ((size > 0 || digit > 0) && ++digits > 15)
            return -1;
        size = size * 16 + digit;
    }
    if (at == 0)
        return -1;
    while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
        ++at;
    if (at < line.size() && line.at(at) != ';')
        return -1;
    if (line.indexOf('\r', at) >= 0 || line.indexOf('\0', at) >= 0)
        return -1;
    return size;
}

/// The last of the codings that a Transfer-Encoding value lists, in lower case.
QByteArray finalCoding(const QByteArray& value)
{
    return value.split(',').last().trimmed().toLower();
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
    // A NUL is refused; a CR not ending the line may stand for a space.
    if (line->contains('\0')) {
        failNotHttp();
        return false;
    }
    line->replace('\r', ' ');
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
    // "HTTP/1.x 200 reason", the reason perhaps empty, its space perhaps missing.
    const QByteArray& statusLine = lines.first();
    const bool wellFormed = statusLine.size() >= 12 && statusLine.startsWith("HTTP/1.")
        && isDigit(statusLine.at(7)) && statusLine.at(8) == ' ' && isDigit(statusLine.at(9))
        && isDigit(statusLine.at(10)) && isDigit(statusLine.at(11))
        && (statusLine.size() == 12 || statusLine.at(12) == ' ');
    // The launcher never asks to switch protocols: what follows a 101 is not its answer.
    if (!wellFormed || statusLine.mid(9, 3) == "101") {
        failNotHttp();
        return false;
    }
    const int status = statusLine.mid(9, 3).toInt();
    // An interim answer: the real one follows on the same connection.
    if (status < 200)
        return false;

    responseHead.version = statusLine.left(8);
    responseHead.status = status;
    responseHead.reason = statusLine.size() == 12 ? QByteArray() : statusLine.mid(13);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.startsWith(' ') || line.startsWith('\t')) {
            // A folded line continues the field before it; it cannot be the first.
            if (i == 1) {
                failNotHttp();
                return false;
            }
            if (!responseHead.fields.isEmpty())
                responseHead.fields.last().second += ' ' + line.trimmed();
            continue;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        responseHead.addField(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    keepConnection = responseHead.version == "HTTP/1.1"
        ? !responseHead.fieldHasToken("Connection", "close")
        : responseHead.fieldHasToken("Connection", "keep-alive");
    chooseFraming();
    return true;
}

void HttpResponseParser::chooseFraming()
{
    parseState = State::Body;
    const QByteArray transferEncoding = responseHead.field("Transfer-Encoding");
    const QByteArray lengthField = responseHead.field("Content-Length");
    if (headRequest || responseHead.status == 204 || responseHead.status == 304) {
        bodyFraming = Framing::NoBody;
        parseState = State::Complete;
    } else if (!transferEncoding.isNull()) {
        const bool chunked = finalCoding(transferEncoding) == "chunked";
        // Another coding last leaves the body to the end of the connection, which a length
        // beside it contradicts.
        if (!chunked && !lengthField.isNull())
            return failNotHttp();
        // Framing that HTTP/1.0 does not have, or two framings at once: not trusted for another
        // answer on the same connection.
        if (responseHead.version == "HTTP/1.0" || !lengthField.isNull())
            keepConnection = false;
        if (chunked) {
            bodyFraming = Framing::Chunked;
            chunkStage = ChunkStage::Size;
        } else {
            bodyFraming = Framing::UntilClose;
            keepConnection = false;
        }
    } else if (!lengthField.isNull()) {
        length = contentLength(lengthField);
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
        if (chunkStage == ChunkStage::DataEnd) {
            if (!takeDataEnd())
                break;
            continue;
        }
        const int newline = incoming.indexOf('\n', consumed);
        if (newline < 0) {
            const qint64 limit
                = chunkStage == ChunkStage::Trailer ? MaxHeadBytes - trailerBytes : MaxChunkSizeLineBytes;
            if (bufferedBytes() > limit)
                failNotHttp();
            break;
        }
        QByteArray line = incoming.mid(consumed, newline - consumed);
        const int lineBytes = newline + 1 - consumed;
        consumed = newline + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (chunkStage == ChunkStage::Size) {
            remaining = chunkSize(line);
            if (remaining < 0)
                failNotHttp();
            chunkStage = remaining == 0 ? ChunkStage::Trailer : ChunkStage::Data;
            continue;
        }
        trailerBytes += lineBytes;
        if (line.isEmpty())
            parseState = State::Complete;
        else if (trailerBytes > MaxHeadBytes || !isTrailerLine(line))
            failNotHttp();
        else
            trailerFieldSeen = true;
    }
    return body;
}

bool HttpResponseParser::takeDataEnd()
{
    // Exactly the line's end after a chunk's data; anything else frames the rest differently.
    const int held = int(bufferedBytes());
    if (held == 0)
        return false;
    const char first = incoming.at(consumed);
    if (first == '\n') {
        consumed += 1;
    } else if (first == '\r' && held >= 2 && incoming.at(consumed + 1) == '\n') {
        consumed += 2;
    } else if (first == '\r' && held == 1) {
        return false;
    } else {
        failNotHttp();
        return false;
    }
    chunkStage = ChunkStage::Size;
    return true;
}

bool HttpResponseParser::isTrailerLine(const QByteArray& line) const
{
    if (line.contains('\0'))
        return false;
    if (line.startsWith(' ') || line.startsWith('\t'))
        return trailerFieldSeen;
    const int colon = line.indexOf(':');
    return colon > 0 && !line.left(colon).contains(' ') && !line.left(colon).contains('\t');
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
