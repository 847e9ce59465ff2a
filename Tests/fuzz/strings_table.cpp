// The translation table's reader: the shipped table is data, and a damaged or hand-edited copy
// must never take the application down.
//
// Properties: nothing throws; a refused file reports an offset inside the decoded text; an
// accepted file has no key twice, and its entries, written back in the same form, read back equal.
#include "FuzzCheck.h"

#include "shell/StringsFile.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

QString quoted(const QString &text)
{
    QString out = u"\""_s;
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            out += u'\\' + QString(c);
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += u"\\u"_s + QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + u'"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    StringsFile::Error error { -1, {} };
    const std::optional<StringsFile::Entries> entries = StringsFile::parse(bytes, &error);
    if (!entries) {
        FUZZ_CHECK(error.offset >= 0);
        FUZZ_CHECK(error.offset <= bytes.size());
        FUZZ_CHECK(!error.message.isEmpty());
        return 0;
    }

    QSet<QString> keys;
    QString written;
    for (const auto &[key, value] : *entries) {
        FUZZ_CHECK(!keys.contains(key));
        keys.insert(key);
        written += quoted(key) + u" = "_s + quoted(value) + u";\n"_s;
    }
    const std::optional<StringsFile::Entries> again = StringsFile::parse(written.toUtf8());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *entries);
    return 0;
}
