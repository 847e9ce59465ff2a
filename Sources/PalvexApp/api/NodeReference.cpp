/*
 * Builds and reads subscription node references. encodePart and decodePart percent-encode one
 * part, and split cuts a reference into source, name and group flag. The three free functions
 * combine them into a reference, a full label and a short label. Labels fall back to the raw text
 * whenever splitting or strict decoding fails, so any string can still be shown.
 */
#include "api/NodeReference.h"

#include "Platform/Text.h"

#include <QByteArray>

using namespace Qt::StringLiterals;

namespace NodeReference {

namespace {

bool needsEscape(char32_t scalar)
{
    // Everything up to the space is escaped, including NUL, tab and newline.
    if (scalar <= 0x20)
        return true;
    // "%" is escaped so that decoding stays unambiguous, and "@" and "/" because split() reads
    // them as a reference's delimiters.
    switch (scalar) {
    case U'%':
    case U'/':
    case U',':
    case U'=':
    case U'|':
    case U'"':
    case U'@':
        return true;
    default:
        break;
    }
    // Other categories stay as they are, including letters of any script and emoji, so "é" or a
    // CJK name is not encoded.
    const QChar::Category category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

constexpr char16_t upperHex[] = u"0123456789ABCDEF";

} // namespace

QString encodePart(QStringView part)
{
    QString out;
    out.reserve(part.size());
    // i advances by one UTF-16 unit, or by two for a valid surrogate pair, so a scalar outside the
    // BMP is tested and escaped as a whole.
    for (qsizetype i = 0; i < part.size();) {
        const qsizetype start = i;
        char32_t scalar = part[i].unicode();
        if (QChar::isHighSurrogate(scalar) && i + 1 < part.size() && part[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(part[i], part[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        const QStringView unit = part.sliced(start, i - start);
        if (!needsEscape(scalar)) {
            out += unit;
            continue;
        }
        // Escaping works on the UTF-8 bytes of the whole unit: U+0085 is C2 85 and becomes
        // "%C2%85", and a space becomes "%20".
        const QByteArray bytes = unit.toUtf8();
        for (const char byte : bytes) {
            const auto b = static_cast<unsigned char>(byte);
            out += u'%';
            out += QChar(upperHex[b >> 4]);
            out += QChar(upperHex[b & 0xF]);
        }
    }
    return out;
}

std::optional<QString> decodePart(QStringView part)
{
    // With no escape, the text already is the decoded part.
    if (!part.contains(u'%'))
        return part.toString();
    QByteArray bytes;
    bytes.reserve(part.size());
    for (qsizetype i = 0; i < part.size();) {
        if (part[i] == u'%') {
            // A "%" needs two more units after it: in "ab%4" the "%" is at 2, and 2 + 2 >= 4, so
            // decoding fails.
            if (i + 2 >= part.size())
                return std::nullopt;
            const int high = hexValue(part[i + 1].unicode());
            const int low = hexValue(part[i + 2].unicode());
            if (high < 0 || low < 0)
                return std::nullopt;
            // Escapes are gathered as raw bytes and not checked one by one, since "%C3%A9" forms
            // "é" only as a pair; validity is judged once over the whole buffer.
            bytes += char((high << 4) | low);
            i += 3;
            continue;
        }
        // Copy the run up to the next escape as UTF-8.
        qsizetype end = i;
        while (end < part.size() && part[end] != u'%')
            ++end;
        bytes += part.sliced(i, end - i).toUtf8();
        i = end;
    }
    // A lone "%FF" is not UTF-8, so the whole part is rejected here.
    return Text::decodeUtf8Strict(bytes);
}

std::optional<Parts> split(QStringView text)
{
    if (!text.startsWith(u'@'))
        return std::nullopt;
    // The first "/" ends the source: encodePart escapes "/", so an encoded source never holds one.
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    // The views point into `text`, so the caller's string must outlive the returned Parts.
    Parts parts;
    parts.source = text.sliced(1, slash - 1);
    parts.name = text.sliced(slash + 1);
    // An encoded name holds no "/" either, so a literal "group/" can only be the group marker:
    // "@s/group/HK" gives source "s", name "HK" and isGroup true.
    if (parts.name.startsWith(u"group/")) {
        parts.isGroup = true;
        parts.name = parts.name.sliced(6);
    }
    return parts;
}

} // namespace NodeReference

QString subscriptionNodeReference(QStringView source, QStringView name)
{
    // Example: source "my sub" with name "HK/1" gives "@my%20sub/HK%2F1".
    return u'@' + NodeReference::encodePart(source) + u'/' + NodeReference::encodePart(name);
}

QString subscriptionNodeLabel(const QString &reference)
{
    const auto parts = NodeReference::split(reference);
    // Text that is not a reference, or a part that fails strict decoding, is shown as given rather
    // than half-decoded.
    if (!parts)
        return reference;
    const auto source = NodeReference::decodePart(parts->source);
    const auto name = NodeReference::decodePart(parts->name);
    if (!source || !name)
        return reference;
    QString label = *source + u" / "_s + *name;
    if (parts->isGroup)
        label += u" · 策略组"_s;
    return label;
}

QString subscriptionShortLabel(const QString &reference)
{
    const auto parts = NodeReference::split(reference);
    if (!parts)
        return reference;
    // Only the name is decoded, so a malformed source does not affect the short label.
    if (auto name = NodeReference::decodePart(parts->name))
        return *name;
    return parts->name.toString();
}
