// Strict decoding of the core's JSON replies into value types.
//
// Rules shared by every model: keys are exact; unknown keys are ignored; a required member must be
// present and not null; an optional member is absent when missing or null, but a present value of
// the wrong type fails; integers must be whole and inside their type's range; one bad list element
// fails the list. Any fault fails the whole reply with a DecodingError naming the member.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

// A reply that does not fit its model. `message` is the finished sentence, naming the member.
struct DecodingError {
    QString message;

    bool operator==(const DecodingError &) const = default;
};

namespace Wire {

// Where a value sits in the reply, kept as a chain on the stack and only spelt out on failure.
struct Path {
    const Path *parent = nullptr;
    std::string_view key; // empty for a list element
    std::size_t index = 0;

    QString toString() const; // e.g. options[2].latency_ms; empty at the top level
};

[[noreturn]] void fail(const Path &path, QStringView problem);

template <class T> struct Reader; // Reader<T>::read(const boost::json::value &, const Path &) -> T

class ObjectReader;

template <class T>
concept JsonModel = requires(const ObjectReader &object)
{
    {
        T::fromJson(object)
        } -> std::same_as<T>;
};

// Read access to one JSON object of the reply; every failure carries the member's path.
class ObjectReader {
public:
    ObjectReader(const boost::json::value &value, const Path &path);

    template <class T> T required(std::string_view key) const
    {
        const Path child { &m_path, key };
        const boost::json::value *v = m_object->if_contains(key);
        if (!v)
            fail(child, u"is missing");
        if (v->is_null())
            fail(child, u"is null");
        return Reader<T>::read(*v, child);
    }

    template <class T> std::optional<T> optional(std::string_view key) const
    {
        const boost::json::value *v = m_object->if_contains(key);
        if (!v || v->is_null())
            return std::nullopt;
        const Path child { &m_path, key };
        return Reader<T>::read(*v, child);
    }

    // The raw member, or null when missing; for replies read leniently on purpose.
    const boost::json::value *find(std::string_view key) const { return m_object->if_contains(key); }
    const Path &path() const { return m_path; }

private:
    const boost::json::object *m_object;
    const Path &m_path;
};

template <> struct Reader<bool> {
    static bool read(const boost::json::value &v, const Path &path);
};

template <> struct Reader<QString> {
    static QString read(const boost::json::value &v, const Path &path);
};

// Whole numbers only, from any JSON value (nothing for a non-number). Boost.JSON gives int64, uint64,
// or double (for "1.0", "1e3" and numbers past the 64-bit ranges); a double counts only when it is
// whole and inside the range, and is never truncated.
std::optional<std::int64_t> wholeSigned(const boost::json::value &v);
std::optional<std::uint64_t> wholeUnsigned(const boost::json::value &v);
QStringView integerTypeName(bool isSigned, int bits);

template <std::integral T>
requires(!std::same_as<T, bool>) struct Reader<T> {
    static T read(const boost::json::value &v, const Path &path)
    {
        // The fast path: integers as the core writes them.
        if (v.is_int64()) {
            const std::int64_t x = v.get_int64();
            if (std::in_range<T>(x))
                return T(x);
        } else if (v.is_uint64()) {
            const std::uint64_t x = v.get_uint64();
            if (std::in_range<T>(x))
                return T(x);
        } else if (v.is_double()) {
            if constexpr (std::is_signed_v<T>) {
                if (const auto x = wholeSigned(v); x && std::in_range<T>(*x))
                    return T(*x);
            } else {
                if (const auto x = wholeUnsigned(v); x && std::in_range<T>(*x))
                    return T(*x);
            }
        }
        fail(path, integerTypeName(std::is_signed_v<T>, int(sizeof(T) * 8)));
    }
};

const boost::json::array &expectArray(const boost::json::value &v, const Path &path);

template <class T> struct Reader<QList<T>> {
    static QList<T> read(const boost::json::value &v, const Path &path)
    {
        const boost::json::array &array = expectArray(v, path);
        QList<T> list;
        list.reserve(qsizetype(array.size()));
        for (std::size_t i = 0; i < array.size(); ++i) {
            const Path element { &path, {}, i };
            list.append(Reader<T>::read(array[i], element));
        }
        return list;
    }
};

template <JsonModel T> struct Reader<T> {
    static T read(const boost::json::value &v, const Path &path)
    {
        const ObjectReader object(v, path);
        return T::fromJson(object);
    }
};

// Parses a whole reply; bytes that are not one JSON text fail with a DecodingError.
boost::json::value parse(QByteArrayView bytes);
// The same into `storage`, for large replies parsed into a monotonic resource.
boost::json::value parse(QByteArrayView bytes, boost::json::storage_ptr storage);

template <class T> T decodeValue(const boost::json::value &value)
{
    const Path root;
    return Reader<T>::read(value, root);
}

// Parses and decodes a whole reply into T (a model, or a QList of models for list replies).
template <class T> T decode(QByteArrayView bytes)
{
    // The tree lives only while it is read: one arena, freed at once, instead of an allocation
    // per value (the general allocator made large replies slow by turns).
    boost::json::monotonic_resource arena;
    const boost::json::value value = parse(bytes, &arena);
    return decodeValue<T>(value);
}

} // namespace Wire
