// `tunnel.json`, which the user's application writes and `PalvexHelper tunnel` reads as root.
//
// Properties: nothing throws; a configuration is taken only when every member it names is a
// usable text (no member of the wrong kind is silently dropped), and each taken text is the
// member's whole text.
#include "FuzzCheck.h"

#include "PalvexHelper/HelperTunnel.h"

#include <boost/json/parse.hpp>

#include <cstdint>
#include <optional>

namespace {

bool sameText(const boost::json::object &object, const char *key, const std::optional<QString> &taken)
{
    const boost::json::value *member = object.if_contains(key);
    if (!member || member->is_null())
        return !taken;
    if (!member->is_string() || !taken)
        return false;
    const boost::json::string &s = member->as_string();
    return !s.empty() && s.find('\0') == boost::json::string::npos && taken->toUtf8() == QByteArrayView(s.data(), qsizetype(s.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    const auto config = HelperTunnel::parseConfig(bytes);
    if (!config)
        return 0;
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(std::string_view(bytes.data(), size), ec);
    FUZZ_CHECK(!ec && value.is_object());
    const boost::json::object &object = value.as_object();
    FUZZ_CHECK(sameText(object, "configPath", config->configPath));
    FUZZ_CHECK(sameText(object, "tokenDir", config->tokenDir));
    FUZZ_CHECK(sameText(object, "stateHome", config->stateHome));
    return 0;
}
