#include "api/SSEParser.h"

#include <QStringDecoder>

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
    if (m_skipping) {
        m_skippedLineHasBytes = true;
        return std::nullopt;
    }
    if (m_dataBytes + m_line.size() >= maxFrameBytes) {
        m_skipping = true;
        m_skippedLineHasBytes = true;
        m_atStart = false;
        m_line.clear();
        m_dataLines.clear();
        m_dataBytes = 0;
        return std::nullopt;
    }
    m_line.append(byte);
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
    m_line.clear();
    if (m_atStart) {
        m_atStart = false;
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
    }
    if (text.isEmpty()) {
        std::optional<SSEFrame> frame;
        if (!m_dataLines.isEmpty())
            frame = SSEFrame { m_eventName.isEmpty() ? u"message"_s : m_eventName, m_dataLines.join(u'\n') };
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
        m_dataBytes += value.toUtf8().size() + 1;
    }
    return std::nullopt;
}
