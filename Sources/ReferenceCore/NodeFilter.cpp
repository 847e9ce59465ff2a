/*
 * Compiles a pattern with PCRE2 in UTF and Unicode-property mode and tests names by unanchored
 * search. The compiled code sits in a shared Code holder that frees it, so copied filters share
 * one compiled pattern. An empty pattern leaves no holder and passes every name.
 */
#include "NodeFilter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace refcore {

struct NodeFilter::Code {
    pcre2_code *code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

std::optional<NodeFilter> NodeFilter::compile(std::string_view pattern)
{
    NodeFilter f;
    if (pattern.empty())
        return f;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                     &error, &offset, nullptr);
    if (!code)
        return std::nullopt;
    f.m_code = std::make_shared<Code>();
    f.m_code->code = code;
    return f;
}

bool NodeFilter::matches(std::string_view name) const
{
    if (!m_code)
        return true;
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(m_code->code, nullptr);
    const int rc = pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    // Any negative result, whether no match or a match error, rejects the name.
    return rc >= 0;
}

} // namespace refcore
