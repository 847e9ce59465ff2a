/*
 * Decodes JSON replies with Boost.JSON and reports the first wrong value as a DecodingError that
 * says where it sits. A Path is a chain of links from a nested value back to the root, each link a
 * key or an index; toString spells it out and fail throws with it. The readers, the whole-number
 * helpers and expectArray check a value's type and range and call fail on a mismatch.
 * integerTypeName supplies the message for each integer width. parse turns bytes into a value, or
 * throws on malformed JSON.
 */
#include "api/WireDecoding.h"

#include <boost/json/parse.hpp>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Wire {

QString Path::toString() const
{
    // Collect the chain from the top level down.
    QList<const Path *> chain;
    // The walk stops at the link with no parent, the root, which names nothing. A problem with the
    // top-level value therefore has an empty path.
    for (const Path *p = this; p && p->parent; p = p->parent)
        chain.prepend(p);
    QString text;
    for (const Path *p : chain) {
        // A link without a key is a list element, written as [index] with no dot. For example, the
        // links nodes, 3 and port give "nodes[3].port".
        if (p->key.empty()) {
            text += u'[' + QString::number(p->index) + u']';
        } else {
            if (!text.isEmpty())
                text += u'.';
            text += QString::fromUtf8(p->key.data(), qsizetype(p->key.size()));
        }
    }
    return text;
}

void fail(const Path &path, QStringView problem)
{
    const QString where = path.toString();
    // An empty path gives, for example, "Invalid reply: the reply must be an object".
    if (where.isEmpty())
        throw DecodingError { u"Invalid reply: the reply "_s + problem };
    throw DecodingError { u"Invalid reply: \""_s + where + u"\" "_s + problem };
}

ObjectReader::ObjectReader(const boost::json::value &value, const Path &path)
    : m_object(value.if_object())
    , m_path(path)
{
    // fail throws, so a constructed ObjectReader always points at an object.
    if (!m_object)
        fail(path, u"must be an object");
}

bool Reader<bool>::read(const boost::json::value &v, const Path &path)
{
    if (!v.is_bool())
        fail(path, u"must be true or false");
    return v.get_bool();
}

QString Reader<QString>::read(const boost::json::value &v, const Path &path)
{
    const boost::json::string *s = v.if_string();
    if (!s)
        fail(path, u"must be a string");
    // The parser has already refused invalid UTF-8.
    return QString::fromUtf8(s->data(), qsizetype(s->size()));
}

std::optional<std::int64_t> wholeSigned(const boost::json::value &v)
{
    // Boost.JSON keeps a number as int64, uint64 or double. Each form is accepted when it holds a
    // whole value in range.
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return std::in_range<std::int64_t>(v.get_uint64()) ? std::optional<std::int64_t>(std::int64_t(v.get_uint64())) : std::nullopt;
    if (!v.is_double())
        return std::nullopt;
    const double d = v.get_double();
    // -2^63 is exact as a double; 2^63 is the first value out of range.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return std::int64_t(d);
}

std::optional<std::uint64_t> wholeUnsigned(const boost::json::value &v)
{
    if (v.is_uint64())
        return v.get_uint64();
    if (v.is_int64())
        return v.get_int64() >= 0 ? std::optional<std::uint64_t>(std::uint64_t(v.get_int64())) : std::nullopt;
    if (!v.is_double())
        return std::nullopt;
    const double d = v.get_double();
    // 2^64 is exactly representable as a double and is the first value out of range. Whole doubles
    // below it fit a uint64.
    if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= 18446744073709551616.0)
        return std::nullopt;
    return std::uint64_t(d);
}

QStringView integerTypeName(bool isSigned, int bits)
{
    if (isSigned) {
        switch (bits) {
        case 8:
            return u"must be a signed 8-bit integer";
        case 16:
            return u"must be a signed 16-bit integer";
        case 32:
            return u"must be a signed 32-bit integer";
        // Any width other than 8, 16 or 32 gets the 64-bit wording.
        default:
            return u"must be a signed 64-bit integer";
        }
    }
    switch (bits) {
    case 8:
        return u"must be an unsigned 8-bit integer";
    case 16:
        return u"must be an unsigned 16-bit integer";
    case 32:
        return u"must be an unsigned 32-bit integer";
    default:
        return u"must be an unsigned 64-bit integer";
    }
}

const boost::json::array &expectArray(const boost::json::value &v, const Path &path)
{
    const boost::json::array *array = v.if_array();
    if (!array)
        fail(path, u"must be a list");
    return *array;
}

boost::json::value parse(QByteArrayView bytes)
{
    // A default storage_ptr makes Boost.JSON use its default memory resource.
    return parse(bytes, {});
}

boost::json::value parse(QByteArrayView bytes, boost::json::storage_ptr storage)
{
    boost::system::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, so Boost's message
    // is wrapped into this module's own DecodingError text.
    boost::json::value value = boost::json::parse(
        boost::json::string_view(bytes.data(), std::size_t(bytes.size())), ec, std::move(storage));
    if (ec)
        throw DecodingError { u"Invalid reply: not valid JSON ("_s + QString::fromStdString(ec.message())
            + u')' };
    return value;
}

} // namespace Wire
