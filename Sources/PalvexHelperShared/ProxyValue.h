// One value of a network service's proxy configuration, as the proxy settings backends and the
// daemon's backup store hold it: an integer, a text, or anything else kept exactly as it was read.
#pragma once

#include <QMap>
#include <QString>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <variant>

class ProxyValue {
public:
    ProxyValue() = default; // JSON null: what a map gives for a key it lacks
    ProxyValue(std::int64_t integer) : m_value(integer) { }
    ProxyValue(int integer) : m_value(std::int64_t(integer)) { }
    ProxyValue(QString text) : m_value(std::move(text)) { }
    ProxyValue(const char16_t *text) : m_value(QString::fromUtf16(text)) { }

    // Integers that fit 64-bit signed become integers, strings become texts; every other JSON
    // value (floating, unsigned beyond int64, true/false, null, arrays, objects) is kept as is.
    static ProxyValue fromJson(const boost::json::value &json);
    boost::json::value toJson() const;

    bool isInteger() const { return std::holds_alternative<std::int64_t>(m_value); }
    bool isText() const { return std::holds_alternative<QString>(m_value); }
    std::optional<std::int64_t> integer() const;
    std::optional<QString> text() const;
    // The value as a number when it is one: an integer, a floating or unsigned JSON number, or
    // true/false as 1/0 (the settings store reads flags and numbers alike).
    std::optional<double> number() const;

    // Numbers equal by number (1 == 1.0), texts by text; other values by their JSON.
    friend bool operator==(const ProxyValue &a, const ProxyValue &b);

private:
    std::variant<std::int64_t, QString, boost::json::value> m_value = boost::json::value();
};

// A service's proxy configuration: key -> value.
using ProxyConfiguration = QMap<QString, ProxyValue>;

namespace ProxyValues {
// The object's entries as a configuration. Keys are the object's own (duplicates kept last by the
// parser already).
ProxyConfiguration configurationFromJson(const boost::json::object &object);
boost::json::object toJson(const ProxyConfiguration &configuration);
// Makes `object` hold exactly `configuration`, keeping the position of the keys it already had,
// so that a rewritten document differs from the old one only where the values changed.
void assign(boost::json::object &object, const ProxyConfiguration &configuration);
} // namespace ProxyValues
