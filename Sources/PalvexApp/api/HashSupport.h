// Hashing helpers for the wire models, whose hashes cover every field.
#pragma once

#include <QHashFunctions>

#include <optional>

namespace Wire {

// Absent hashes apart from every present value.
template <class T> size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    if (!value)
        return qHash(0x9e3779b9u, seed);
    return qHashMulti(seed, true, *value);
}

} // namespace Wire
