#include "engine/Utf8Stream.h"

#include "Platform/Text.h"

namespace {

// Bytes in the character a lead byte begins; 0 for a byte that cannot begin one.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The permitted range of the byte after a lead byte (excludes overlong forms and surrogates).
bool validSecond(unsigned char lead, unsigned char second)
{
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return second >= 0x80 && second <= 0xBF;
    }
}

} // namespace

qsizetype Utf8Stream::incompleteTail(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const int length = sequenceLength(byte);
        const qsizetype present = size - i;
        if (length <= present)
            return 0;
        if (present >= 2 && !validSecond(byte, static_cast<unsigned char>(bytes[i + 1])))
            return 0; // can never complete: let the decoder see it as invalid
        return present;
    }
    return 0;
}

std::optional<QString> Utf8Stream::decode(QByteArrayView bytes)
{
    QByteArray joined = m_held;
    joined.append(bytes);
    const qsizetype tail = incompleteTail(joined);
    m_held = joined.right(tail);
    joined.chop(tail);
    if (m_invalid == Invalid::replace)
        return QString::fromUtf8(joined);
    return Text::decodeUtf8Strict(joined);
}

QString Utf8Stream::finish()
{
    const bool dangling = !m_held.isEmpty();
    m_held.clear();
    if (dangling && m_invalid == Invalid::replace)
        return QString(QChar::ReplacementCharacter);
    return {};
}
