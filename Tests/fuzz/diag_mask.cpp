// The diagnostics masks over any text, read as a profile and as free text.
//
// Properties: masking never throws; it keeps every line and its CR LF end; it only removes bytes
// and writes "***" (what stays is the input's own bytes, in order); and masking its own output
// changes nothing, so no part of a masked text still reads as something to hide.
#include "FuzzCheck.h"

#include "DiagMask.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The line ends of a text: the offsets of LF, and whether a CR stands before each.
std::string lineEnds(std::string_view text)
{
    std::string ends;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            ends += i > 0 && text[i - 1] == '\r' ? 'C' : 'L';
    ends += !text.empty() && text.back() == '\r' ? 'C' : 'E';
    return ends;
}

// Whether `masked`, its "***" taken out, is a subsequence of `input`.
bool onlyRemovesAndMasks(std::string_view input, std::string_view masked)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < masked.size(); ++i) {
        if (masked.compare(i, 3, "***") == 0) {
            i += 2;
            continue;
        }
        while (at < input.size() && input[at] != masked[i])
            ++at;
        if (at == input.size())
            return false;
        ++at;
    }
    return true;
}

void check(std::string_view input, std::string (*mask)(std::string_view))
{
    std::string masked;
    try {
        masked = mask(input);
    } catch (...) {
        FUZZ_CHECK(!"a mask threw");
    }
    FUZZ_CHECK(lineEnds(masked) == lineEnds(input));
    FUZZ_CHECK(onlyRemovesAndMasks(input, masked));
    FUZZ_CHECK(mask(masked) == masked);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    check(input, refcore::maskProfile);
    check(input, refcore::maskText);
    return 0;
}
