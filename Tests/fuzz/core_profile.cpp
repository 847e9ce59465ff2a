// The reference core's profile reader, routing table, router and rule matcher.
//
// Properties: parsing never throws and reports errors in line order; a profile the check passes
// builds a routing table; every policy resolves within the route bound; matching a target whose
// look-up is done agrees with matching that ignores look-ups.
#include "FuzzCheck.h"

#include "Profile.h"
#include "dataplane/PolicyTable.h"
#include "dataplane/ProfileBridge.h"
#include "dataplane/Router.h"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace dp = palvex::dataplane;

namespace {

void checkMatching(const dp::RuleMatcher &rules, std::string_view host, std::uint16_t port)
{
    const auto target = dp::Target::parse(host, port);
    if (!target)
        return;
    dp::MatchInput input;
    input.target = *target;
    input.lookedUp = true;
    input.resolved = target->literal;
    input.source = boost::asio::ip::make_address("192.168.1.20");
    input.inPort = 6152;
    const auto outcome = rules.match(input);
    FUZZ_CHECK(!outcome.needsLookup);
    FUZZ_CHECK(outcome.index == rules.matchWithoutLookup(input));
    // Before the look-up the matcher stops at a rule that needs it, or agrees already.
    input.lookedUp = false;
    input.resolved.reset();
    const auto early = rules.match(input);
    if (!early.needsLookup)
        FUZZ_CHECK(early.index == rules.matchWithoutLookup(input));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<refcore::ProfileError> errors;
    refcore::Profile profile;
    try {
        profile = refcore::parseProfile(text, errors);
    } catch (...) {
        FUZZ_CHECK(!"parseProfile threw");
    }
    for (std::size_t i = 1; i < errors.size(); ++i)
        FUZZ_CHECK(errors[i - 1].line <= errors[i].line);
    if (!errors.empty())
        return 0;

    // Rule sets are not read here: the fuzzer must not reach into the file system.
    auto input = dp::routingInputFrom(profile);
    input.ruleSets = [](const std::string &) { return std::optional<std::string>(); };
    auto built = dp::PolicyTable::build(std::move(input));
    if (const auto *refused = std::get_if<std::vector<dp::LineError>>(&built)) {
        std::fprintf(stderr, "check passed, table refused: %s\n", refused->front().text().c_str());
        FUZZ_CHECK(!"a profile the check passes builds a routing table");
    }
    const auto table = std::get<std::shared_ptr<const dp::PolicyTable>>(built);

    dp::Router router(table);
    auto resolveBounded = [&](const std::string &policy) {
        const auto resolution = router.resolve(policy);
        FUZZ_CHECK(resolution.chain.size() <= refcore::kMaxRouteLength + 1);
        FUZZ_CHECK(resolution.hops.size() <= refcore::kMaxRouteLength);
    };
    for (const auto &group : table->groups())
        resolveBounded(group.name);
    for (const auto &rule : table->rules().rules())
        resolveBounded(rule.policy);

    checkMatching(table->rules(), "example.com", 443);
    checkMatching(table->rules(), "10.1.2.3", 80);
    checkMatching(table->rules(), "[2001:db8::1]", 8080);
    for (std::size_t i = 0; i < table->rules().rules().size() && i < 8; ++i)
        checkMatching(table->rules(), table->rules().rules()[i].value, 443);
    return 0;
}
