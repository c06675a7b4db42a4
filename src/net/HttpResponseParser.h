#pragma once

#include "HttpResponseHead.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

/// Reads one HTTP/1.x answer from the bytes of a connection, without the connection: the
/// status line and header fields (skipping interim 1xx answers), then the body as its framing
/// says (a length, chunks with their trailer, or the end of the connection; none for a HEAD,
/// a 204 or a 304).
///
/// Its owner appends what arrives and asks for the head, then for the body in pieces as
/// large as it has room for. Bytes past the end of the answer stay unread (`bufferedBytes`),
/// so a connection that holds them is not reused. A head longer than `MaxHeadBytes` fails
/// as soon as that is known.
class HttpResponseParser
{
    Q_DECLARE_TR_FUNCTIONS(HttpResponseParser)

public:
    /// The longest status line and header fields accepted, and the longest trailer.
    static constexpr int MaxHeadBytes = 64 * 1024;
    /// A chunk's size line: hex digits and perhaps extensions.
    static constexpr int MaxChunkSizeLineBytes = 1024;

    enum class State { Head, Body, Complete, Failed };
    enum class Framing { NoBody, Length, Chunked, UntilClose };

    /// `headRequest`: the answer is to a HEAD, so it has no body whatever its fields say.
    explicit HttpResponseParser(bool headRequest = false);

    void append(const QByteArray& bytes);
    /// Parses the head from what was appended. True once the final answer's head is whole;
    /// then the state is `Body` (or `Complete` when there is no body, `Failed` when the
    /// framing is wrong).
    bool parseHead();
    /// The next piece of the body, at most `maxBytes`, from what was appended; the state
    /// becomes `Complete` at the body's end and `Failed` at a framing error.
    QByteArray takeBody(qint64 maxBytes);
    /// The connection ended: an answer framed by its end is complete, once all was taken.
    void endOfInput();

    State state() const { return parseState; }
    const HttpResponseHead& head() const { return responseHead; }
    Framing framing() const { return bodyFraming; }
    /// The body's length from "Content-Length"; -1 when not framed by a length.
    qint64 bodyLength() const { return length; }
    /// Whether the connection may carry the next request once this answer is complete.
    bool keepAlive() const { return keepConnection; }
    QString errorText() const { return error; }
    /// Appended, not yet parsed.
    qint64 bufferedBytes() const { return incoming.size() - consumed; }
    /// Whether any byte was appended since the start.
    bool receivedAny() const { return received; }
    /// The most bytes worth appending now (more would be past the head's bound or the end of
    /// a body of known length); -1 for no such bound.
    qint64 bytesWanted() const;

private:
    enum class ChunkStage { Size, Data, DataEnd, Trailer };

    bool takeHeadLine(QByteArray* line);
    bool applyHead();
    void chooseFraming();
    QByteArray takeChunked(qint64 maxBytes);
    /// Takes the line end after a chunk's data; false when it has not come or is wrong.
    bool takeDataEnd();
    /// A trailer field, or a fold continuing one.
    bool isTrailerLine(const QByteArray& line) const;
    QByteArray takeRaw(qint64 count);
    void failNotHttp();
    void failWith(const QString& text);

    bool headRequest;
    State parseState = State::Head;
    Framing bodyFraming = Framing::NoBody;
    ChunkStage chunkStage = ChunkStage::Size;
    HttpResponseHead responseHead;
    QList<QByteArray> headLines;
    qint64 headBytes = 0; ///< of the head being read, its lines taken so far
    qint64 length = -1;
    qint64 remaining = 0; ///< of the body or of the current chunk
    qint64 trailerBytes = 0;
    bool trailerFieldSeen = false;
    bool keepConnection = false;
    bool received = false;
    QString error;

    QByteArray incoming; ///< appended bytes, parsed up to `consumed`
    int consumed = 0;
};
