// The answer for the last question, kept for the same question again. Pages are built anew at each
// visit and ask the same of the same profile text; a function that parses or sorts a long text
// keeps one of these (a static: one entry, used from one thread) keyed on all its answer depends on.
#pragma once

#include <optional>
#include <utility>

template <typename Key, typename Value>
class LastAnswer {
public:
    // The kept answer when `key` equals the last one asked, else `make()`'s, kept.
    template <typename Make>
    const Value &get(const Key &key, Make &&make)
    {
        if (!m_value || !(m_key == key)) {
            m_value.reset(); // a `make` that throws leaves nothing behind
            m_value.emplace(std::forward<Make>(make)());
            m_key = key;
        }
        return *m_value;
    }

private:
    Key m_key {};
    std::optional<Value> m_value;
};
