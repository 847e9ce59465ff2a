/*
 * Reads region codes and display names from ICU. supportedCodes() collects ICU's ISO country list
 * once into a static set. name() asks ICU for a region's display name through an "und_" locale, in
 * English or Simplified Chinese.
 */
#include "api/RegionNames.h"

#include <unicode/uloc.h>
#include <unicode/utypes.h>

#include <array>

using namespace Qt::StringLiterals;

namespace RegionNames {

const QSet<QString> &supportedCodes()
{
    static const QSet<QString> codes = [] {
        QSet<QString> found { u"XK"_s };
        // ICU's list ends with a null pointer; the extra `code` check guards against a null list.
        for (const char *const *code = uloc_getISOCountries(); code && *code; ++code)
            found.insert(QString::fromLatin1(*code));
        return found;
    }();
    return codes;
}

std::optional<QString> name(const QString &code, bool english)
{
    // Only a bare code goes into the locale identifier: "_", "@" or "-" would make it another
    // locale than the region's.
    if (code.size() < 2 || code.size() > 3)
        return std::nullopt;
    // Digits are allowed, so a three-digit area code such as "419" passes as well as "JP".
    for (const QChar c : code)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return std::nullopt;
    // "JP" becomes "und_JP": an undetermined language with that region, so only the region part
    // names anything.
    const QByteArray locale = "und_" + code.toLatin1();
    std::array<UChar, 128> buffer {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayCountry(
        locale.constData(), english ? "en" : "zh_Hans", buffer.data(), int32_t(buffer.size()), &status);
    // A length beyond the buffer would mean the name did not fit, so it is refused rather than cut
    // off.
    if (U_FAILURE(status) || length <= 0 || length > int32_t(buffer.size()))
        return std::nullopt;
    const QString text = QString(reinterpret_cast<const QChar *>(buffer.data()), length);
    if (text == code)
        return std::nullopt;
    return text;
}

} // namespace RegionNames
