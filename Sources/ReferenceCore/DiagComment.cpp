// The comment reader of the profile mask: one reading for every section, with any Unicode space
// as spacing and the full-width "=" and ":" as marks.
#include "DiagMaskLines.h"

namespace refcore::diagmask {
namespace {

// The length of the space at s[i] (any Unicode space or zero-width mark), 0 where none is: a
// comment is read with each of them as spacing.
std::size_t spaceAt(std::string_view s, std::size_t i)
{
    if (i >= s.size())
        return 0;
    const auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = at(i), c1 = at(i + 1), c2 = at(i + 2);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d))
        return 1;
    if (c == 0xC2 && (c1 == 0x85 || c1 == 0xA0)) // U+0085, U+00A0
        return 2;
    if ((c == 0xE1 && c1 == 0x9A && c2 == 0x80) || (c == 0xE1 && c1 == 0xA0 && c2 == 0x8E) // U+1680, U+180E
        || (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8B) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) // U+2000–200B, 2028, 2029, 202F
        || (c == 0xE2 && c1 == 0x81 && (c2 == 0x9F || c2 == 0xA0)) // U+205F, U+2060
        || (c == 0xE3 && c1 == 0x80 && c2 == 0x80)                 // U+3000
        || (c == 0xEF && c1 == 0xBB && c2 == 0xBF))                // U+FEFF
        return 3;
    return 0;
}

std::size_t skipSpacing(std::string_view s, std::size_t i)
{
    while (const std::size_t n = spaceAt(s, i))
        i += n;
    return i;
}

// "=" and its full-width and small forms.
std::size_t equalsAt(std::string_view s, std::size_t i)
{
    if (i < s.size() && s[i] == '=')
        return 1;
    if (s.compare(i, 3, "\xEF\xBC\x9D") == 0 || s.compare(i, 3, "\xEF\xB9\xA6") == 0) // U+FF1D, U+FE66
        return 3;
    return 0;
}

// ":" but the one of "://", and its full-width and small forms.
std::size_t colonAt(std::string_view s, std::size_t i)
{
    if (i < s.size() && s[i] == ':')
        return s.compare(i, 3, "://") == 0 ? 0 : 1;
    if (s.compare(i, 3, "\xEF\xBC\x9A") == 0 || s.compare(i, 3, "\xEF\xB9\x95") == 0) // U+FF1A, U+FE55
        return 3;
    return 0;
}

std::size_t markAt(std::string_view s, std::size_t i)
{
    const std::size_t n = equalsAt(s, i);
    return n ? n : colonAt(s, i);
}

// The length of the code point at s[i] if it may stand in a one-word key of a comment (letters of
// any script, digits, "-", "_", "."), else 0.
std::size_t keyCharAt(std::string_view s, std::size_t i)
{
    if (i >= s.size())
        return 0;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return isKeyChar(s[i]) ? 1 : 0;
    if (spaceAt(s, i) || markAt(s, i) || c < 0xC0)
        return 0;
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// Whether the word before `i` (spacing between them skipped) names a credential.
bool credentialWordBefore(std::string_view s, std::size_t i)
{
    // Spacing backwards: a space of 1 to 3 bytes ends right before i.
    for (bool moved = true; moved;) {
        moved = false;
        for (std::size_t n = 1; n <= 3 && n <= i; ++n)
            if (spaceAt(s, i - n) == n) {
                i -= n;
                moved = true;
                break;
            }
    }
    return credentialKeyBefore(s, i);
}

// What follows a key's mark in a comment, masked: the spacing and further marks right after it
// stay ("password: = ***"), and so do the spacing at its end and its quotes.
void appendCommentValue(std::string &out, std::string_view v)
{
    std::size_t lead = 0;
    while (true) {
        std::size_t n = spaceAt(v, lead);
        if (!n)
            n = markAt(v, lead);
        if (!n)
            break;
        lead += n;
    }
    std::size_t trail = v.size();
    for (bool moved = true; moved && trail > lead;) {
        moved = false;
        for (std::size_t n = 1; n <= 3 && n <= trail - lead; ++n)
            if (spaceAt(v, trail - n) == n) {
                trail -= n;
                moved = true;
                break;
            }
    }
    appendMaskedBetween(out, v, lead, trail);
}

// A pattern line of a rewrite kept in a comment: "^https?://…" or a direction first.
bool patternComment(std::string_view c)
{
    const std::size_t start = skipSpacing(c, 0);
    return c.substr(start).starts_with('^') || c.substr(start).starts_with("http-request ")
        || c.substr(start).starts_with("http-response ");
}

} // namespace

// A comment, read alike in every section (a line moved to another section is masked as it was):
// a node or a group kept in it as one; a pattern line as one; "<key> = value" or "<key>: value"
// with a one-word key, whatever the spacing, keeps only its key; other words keep all before
// their first "=" but URLs, and a credential-named key before ":" loses what follows.
void appendComment(std::string &out, std::string_view c)
{
    if (nodeLine(c)) {
        appendDefinition(out, c, Section::Proxy);
        return;
    }
    if (groupLine(c)) {
        appendDefinition(out, c, Section::Group);
        return;
    }
    if (patternComment(c)) {
        appendPatternLine(out, c);
        return;
    }
    std::size_t i = skipSpacing(c, 0);
    const std::size_t keyStart = i;
    while (const std::size_t n = keyCharAt(c, i))
        i += n;
    if (i > keyStart) {
        const std::size_t at = skipSpacing(c, i);
        if (const std::size_t mark = markAt(c, at)) {
            out.append(c.substr(0, at + mark));
            appendCommentValue(out, c.substr(at + mark));
            return;
        }
    }
    bool quoted = false;
    i = 0;
    while (i < c.size()) {
        if (c[i] == ':' && c.compare(i, 3, "://") == 0) {
            const std::size_t end = urlEnd(c, i + 3, true, quoted);
            out += "://";
            appendMaskedUrlRest(out, c.substr(i + 3, end - i - 3));
            i = end;
            continue;
        }
        std::size_t mark = equalsAt(c, i);
        if (!mark && (mark = colonAt(c, i)) && !credentialWordBefore(c, i))
            mark = 0;
        if (mark) {
            out.append(c.substr(i, mark));
            appendCommentValue(out, c.substr(i + mark));
            return;
        }
        if (c[i] == '"')
            quoted = !quoted;
        out += c[i++];
    }
}

} // namespace refcore::diagmask
