#include "engine/CoreOutput.h"

#include "api/ConfigErrorLine.h"

#include <QRegularExpression>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString errorPrefix = u"error:"_s;

// PCRE2 needs Unicode properties for \s, \S and \w to mean what the core's engine means; \A and \z
// anchor the whole text ("$" would also match before a final line feed).
const QRegularExpression &logFormatPattern()
{
    static const QRegularExpression pattern(u"\\A\\[(\\S+)\\s+(\\w+)\\s*\\]\\s(.*)\\z"_s,
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Date, "T", time with seconds, then "Z" or a numeric offset: the form the core writes.
const QRegularExpression &coreTimePattern()
{
    static const QRegularExpression pattern(
        u"\\A[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:?[0-9]{2})\\z"_s);
    return pattern;
}

} // namespace

qsizetype CoreOutput::utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800 || QChar::isSurrogate(u))
            bytes += 2; // a surrogate pair is 4 bytes, 2 per half
        else
            bytes += 3;
    }
    return bytes;
}

QString CoreOutput::droppedMark(qint64 dropped)
{
    return u"… (+"_s + QString::number(dropped) + u" B)"_s;
}

void CoreOutput::beginRun()
{
    m_pending = {};
    m_startupError.reset();
}

void CoreOutput::ingest(QStringView chunk)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype feed = chunk.indexOf(u'\n', start);
        take(feed < 0 ? chunk.mid(start) : chunk.mid(start, feed - start));
        if (feed < 0)
            return;
        endLine();
        start = feed + 1;
    }
}

void CoreOutput::take(QStringView piece)
{
    if (piece.isEmpty())
        return;
    if (m_pending.dropped > 0) {
        m_pending.dropped += utf8Length(piece);
        m_pending.droppedCR = piece.endsWith(u'\r');
        return;
    }
    const qsizetype bytes = utf8Length(piece);
    if (m_pending.bytes + bytes <= maxLineBytes) {
        m_pending.text += piece;
        m_pending.bytes += bytes;
        return;
    }
    // The longest start of `piece` that fits, never cutting a surrogate pair in two.
    const qsizetype room = maxLineBytes - m_pending.bytes;
    qsizetype kept = 0;
    qsizetype cut = 0;
    while (cut < piece.size()) {
        const bool pair = piece.at(cut).isHighSurrogate() && cut + 1 < piece.size() && piece.at(cut + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = utf8Length(piece.mid(cut, units));
        if (kept + size > room)
            break;
        kept += size;
        cut += units;
    }
    m_pending.text += piece.first(cut);
    m_pending.bytes += kept;
    m_pending.dropped = bytes - kept;
    m_pending.droppedCR = piece.endsWith(u'\r');
}

void CoreOutput::endLine()
{
    // Taken out of `pending` before parsing: parse may reach code that ingests again.
    const Pending line = std::exchange(m_pending, {});
    // A CR the cut dropped still ended the line: it is not text the log lost.
    parse(line.text, line.droppedCR ? line.dropped - 1 : line.dropped);
}

void CoreOutput::finishRun()
{
    if (m_pending.text.isEmpty() && m_pending.dropped == 0)
        return;
    endLine();
}

void CoreOutput::parse(QStringView rawLine, qint64 dropped)
{
    // A CR before the line feed belongs to the line end.
    QStringView line = rawLine;
    if (dropped <= 0 && line.endsWith(u'\r'))
        line.chop(1);
    if (line.isEmpty())
        return;
    const QString mark = dropped > 0 ? droppedMark(dropped) : QString();
    const bool isError = line.startsWith(errorPrefix);
    if (isError)
        m_startupError = line.toString() + mark;

    const std::optional<LogFormat> format = matchLogFormat(line);
    if (!format) {
        m_sink.appendLog(std::nullopt, isError ? u"ERROR"_s : u"OUT"_s, line.toString() + mark, !isError);
        return;
    }
    if (m_sink.eventsConnected())
        return;
    const LogLine logged = m_sink.appendLog(format->time, format->level, format->message + mark,
        format->level != u"ERROR"_s);
    if (m_sink.takenFromOutput)
        m_sink.takenFromOutput(logged);
    if (m_sink.usesConnectionAPI())
        return;
    m_sink.connectionLine(logged);
}

std::optional<CoreOutput::LogFormat> CoreOutput::matchLogFormat(QStringView line)
{
    const QRegularExpressionMatch match = logFormatPattern().match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return LogFormat { match.captured(1), match.captured(2), match.captured(3) };
}

std::optional<QDateTime> CoreOutput::parseCoreTime(QStringView text)
{
    if (!coreTimePattern().match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text.toString(), Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

std::optional<qint64> CoreOutput::errorLine(const QString &text)
{
    return configErrorLine(text);
}
