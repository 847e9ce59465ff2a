/*
 * Keeps the running profile's remote rule sets cached on disk. remoteRuleSets walks every rule,
 * nested ones included, for http(s) RULE-SET and DOMAIN-SET values. refresh downloads each one
 * whose cache file is missing or at least a day old, writes it atomically, and tells the data
 * plane once if any copy changed. m_busy makes a refresh that starts while another runs return at
 * once. The steady timer calls start again a day after each pass ends, on the engine's io context.
 */
#include "RuleSetRefresh.h"

#include "Engine.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <filesystem>

namespace refcore {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// One day, used both as the age at which a cached copy is fetched again and as the delay before
// the next full pass.
constexpr auto kRuleSetAge = std::chrono::hours(24);

// A URL is added only if a linear search of out does not find it, so a source named by several
// rules is fetched once; the recursion reaches the sub-rules of AND, OR and NOT.
void collect(const RuleDef &rule, std::vector<std::string> &out)
{
    const std::string &v = rule.value;
    if ((rule.type == "RULE-SET" || rule.type == "DOMAIN-SET") && (v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0)
        && std::find(out.begin(), out.end(), v) == out.end())
        out.push_back(v);
    for (const RuleDef &sub : rule.subRules)
        collect(sub, out);
}

// A file whose time cannot be read, a missing one included, sets ec and so counts as stale, which
// makes it fetched.
bool isFresh(const std::string &path)
{
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    return !ec && fs::file_time_type::clock::now() - written < kRuleSetAge;
}

} // namespace

std::vector<std::string> remoteRuleSets(const Profile &profile)
{
    std::vector<std::string> out;
    for (const RuleDef &r : profile.rules)
        collect(r, out);
    return out;
}

RuleSetRefresher::RuleSetRefresher(Engine &engine)
    : m_engine(engine)
    , m_daily(engine.io())
{
}

void RuleSetRefresher::start()
{
    asio::co_spawn(m_engine.io(), refresh(), asio::detached);
}

asio::awaitable<void> RuleSetRefresher::refresh()
{
    // A refresh that finds another running returns without doing anything; the running pass reads
    // the profile again on each round, so it also covers sets added meanwhile.
    if (m_busy)
        co_return; // the running refresh covers the new profile's sets when it ends
    m_busy = true;
    bool changed = false;
    // The profile may change while a fetch runs: each round reads the sets anew.
    std::vector<std::string> done;
    // Each round takes the first stale URL not yet tried in this pass; done stops a failing URL
    // from being tried again forever, and the loop ends when no such URL remains.
    for (;;) {
        std::string next;
        for (const std::string &url : remoteRuleSets(m_engine.profile()))
            if (std::find(done.begin(), done.end(), url) == done.end() && !isFresh(ruleSetCachePath(url))) {
                next = url;
                break;
            }
        if (next.empty())
            break;
        done.push_back(next);
        DownloadRequest request;
        request.url = next;
        request.baseDir = fs::path(m_engine.profilePath()).parent_path().string();
        request.deadline = std::chrono::steady_clock::now() + downloadLimits().each;
        const DownloadResult r = co_await download(request);
        const std::string path = ruleSetCachePath(next);
        std::error_code ec;
        if (r.ok) {
            fs::create_directories(fs::path(path).parent_path(), ec);
            std::string error;
            if (!writeFileAtomically(path, r.body, &error))
                m_engine.log().warn("rule set " + next + ": cannot keep the downloaded copy: " + error);
            changed = true;
            m_engine.log().info("rule set " + next + " updated");
        } else if (fs::exists(path, ec)) {
            m_engine.log().warn("rule set " + next + ": " + r.error + "; using stale cache");
        } else {
            m_engine.log().error("rule set " + next + ": " + r.error);
        }
    }
    // One profileChanged call covers every set updated in the pass, made only when at least one
    // download succeeded.
    if (changed)
        m_engine.dataPlane().profileChanged();
    m_busy = false;
    // The timer is armed only when a pass finishes; a cancelled or failed wait (ec set) does not
    // start another pass.
    m_daily.expires_after(kRuleSetAge);
    m_daily.async_wait([this](boost::system::error_code ec) {
        if (!ec)
            start();
    });
}

} // namespace refcore
