// An immutable text shared by every copy: a connection's record names its rule without a copy of
// the rule's text, which may be many kilobytes long and is kept by thousands of records. What a
// connection asks of a name (is it valid UTF-8, how is it written in JSON) is worked out once per
// text, not once per connection: a node's name may be a megabyte.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace palvex::dataplane {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : m_text(std::make_shared<const Body>(std::move(text))) {}
    SharedText(const char *text) : SharedText(std::string(text)) {}

    const std::string &str() const
    {
        static const std::string empty;
        return m_text ? m_text->text : empty;
    }
    operator const std::string &() const { return str(); }
    bool empty() const { return str().empty(); }
    // True when both name the very same text (no copy was made between them).
    bool sameAs(const SharedText &other) const { return m_text == other.m_text; }

    // Whether the text is valid UTF-8: checked by the first that asks, then known.
    bool validUtf8() const;
    // Appends the text as a JSON string, byte for byte as boost::json::serialize writes it. A long
    // text's escaped form is made once and kept beside it. The text must be valid UTF-8.
    void appendSerializedJson(std::string &out) const;

    friend bool operator==(const SharedText &a, const SharedText &b) { return a.sameAs(b) || a.str() == b.str(); }
    friend bool operator==(const SharedText &a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText &a, const std::string &b) { return a.str() == b; }
    friend bool operator==(const SharedText &a, const char *b) { return a.str() == b; }

private:
    struct Body {
        explicit Body(std::string t) : text(std::move(t)) {}
        const std::string text;
        mutable std::atomic<int> utf8 {0}; // 0 not checked yet, 1 valid, 2 not valid
        mutable std::once_flag escapedOnce;
        mutable std::string escaped; // the quoted JSON form of a long text, once asked for
    };
    std::shared_ptr<const Body> m_text;
};

// Orders shared texts by their text; finds one by a plain text too. A text compared with itself
// (the same copy) is equal at once: finding a megabyte name by the table's own copy reads none of it.
struct SharedTextLess {
    using is_transparent = void;
    static bool less(std::string_view a, std::string_view b) { return (a.data() != b.data() || a.size() != b.size()) && a < b; }
    bool operator()(const SharedText &a, const SharedText &b) const { return less(a.str(), b.str()); }
    bool operator()(const SharedText &a, std::string_view b) const { return less(a.str(), b); }
    bool operator()(std::string_view a, const SharedText &b) const { return less(a, b.str()); }
};

} // namespace palvex::dataplane
