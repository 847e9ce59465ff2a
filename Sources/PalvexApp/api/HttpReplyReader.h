// Reads one HTTP/1.x reply from bytes as they arrive: the head, then the body framed by its
// length, by chunks or by the end of the connection. Knows nothing of sockets, so the same bytes
// read in one piece or in many give the same reply.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class HttpReplyReader {
public:
    // Longer heads and chunk lines are no reply of the core's.
    static constexpr qsizetype maxHead = 64 * 1024;
    static constexpr qsizetype maxLine = 4 * 1024;
    static const QString invalidHeadMessage;
    static const QString invalidChunkMessage;

    struct Head {
        int status = 0;
        QByteArray reason;
        QList<std::pair<QByteArray, QByteArray>> headers; // in order, one entry per name, repeats joined by ", "
        std::optional<QByteArray> header(QByteArrayView name) const;
    };

    enum class Step {
        NeedMore, // nothing more can be read until more bytes come
        Head,     // the head was read: head()
        Body,     // body bytes were read: takeBody()
        Done,     // the reply is whole
        Failed,   // not a reply: error()
    };

    explicit HttpReplyReader(bool headRequest = false) : m_headRequest(headRequest) {}

    void push(QByteArrayView bytes) { m_input.append(bytes.data(), bytes.size()); }
    // The next thing read from what was pushed. After Done or Failed it stays there.
    Step next();
    // The peer closed: a body read until the close is whole; anything else unfinished failed.
    Step close();

    const Head &head() const { return m_head; }
    QByteArray takeBody() { return std::exchange(m_body, QByteArray()); }
    QString error() const { return m_error; }
    // Done, and the connection may carry the next request.
    bool reusable() const { return m_stage == Stage::Done && m_keepAlive && m_input.isEmpty(); }

private:
    enum class Stage { Head, Body, Done, Failed };
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    Step readHead();
    Step readOneHead();
    Step readBody();
    Step readChunked();
    Step fail(const QString &message);
    // Up to `most` bytes of the input into the body, counted off `m_remaining`.
    Step moveToBody(qint64 most);
    QByteArray take(qsizetype size);
    // A line ended by CRLF at the input's start, without it; none while it is incomplete or when
    // it is longer than `maxLine` (then `tooLong`).
    std::optional<QByteArray> takeLine(bool *tooLong);

    bool m_headRequest;
    bool m_keepAlive = true;
    Stage m_stage = Stage::Head;
    Framing m_framing = Framing::None;
    Chunk m_chunk = Chunk::Size;
    qint64 m_remaining = 0;
    QByteArray m_input;
    QByteArray m_body;
    Head m_head;
    QString m_error;
};
