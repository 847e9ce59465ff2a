// The reference core's profile import: a downloaded text merged into the active profile.
//
// Properties: building never throws; the result keeps the base profile's listener and
// enhanced-mode keys exactly, whatever the download holds (lines before its first header,
// sections of its own, keys in any case, CR LF or lone CR line ends).
#include "FuzzCheck.h"

#include "ImportProfile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kBase = "[General]\n"
                                   "loglevel = info\n"
                                   "http-listen = 127.0.0.1:6152\n"
                                   "socks5-listen = 127.0.0.1:6153\n"
                                   "api-listen = 127.0.0.1:6170\n"
                                   "enhanced-mode = false\n"
                                   "tun-mtu = 1500\n"
                                   "[Proxy]\n"
                                   "HK = socks5, 127.0.0.1, 1080\n"
                                   "[Rule]\n"
                                   "FINAL,DIRECT\n";

constexpr std::string_view kBaseKeys[] = { "http-listen", "socks5-listen", "api-listen", "enhanced-mode", "enhanced-backend",
                                           "tun-mtu", "fake-ip-range", "tun-included-routes", "tun-excluded-routes" };

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The listener and mode keys of a profile's [General] section, read the way the core's profile
// reader reads them: the last value of a key wins.
std::map<std::string, std::string> baseKeysOf(std::string_view text)
{
    std::map<std::string, std::string> keys;
    std::string section;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view t = trimmed(line);
        if (t.empty() || t.front() == '#' || t.front() == ';' || t.substr(0, 2) == "//")
            continue;
        if (t.front() == '[' && t.back() == ']') {
            section = std::string(trimmed(t.substr(1, t.size() - 2)));
            continue;
        }
        const auto eq = t.find('=');
        if (section != "General" || eq == std::string_view::npos)
            continue;
        std::string key(trimmed(t.substr(0, eq)));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (std::find(std::begin(kBaseKeys), std::end(kBaseKeys), key) != std::end(kBaseKeys))
            keys[key] = std::string(trimmed(t.substr(eq + 1)));
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses whether the download counts as holding nodes.
    const bool hasNodes = (data[0] & 1) != 0;
    const std::string_view body(reinterpret_cast<const char *>(data) + 1, size - 1);
    static const std::map<std::string, std::string> expected = baseKeysOf(kBase);
    std::string error;
    refcore::ImportedProfile imported;
    try {
        imported = refcore::buildImportedProfile("https://example.com/sub.conf", body, kBase, "Sub", hasNodes, error);
    } catch (...) {
        FUZZ_CHECK(!"buildImportedProfile threw");
    }
    if (imported.text.empty())
        return 0;
    FUZZ_CHECK(baseKeysOf(imported.text) == expected);
    return 0;
}
