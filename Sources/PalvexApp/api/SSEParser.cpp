#include "api/SSEParser.h"

#include <QStringDecoder>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

std::optional<SSEFrame> SSEParser::push(char byte)
{
    if (m_afterCR) {
        m_afterCR = false;
        // The LF of a CR LF pair only completes the line ending.
        if (byte == '\n')
            return std::nullopt;
    }
    if (byte == '\r' || byte == '\n') {
        m_afterCR = byte == '\r';
        if (!m_skipping)
            return consumeLine();
        if (std::exchange(m_skippedLineHasBytes, false))
            return std::nullopt;
        // The blank line ends the skipped event.
        m_skipping = false;
        SSEFrame frame { m_eventName.isEmpty() ? u"message"_s : m_eventName, QString(), true };
        m_eventName.clear();
        return frame;
    }
    takeRun(&byte, 1);
    return std::nullopt;
}

void SSEParser::takeRun(const char *from, qsizetype run)
{
    m_afterCR = false;
    if (m_skipping) {
        m_skippedLineHasBytes = true;
        return;
    }
    if (m_dataBytes + m_line.size() + run > m_frameLimit) {
        m_skipping = true;
        m_skippedLineHasBytes = true;
        m_atStart = false;
        m_line.clear();
        m_dataLines.clear();
        m_dataBytes = 0;
        return;
    }
    m_line.append(from, run);
}

std::optional<SSEFrame> SSEParser::push(QByteArrayView bytes, qsizetype &taken)
{
    taken = 0;
    while (taken < bytes.size()) {
        const char *from = bytes.data() + taken;
        const char *end = bytes.data() + bytes.size();
        const char *lineEnd = std::find_if(from, end, [](char c) { return c == '\r' || c == '\n'; });
        const qsizetype run = lineEnd - from;
        if (run > 0) {
            takeRun(from, run);
            taken += run;
            continue;
        }
        ++taken;
        if (std::optional<SSEFrame> frame = push(*from))
            return frame;
    }
    return std::nullopt;
}

std::optional<SSEFrame> SSEParser::consumeLine()
{
    // Only complete lines are decoded, so a character split across reads stays whole.
    // Each line on its own; the byte order mark stays a character, so that only the first line
    // of the stream loses it.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(m_line);
    qsizetype lineBytes = m_line.size();
    m_line.clear();
    if (m_atStart) {
        m_atStart = false;
        if (text.startsWith(QChar(0xFEFF))) {
            text.remove(0, 1);
            lineBytes -= 3;
        }
    }
    if (text.isEmpty()) {
        std::optional<SSEFrame> frame;
        if (!m_dataLines.isEmpty())
            frame = SSEFrame { m_eventName.isEmpty() ? u"message"_s : m_eventName,
                m_dataLines.size() == 1 ? std::move(m_dataLines.first()) : m_dataLines.join(u'\n') };
        m_eventName.clear();
        m_dataLines.clear();
        m_dataBytes = 0;
        return frame;
    }
    if (text.startsWith(u':'))
        return std::nullopt;
    const qsizetype colon = text.indexOf(u':');
    const QStringView field = colon < 0 ? QStringView(text) : QStringView(text).left(colon);
    QStringView value = colon < 0 ? QStringView() : QStringView(text).mid(colon + 1);
    if (value.startsWith(u' '))
        value = value.mid(1);
    if (field == u"event") {
        m_eventName = value.toString();
    } else if (field == u"data") {
        m_dataLines.append(value.toString());
        // The line's own bytes less the ASCII "data:" and its space: a long value is not
        // encoded a second time to be counted.
        const qsizetype prefix = colon < 0 ? text.size() : value.data() - text.constData();
        m_dataBytes += lineBytes - prefix + 1;
    }
    return std::nullopt;
}
