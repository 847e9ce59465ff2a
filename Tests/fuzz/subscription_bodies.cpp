// Subscription bodies and share links: what any subscription source or pasted link can hand the
// core.
//
// Properties: nothing throws; every node has a unique, non-empty name and a server and port; a
// converted link is one line that the body reader takes back as exactly that node; base64 that
// decodes survives re-encoding.
#include "FuzzCheck.h"

#include "ShareLink.h"
#include "Subscriptions.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

std::string encodeBase64(std::string_view bytes)
{
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);

    const refcore::ParsedBody body = refcore::parseSubscriptionBody(input);
    std::set<std::string> names;
    for (const auto &node : body.nodes) {
        FUZZ_CHECK(!node.name.empty());
        FUZZ_CHECK(names.insert(node.name).second);
        FUZZ_CHECK(!node.server.empty());
        FUZZ_CHECK(node.port != 0);
    }
    FUZZ_CHECK(body.skipped >= 0);

    std::string reason;
    if (const auto line = refcore::shareLinkToProxyLine(input, reason)) {
        FUZZ_CHECK(line->find('\n') == std::string::npos && line->find('\r') == std::string::npos);
        const refcore::ParsedBody again = refcore::parseSubscriptionBody(*line + "\n");
        FUZZ_CHECK(again.nodes.size() == 1 && again.skipped == 0);
        FUZZ_CHECK(line->compare(0, again.nodes.front().name.size(), again.nodes.front().name) == 0);
    } else {
        FUZZ_CHECK(!reason.empty());
    }

    if (const auto decoded = refcore::decodeBase64Loose(input)) {
        const auto twice = refcore::decodeBase64Loose(encodeBase64(*decoded));
        FUZZ_CHECK(twice && *twice == *decoded);
    }
    return 0;
}
