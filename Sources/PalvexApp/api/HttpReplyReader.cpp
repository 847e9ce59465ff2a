/*
 * Parses one HTTP/1.x reply as a stage machine over an input buffer. push appends bytes, and each
 * next call advances through Head, Body, then Done or Failed, returning one Step per piece of
 * progress. readHead skips interim 100 replies, readOneHead picks the body framing from the
 * headers, and readBody or readChunked move bytes into m_body for takeBody. Size limits are
 * measured against the whole buffered input, never against one pushed piece, so splitting the
 * bytes differently cannot change the outcome. close decides whether the end of the connection
 * completes the reply or fails it.
 */
#include "api/HttpReplyReader.h"

#include <algorithm>

using namespace Qt::StringLiterals;

const QString HttpReplyReader::invalidHeadMessage = u"Invalid HTTP reply header"_s;
const QString HttpReplyReader::invalidChunkMessage = u"Invalid chunked body"_s;

namespace {

// Compares each comma-separated part, trimmed and without case. So "Keep-Alive, Upgrade" holds
// "keep-alive", but "keep-alive-x" does not.
bool hasToken(const QByteArray &value, QByteArrayView token)
{
    for (const QByteArray &part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// readOneHead joins repeated names into one entry, so at most one entry matches.
std::optional<QByteArray> HttpReplyReader::Head::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

HttpReplyReader::Step HttpReplyReader::next()
{
    switch (m_stage) {
    case Stage::Head:
        return readHead();
    case Stage::Body:
        return readBody();
    case Stage::Done:
        return Step::Done;
    case Stage::Failed:
        return Step::Failed;
    }
    return Step::Failed;
}

HttpReplyReader::Step HttpReplyReader::close()
{
    if (m_stage == Stage::Done)
        return Step::Done;
    if (m_stage == Stage::Failed)
        return Step::Failed;
    // Only a body framed by the close completes here, and only once all buffered input has moved
    // into the body. Any other unfinished stage fails, and a completed reply is marked not
    // reusable.
    if (m_stage == Stage::Body && m_framing == Framing::UntilClose && m_input.isEmpty()) {
        m_stage = Stage::Done;
        m_keepAlive = false;
        return Step::Done;
    }
    return fail(u"Connection closed"_s);
}

HttpReplyReader::Step HttpReplyReader::fail(const QString &message)
{
    m_stage = Stage::Failed;
    m_error = message;
    return Step::Failed;
}

HttpReplyReader::Step HttpReplyReader::moveToBody(qint64 most)
{
    // Example: with 10 bytes remaining and 4 buffered, 4 move into the body and m_remaining drops
    // to 6.
    const qsizetype size = qsizetype(std::min<qint64>(most, m_input.size()));
    m_body += take(size);
    m_remaining -= size;
    return Step::Body;
}

QByteArray HttpReplyReader::take(qsizetype size)
{
    if (size >= m_input.size())
        return std::exchange(m_input, QByteArray());
    QByteArray piece = m_input.left(size);
    m_input.remove(0, size);
    return piece;
}

std::optional<QByteArray> HttpReplyReader::takeLine(bool *tooLong)
{
    // Up to `maxLine` bytes before the line break, judged the same however the bytes arrive.
    const qsizetype end = m_input.indexOf("\r\n");
    *tooLong = end > maxLine || (end < 0 && m_input.size() >= maxLine + 2);
    // Example with maxLine 4096: 4097 buffered bytes without a CRLF may still be 4096 bytes plus a
    // CR, so the reader waits. At 4098 such bytes the line is surely too long.
    if (end < 0 || *tooLong)
        return std::nullopt;
    QByteArray line = m_input.left(end);
    m_input.remove(0, end + 2);
    return line;
}

HttpReplyReader::Step HttpReplyReader::readHead()
{
    // "100 Continue": the real reply follows. Any other status is the reply, as the network
    // stack took it.
    for (;;) {
        const Step step = readOneHead();
        // Resetting the stage matters because readOneHead left it at Body. The next pass parses
        // the bytes after the 100 head.
        if (step != Step::Head || m_head.status != 100)
            return step;
        m_stage = Stage::Head;
    }
}

HttpReplyReader::Step HttpReplyReader::readOneHead()
{
    // A head may take up to `maxHead` bytes before its blank line: judged the same however the
    // bytes arrive.
    const qsizetype end = m_input.indexOf("\r\n\r\n");
    // The same rule as for lines: maxHead + 4 bytes without the blank line can no longer be a
    // valid head.
    if (end < 0)
        return m_input.size() >= maxHead + 4 ? fail(invalidHeadMessage) : Step::NeedMore;
    if (end > maxHead)
        return fail(invalidHeadMessage);
    // Lines are split on LF and trimmed, which strips each CR. Lines without a colon, or starting
    // with one, are skipped below.
    const QList<QByteArray> lines = m_input.left(end).split('\n');
    m_input.remove(0, end + 4);
    // "HTTP/1.1 200 OK"
    const QByteArray statusLine = lines.first().trimmed();
    const qsizetype space = statusLine.indexOf(' ');
    bool ok = false;
    // Example: in "HTTP/1.1 200 OK" the first space is at 8, so the status is "200", taken from 9,
    // and the reason starts at 13: "OK".
    const int status = space > 0 ? statusLine.mid(space + 1, 3).toInt(&ok) : 0;
    if (!statusLine.startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
        return fail(invalidHeadMessage);

    Head head;
    head.status = status;
    head.reason = statusLine.mid(space + 5).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        const auto same = std::find_if(head.headers.begin(), head.headers.end(),
            [&name](const auto &pair) { return pair.first.compare(name, Qt::CaseInsensitive) == 0; });
        // Repeats merge into the first spelling. "Via: a" followed by "via: b" gives one "Via"
        // entry holding "a, b".
        if (same == head.headers.end())
            head.headers.append({ name, value });
        else
            same->second += ", " + value;
    }

    const QByteArray connection = head.header("Connection").value_or(QByteArray());
    // An HTTP/1.0 connection is kept only if the reply asks for keep-alive. An HTTP/1.1 connection
    // is kept unless the reply says close.
    m_keepAlive = statusLine.startsWith("HTTP/1.0") ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");
    // Order matters. A HEAD reply, a 204 or a 304 has no body whatever its headers say. Chunked
    // then beats Content-Length. Without either, the body runs until the close, which rules out
    // reuse.
    if (m_headRequest || status == 204 || status == 304) {
        m_framing = Framing::None;
    } else if (hasToken(head.header("Transfer-Encoding").value_or(QByteArray()), "chunked")) {
        m_framing = Framing::Chunked;
        m_chunk = Chunk::Size;
    } else if (const std::optional<QByteArray> length = head.header("Content-Length")) {
        bool valid = false;
        m_remaining = length->toLongLong(&valid);
        if (!valid || m_remaining < 0)
            return fail(invalidHeadMessage);
        // A length of 0 completes the reply on the next call without waiting for input. A negative
        // or non-numeric length fails the head.
        m_framing = m_remaining == 0 ? Framing::None : Framing::Length;
    } else {
        m_framing = Framing::UntilClose;
        m_keepAlive = false;
    }
    m_head = std::move(head);
    m_stage = Stage::Body;
    return Step::Head;
}

HttpReplyReader::Step HttpReplyReader::readBody()
{
    switch (m_framing) {
    case Framing::None:
        // Done comes from the next call after the head, so a caller always sees Head before Done.
        m_stage = Stage::Done;
        return Step::Done;
    case Framing::UntilClose:
        // This framing never completes in this method; only close() ends it.
        if (m_input.isEmpty())
            return Step::NeedMore;
        m_body += take(m_input.size());
        return Step::Body;
    case Framing::Length:
        if (m_remaining == 0) {
            m_stage = Stage::Done;
            return Step::Done;
        }
        if (m_input.isEmpty())
            return Step::NeedMore;
        return moveToBody(m_remaining);
    case Framing::Chunked:
        return readChunked();
    }
    return Step::Failed;
}

HttpReplyReader::Step HttpReplyReader::readChunked()
{
    for (;;) {
        switch (m_chunk) {
        case Chunk::Size: {
            bool tooLong = false;
            const std::optional<QByteArray> line = takeLine(&tooLong);
            if (!line)
                return tooLong ? fail(invalidChunkMessage) : Step::NeedMore;
            QByteArray size = *line;
            if (const qsizetype semicolon = size.indexOf(';'); semicolon >= 0)
                size.truncate(semicolon);
            size = size.trimmed();
            bool valid = false;
            m_remaining = size.toLongLong(&valid, 16);
            // A leading sign is refused even where it would parse, as in "-0". Extensions after
            // ';' were cut above, so "1a;x=y" gives 26 bytes.
            if (!valid || m_remaining < 0 || size.startsWith('-') || size.startsWith('+'))
                return fail(invalidChunkMessage);
            m_chunk = m_remaining == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        }
        case Chunk::Data:
            if (m_input.isEmpty())
                return Step::NeedMore;
            // One Body step per call, so a chunk split across pushes takes several steps. The CRLF
            // is expected only once m_remaining reaches 0.
            moveToBody(m_remaining);
            if (m_remaining == 0)
                m_chunk = Chunk::DataEnd;
            return Step::Body;
        case Chunk::DataEnd:
            // Exactly a line break after the data.
            if (m_input.size() < 2)
                return m_input.isEmpty() || m_input.startsWith('\r') ? Step::NeedMore : fail(invalidChunkMessage);
            if (!m_input.startsWith("\r\n"))
                return fail(invalidChunkMessage);
            m_input.remove(0, 2);
            m_chunk = Chunk::Size;
            break;
        case Chunk::Trailer: {
            bool tooLong = false;
            const std::optional<QByteArray> line = takeLine(&tooLong);
            if (!line)
                return tooLong ? fail(invalidChunkMessage) : Step::NeedMore;
            // Trailer lines are read and dropped, and the empty line ends the reply. Input left
            // after it stays buffered, which keeps reusable() false.
            if (line->isEmpty()) {
                m_stage = Stage::Done;
                return Step::Done;
            }
            break;
        }
        }
    }
}
