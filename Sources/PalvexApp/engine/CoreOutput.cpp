#include "engine/CoreOutput.h"

#include "api/ConfigErrorLine.h"

#include <QRegularExpression>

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

void CoreOutput::beginRun()
{
    m_pending.clear();
    m_pendingBytes = 0;
    m_startupError.reset();
}

void CoreOutput::ingest(QStringView chunk)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype feed = chunk.indexOf(u'\n', start);
        if (feed < 0)
            break;
        // Take the line out of `pending` before parsing: parse may reach code that ingests again.
        QString line = m_pending + chunk.mid(start, feed - start);
        m_pending.clear();
        m_pendingBytes = 0;
        parse(line);
        start = feed + 1;
    }
    const QStringView rest = chunk.mid(start);
    if (rest.isEmpty())
        return;
    m_pending += rest;
    m_pendingBytes += utf8Length(rest);
    capPending();
}

void CoreOutput::capPending()
{
    while (m_pendingBytes >= maxPendingBytes) {
        // The longest start of `pending` that fits, never cutting a surrogate pair in two.
        qsizetype bytes = 0;
        qsizetype cut = 0;
        while (cut < m_pending.size()) {
            const bool pair = m_pending.at(cut).isHighSurrogate() && cut + 1 < m_pending.size()
                && m_pending.at(cut + 1).isLowSurrogate();
            const qsizetype units = pair ? 2 : 1;
            const qsizetype size = utf8Length(QStringView(m_pending).mid(cut, units));
            if (bytes + size > maxPendingBytes)
                break;
            bytes += size;
            cut += units;
        }
        const QString line = m_pending.left(cut);
        m_pending.remove(0, cut);
        m_pendingBytes -= bytes;
        parse(line);
    }
}

void CoreOutput::finishRun()
{
    if (m_pending.isEmpty())
        return;
    const QString line = m_pending;
    m_pending.clear();
    m_pendingBytes = 0;
    parse(line);
}

void CoreOutput::parse(QStringView rawLine)
{
    // A CR before the line feed belongs to the line end.
    QStringView line = rawLine;
    if (line.endsWith(u'\r'))
        line.chop(1);
    if (line.isEmpty())
        return;
    const bool isError = line.startsWith(errorPrefix);
    if (isError)
        m_startupError = line.toString();

    const std::optional<LogFormat> format = matchLogFormat(line);
    if (!format) {
        m_sink.appendLog(std::nullopt, isError ? u"ERROR"_s : u"OUT"_s, line.toString(), !isError);
        return;
    }
    if (m_sink.eventsConnected())
        return;
    const LogLine logged = m_sink.appendLog(format->time, format->level, format->message, format->level != u"ERROR"_s);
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
