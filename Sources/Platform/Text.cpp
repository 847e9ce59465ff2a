/*
 * Classifies characters into two sets: spaces and tabs, or all whitespace. Trims either set from
 * both ends or from the end only, returning views into the input. Checks parenthesis and quote
 * balance, and decodes UTF-8 strictly.
 */
#include "Text.h"

#include <QStringDecoder>

namespace Text {

bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isWhitespace(QChar c)
{
    return c.isSpace();
}

// With front false only the end is trimmed. The result is a view into s, so it must not outlive
// the text s refers to.
template <typename Pred>
static QStringView trimBy(QStringView s, Pred pred, bool front)
{
    qsizetype b = 0, e = s.size();
    if (front)
        while (b < e && pred(s[b]))
            ++b;
    while (e > b && pred(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

QStringView trimSpacesAndTabs(QStringView s) { return trimBy(s, isSpaceOrTab, true); }

// Quotes only toggle a flag, so parentheses inside quotes still count. ")(" fails at the first
// ')', and "(\"" fails at the end because the quote is open.
bool isBalanced(QStringView s)
{
    qsizetype depth = 0;
    bool quoted = false;
    for (QChar c : s) {
        if (c == u'"')
            quoted = !quoted;
        else if (c == u'(')
            ++depth;
        else if (c == u')' && --depth < 0)
            return false;
    }
    return depth == 0 && !quoted;
}
QStringView trimWhitespace(QStringView s) { return trimBy(s, isWhitespace, true); }
QStringView trimSpacesAndTabsEnd(QStringView s) { return trimBy(s, isSpaceOrTab, false); }
QStringView trimWhitespaceEnd(QStringView s) { return trimBy(s, isWhitespace, false); }

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    // Stateless makes each call start afresh. ConvertInitialBom turns a leading byte-order mark
    // into U+FEFF instead of dropping it.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // Any invalid or truncated sequence sets the error flag, and then no text is returned.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace Text
