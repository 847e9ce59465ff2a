/*
 * Holds one proxy setting as a variant of int64, text, or an untouched boost JSON value. fromJson
 * sorts a JSON value into those three kinds, and toJson turns it back into the same JSON. Equality
 * compares numbers across kinds exactly. The ProxyValues functions convert whole JSON objects to
 * and from configurations. assign keeps the existing key order, which the sorted QMap would
 * otherwise lose.
 */
#include "ProxyValue.h"

#include <QByteArray>

#include <boost/json/string.hpp>

#include <cmath>
#include <limits>

namespace {

QString fromJsonString(const boost::json::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The view borrows the QByteArray's bytes, so that array must outlive every use of the view.
boost::json::string_view key(const QByteArray &utf8) { return { utf8.constData(), size_t(utf8.size()) }; }

// Exact comparison of a signed integer with a double, without rounding the integer first.
bool sameNumber(std::int64_t i, double d)
{
    // Non-finite or fractional doubles such as 3.5 can never equal an integer.
    if (!std::isfinite(d) || d != std::floor(d))
        return false;
    // Converting an out-of-range double to int64 is undefined, so the range [-2^63, 2^63) is
    // checked first; both bounds are exact doubles.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return false;
    // Here the double is integral and in range, so the cast is exact: 3.0 against 3 is true.
    return std::int64_t(d) == i;
}

} // namespace

ProxyValue ProxyValue::fromJson(const boost::json::value &json)
{
    ProxyValue value;
    // Only JSON that boost holds as int64 becomes an integer; uint64 and double stay in the JSON
    // alternative.
    if (json.is_int64())
        value.m_value = json.get_int64();
    else if (json.is_string())
        value.m_value = fromJsonString(json.get_string());
    else
        value.m_value = json;
    return value;
}

boost::json::value ProxyValue::toJson() const
{
    if (const auto *i = std::get_if<std::int64_t>(&m_value))
        return *i;
    if (const auto *t = std::get_if<QString>(&m_value)) {
        const QByteArray utf8 = t->toUtf8();
        // boost::json::string copies the bytes while utf8 is still alive.
        return boost::json::string(key(utf8));
    }
    return std::get<boost::json::value>(m_value);
}

std::optional<std::int64_t> ProxyValue::integer() const
{
    // No conversion is done: a JSON 3.0 yields no integer().
    if (const auto *i = std::get_if<std::int64_t>(&m_value))
        return *i;
    return std::nullopt;
}

std::optional<QString> ProxyValue::text() const
{
    if (const auto *t = std::get_if<QString>(&m_value))
        return *t;
    return std::nullopt;
}

std::optional<double> ProxyValue::number() const
{
    if (const auto *i = std::get_if<std::int64_t>(&m_value))
        return double(*i);
    if (const auto *j = std::get_if<boost::json::value>(&m_value)) {
        // A uint64 above 2^53 may be rounded by this conversion.
        if (j->is_uint64())
            return double(j->get_uint64());
        if (j->is_double())
            return j->get_double();
        if (j->is_bool())
            return j->get_bool() ? 1.0 : 0.0;
    }
    return std::nullopt;
}

bool operator==(const ProxyValue &a, const ProxyValue &b)
{
    using J = boost::json::value;
    // Index 2 is the JSON alternative. Two integers or two texts compare directly, and mixed kinds
    // fall through to the number checks below.
    if (a.m_value.index() == b.m_value.index() && a.m_value.index() != 2)
        return a.m_value == b.m_value;
    // Numbers of different kinds: int64 against a JSON double or uint64, exactly.
    const auto *ai = std::get_if<std::int64_t>(&a.m_value);
    const auto *bi = std::get_if<std::int64_t>(&b.m_value);
    const auto *aj = std::get_if<J>(&a.m_value);
    const auto *bj = std::get_if<J>(&b.m_value);
    // For example, 5 equals a JSON 5.0 but not 5.5.
    if (ai && bj) {
        if (bj->is_double())
            return sameNumber(*ai, bj->get_double());
        return false; // a uint64 is always beyond int64, so never equal; flags are no integers
    }
    // The case is swapped so each mixed pair is handled once.
    if (aj && bi)
        return b == a;
    if (aj && bj) {
        if (aj->is_double() && bj->is_uint64()) {
            const double d = aj->get_double();
            // The double must be integral and within [0, 2^64) before the cast: 1e19 equals the
            // uint64 10000000000000000000.
            return d >= 0 && d < 18446744073709551616.0 && d == std::floor(d)
                && std::uint64_t(d) == bj->get_uint64();
        }
        if (aj->is_uint64() && bj->is_double())
            return b == a;
        return *aj == *bj; // boost compares numbers of one kind by value, containers deeply
    }
    return false;
}

namespace ProxyValues {

// QMap sorts the keys, so the object's order is not kept here.
ProxyConfiguration configurationFromJson(const boost::json::object &object)
{
    ProxyConfiguration configuration;
    for (const auto &entry : object)
        configuration.insert(QString::fromUtf8(entry.key().data(), qsizetype(entry.key().size())),
                             ProxyValue::fromJson(entry.value()));
    return configuration;
}

boost::json::object toJson(const ProxyConfiguration &configuration)
{
    // Keys come out in QMap's sorted order.
    boost::json::object object;
    for (auto it = configuration.cbegin(); it != configuration.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        object[key(name)] = it.value().toJson();
    }
    return object;
}

void assign(boost::json::object &object, const ProxyConfiguration &configuration)
{
    // Rebuilt rather than erased in place: boost's erase moves the last entry into the gap.
    boost::json::object result;
    // The first pass keeps existing keys in their old positions with new values, and drops those
    // the configuration lacks. The second pass appends new keys in map order: {b,a} with a
    // configuration of {a,b,c} becomes {b,a,c}.
    for (const auto &entry : object) {
        const auto it = configuration.constFind(QString::fromUtf8(entry.key().data(), qsizetype(entry.key().size())));
        if (it != configuration.cend())
            result[entry.key()] = it.value().toJson();
    }
    for (auto it = configuration.cbegin(); it != configuration.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        if (!result.contains(key(name)))
            result[key(name)] = it.value().toJson();
    }
    object = std::move(result);
}

} // namespace ProxyValues
