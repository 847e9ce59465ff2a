/*
 * Parses a strings table from raw bytes. It decodes strict UTF-8 and skips a leading byte-order
 * mark, then repeatedly reads a quoted key, "=", a quoted value and ";" through Reader, which
 * holds the cursor and the first failure. Blanks and comments are skipped before each token. Any
 * failure stops the loop and discards the whole table, and the Reader's offset and message go to
 * the caller. Entries keep file order, and a set of seen keys rejects a repeated key.
 */
#include "StringsFile.h"

#include <QSet>
#include <QStringDecoder>

namespace StringsFile {
namespace {

// A cursor over the decoded text. Each reading method moves pos past what it consumed; on failure
// it records pos and a message and returns false, so callers chain calls with || and break at the
// first false.
struct Reader {
    QStringView text;
    qsizetype pos = 0;
    Error error;

    bool fail(const char *message)
    {
        error = {pos, QString::fromUtf8(message)};
        return false;
    }
    bool atEnd() const { return pos >= text.size(); }
    QChar peek(qsizetype ahead = 0) const
    {
        // Past the end this returns a null QChar, which matches none of the characters callers
        // test for, so lookahead needs no bounds check.
        return pos + ahead < text.size() ? text[pos + ahead] : QChar();
    }

    // White space and comments; false only for an unterminated block comment.
    bool skipBlank()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v') {
                ++pos;
            } else if (c == u'/' && peek(1) == u'*') {
                const qsizetype end = text.indexOf(u"*/", pos + 2);
                if (end < 0)
                    return fail("unterminated comment");
                pos = end + 2;
            } else if (c == u'/' && peek(1) == u'/') {
                // The newline is left for the next pass to skip as white space; at the end of the
                // text the comment simply ends.
                while (!atEnd() && peek() != u'\n')
                    ++pos;
            } else {
                break;
            }
        }
        return true;
    }

    static int hexValue(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    }

    bool readString(QString &out)
    {
        if (peek() != u'"')
            return fail("expected a quoted string");
        ++pos;
        out.clear();
        // The decoded file holds only whole surrogate pairs: a lone one can come from a \U escape.
        bool escapedSurrogate = false;
        // The next quote, looked for again only once an escape has taken it: a string of many
        // escapes is read in one pass.
        qsizetype quote = -1;
        for (;;) {
            // The plain characters up to the next quote or escape, at once.
            if (quote < pos) {
                // Example: for a\nb the quote found is the closing one and the escape is at offset
                // 1, so "a" is copied and the escape is read; the next pass reuses the same quote
                // because it still lies ahead. After an escaped quote has consumed it, quote < pos
                // and the search runs again.
                quote = text.indexOf(u'"', pos);
                // With no closing quote the text end is the limit: the rest is copied and atEnd
                // then reports an unterminated string.
                if (quote < 0)
                    quote = text.size();
            }
            const qsizetype escape = text.sliced(pos, quote - pos).indexOf(u'\\');
            const qsizetype run = escape < 0 ? quote : pos + escape;
            out += text.sliced(pos, run - pos);
            pos = run;
            if (atEnd())
                return fail("unterminated string");
            // The character at run is either the closing quote, which ends the string, or a
            // backslash.
            if (text[pos++] == u'"')
                break;
            if (atEnd())
                return fail("unterminated string");
            const QChar e = text[pos++];
            switch (e.unicode()) {
            case u'\\': out += u'\\'; break;
            case u'"': out += u'"'; break;
            case u'\'': out += u'\''; break;
            case u'n': out += u'\n'; break;
            case u'r': out += u'\r'; break;
            case u't': out += u'\t'; break;
            case u'a': out += QChar(0x07); break;
            case u'b': out += QChar(0x08); break;
            case u'f': out += QChar(0x0C); break;
            case u'v': out += QChar(0x0B); break;
            case u'U':
            case u'u': {
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int v = hexValue(peek());
                    if (v < 0)
                        return fail("\\U needs four hex digits");
                    unit = char16_t(unit * 16 + v);
                    ++pos;
                }
                out += QChar(unit);
                escapedSurrogate |= QChar::isSurrogate(unit);
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    int value = e.unicode() - u'0';
                    // One to three octal digits, read greedily: \101 gives 65, \1018 gives 65
                    // followed by '8', and the largest, \777, gives 511.
                    for (int i = 0; i < 2 && peek() >= u'0' && peek() <= u'7'; ++i)
                        value = value * 8 + (text[pos++].unicode() - u'0');
                    out += QChar(char16_t(value));
                    break;
                }
                // Steps back so the error offset points at the letter after the backslash.
                --pos;
                return fail("unknown escape");
            }
        }
        // Only well-formed pairs are text.
        for (qsizetype i = 0; escapedSurrogate && i < out.size(); ++i) {
            if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
                ++i;
            else if (out[i].isSurrogate())
                return fail("lone surrogate");
        }
        return true;
    }

    bool expect(char16_t c, const char *message)
    {
        // Blanks may come before the separator.
        if (!skipBlank())
            return false;
        if (peek() != QChar(c))
            return fail(message);
        ++pos;
        return true;
    }
};

} // namespace

std::optional<Entries> parse(const QByteArray &bytes, Error *error)
{
    // Stateless makes the byte array a single chunk, so a sequence cut off at the end is an error
    // rather than being held for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        if (error)
            *error = {0, QStringLiteral("not UTF-8")};
        return std::nullopt;
    }
    Reader r{text, 0, {}};
    // A byte-order mark is skipped only at the very start; anywhere else it fails as "expected a
    // quoted string".
    if (r.peek() == QChar(0xFEFF))
        ++r.pos;
    Entries entries;
    QSet<QString> seen;
    for (;;) {
        if (!r.skipBlank())
            break;
        // The only success path: the text ended between entries. The caller's error is reset so an
        // old value does not linger. Empty input gives no entries.
        if (r.atEnd()) {
            if (error)
                *error = {};
            return entries;
        }
        QString key;
        QString value;
        if (!r.readString(key) || !r.expect(u'=', "expected \"=\""))
            break;
        // expect skips blanks only before the separator, so the blanks between "=" and the value
        // are skipped here.
        if (!r.skipBlank() || !r.readString(value) || !r.expect(u';', "expected \";\""))
            break;
        // Checked only after the whole entry is read, so the error offset lies just past the
        // duplicate's ";".
        if (seen.contains(key)) {
            r.fail("key given twice");
            break;
        }
        seen.insert(key);
        entries.emplace_back(std::move(key), std::move(value));
    }
    // Every break above comes after a fail call, so r.error holds the first failure.
    if (error)
        *error = r.error;
    return std::nullopt;
}

} // namespace StringsFile
