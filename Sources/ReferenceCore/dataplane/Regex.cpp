// Compiles a pattern with PCRE2 in UTF mode with Unicode properties, and tests whether it matches
// anywhere in a subject. The compiled code lives in a shared Code whose destructor frees it, so
// copies of a Regex share one compiled pattern.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Regex.h"

#include <pcre2.h>

namespace palvex::dataplane {

struct Regex::Code {
    pcre2_code *code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

std::optional<Regex> Regex::compile(std::string_view pattern, std::string *error)
{
    int errorCode = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &errorCode, &offset, nullptr);
    if (!code) {
        if (error) {
            PCRE2_UCHAR buffer[256];
            pcre2_get_error_message(errorCode, buffer, sizeof buffer);
            *error = reinterpret_cast<const char *>(buffer);
        }
        return std::nullopt;
    }
    Regex regex;
    regex.m_code = std::make_shared<Code>();
    regex.m_code->code = code;
    return regex;
}

bool Regex::search(std::string_view subject) const
{
    // Match data is created and freed on each call, so search keeps no state between calls.
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(m_code->code, nullptr);
    const int rc = pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    // A negative code means no match or a match error, and both read as false.
    return rc >= 0;
}

} // namespace palvex::dataplane
