// An immutable text shared by every copy: a connection's record names its rule without a copy of
// the rule's text, which may be many kilobytes long and is kept by thousands of records.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace palvex::dataplane {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : m_text(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char *text) : SharedText(std::string(text)) {}

    const std::string &str() const
    {
        static const std::string empty;
        return m_text ? *m_text : empty;
    }
    operator const std::string &() const { return str(); }
    bool empty() const { return str().empty(); }
    // True when both name the very same text (no copy was made between them).
    bool sameAs(const SharedText &other) const { return m_text == other.m_text; }

    friend bool operator==(const SharedText &a, const SharedText &b) { return a.str() == b.str(); }
    friend bool operator==(const SharedText &a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText &a, const std::string &b) { return a.str() == b; }
    friend bool operator==(const SharedText &a, const char *b) { return a.str() == b; }

private:
    std::shared_ptr<const std::string> m_text;
};

// Orders shared texts by their text; finds one by a plain text too.
struct SharedTextLess {
    using is_transparent = void;
    bool operator()(const SharedText &a, const SharedText &b) const { return a.str() < b.str(); }
    bool operator()(const SharedText &a, std::string_view b) const { return std::string_view(a.str()) < b; }
    bool operator()(std::string_view a, const SharedText &b) const { return a < std::string_view(b.str()); }
};

} // namespace palvex::dataplane
