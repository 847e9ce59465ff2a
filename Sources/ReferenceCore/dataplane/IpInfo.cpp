/*
 * Asks an IP information service, over a given route, which public address it sees, and reads the
 * JSON reply into a fixed set of fields. lookupPublicAddress parses the service URL, resolves its
 * host in the asked family, opens the route (adding TLS for https), sends one GET with lang
 * appended and requires HTTP 200. readIpInfoReply checks the address and copies the known fields
 * under one set of keys. runIpInfoCommand is the command-line entry: it runs one direct lookup on
 * its own io_context, or prints a test fixture instead.
 */
#include "IpInfo.h"

#include "Hooks.h"
#include "LookupPool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace palvex::dataplane {

namespace http = boost::beast::http;
namespace json = boost::json;
using asio::use_awaitable;

namespace {

// Cap on the reply body; a longer one fails the read.
constexpr std::size_t kReplyLimit = 64 * 1024;

bool isAddressOf(const std::string &text, int family)
{
    if (text.find('\0') != std::string::npos) // inet_pton would read only the text before it
        return false;
    unsigned char buf[16];
    // Family 6 is checked as IPv6; any other value is checked as IPv4.
    return ::inet_pton(family == 6 ? AF_INET6 : AF_INET, text.c_str(), buf) == 1;
}

// At most `size` bytes of valid UTF-8 `text`, cut between characters.
std::string prefixOf(const std::string &text, std::size_t size)
{
    if (text.size() <= size)
        return text;
    // Steps back over continuation bytes (10xxxxxx). For example, "aé" is 61 C3 A9; with size 2,
    // text[2] is A9, so the cut moves to 1 and gives "a".
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    return text.substr(0, size);
}

// The first listed key holding a non-empty string wins; a key with a non-string or empty value is
// skipped for the next one.
std::string stringField(const json::object &o, std::initializer_list<const char *> keys)
{
    for (const char *k : keys)
        if (const auto *v = o.if_contains(k); v && v->is_string() && !v->as_string().empty())
            return std::string(v->as_string());
    return {};
}

// The service's address of the asked family.
asio::awaitable<asio::ip::address> addressOf(const std::string &host, int family, const ConnectOptions &options,
                                             LookupPool::Deadline deadline)
{
    boost::system::error_code ec;
    // A literal host skips every lookup; a literal of the wrong family fails at once.
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        if ((family == 6) != literal.is_v6())
            throw std::runtime_error("the IP information service " + host + " has no IPv" + std::to_string(family) + " address");
        co_return literal;
    }
    // The profile's resolver goes first. An answer without the asked family throws; only an empty
    // optional falls through to the system lookup.
    if (options.resolve) {
        if (auto found = co_await options.resolve(host, family == 6, deadline)) {
            for (const auto &a : *found)
                if ((family == 6) == a.is_v6())
                    co_return a;
            throw std::runtime_error("the IP information service " + host + " has no IPv" + std::to_string(family) + " address");
        }
    }
    std::vector<asio::ip::address> found;
    try {
        auto resolve = [host] { return systemLookup(host, true); }; // named: see LookupPool::run
        found = co_await LookupPool::shared().run(resolve, deadline);
    } catch (const boost::system::system_error &) {
    }
    for (const auto &address : found)
        if ((family == 6) == address.is_v6())
            co_return address;
    throw std::runtime_error("failed to lookup host " + host + " for IPv" + std::to_string(family));
}

} // namespace

json::object readIpInfoReply(std::string_view body, int family, const std::string &policy, const std::string &provider)
{
    boost::system::error_code jsonError;
    // Parsed with an error code, so bad JSON gives this service-specific message instead of a JSON
    // exception.
    const json::value reply = json::parse(body, jsonError);
    if (jsonError || !reply.is_object())
        throw std::runtime_error("IP information service sent no JSON object");
    const json::object &o = reply.as_object();
    // A reply marked "fail" becomes an error carrying the service's own message.
    if (stringField(o, { "status" }) == "fail")
        throw std::runtime_error("IP information service: " + stringField(o, { "message" }));
    // The address is taken from "ip", or from "query" when that is absent or empty.
    const std::string ip = stringField(o, { "ip", "query" });
    if (!isAddressOf(ip, family))
        throw std::runtime_error("IP information service answered \"" + prefixOf(ip, 64) + "\", not an IPv"
                                 + std::to_string(family) + " address");
    // The result always has ip, policy and provider; the provider is the service host.
    json::object info { { "ip", ip }, { "policy", policy }, { "provider", provider } };
    auto put = [&info, &o](const char *key, std::initializer_list<const char *> from) {
        if (std::string v = stringField(o, from); !v.empty())
            info[key] = v;
    };
    // A field missing under all of its alternative keys is left out of the result.
    put("country", { "country" });
    put("country_code", { "country_code", "countryCode" });
    put("region", { "region", "regionName" });
    put("city", { "city" });
    put("isp", { "isp", "org" });
    return info;
}

std::string ipInfoServiceUrl()
{
    // An unset or empty variable gives the built-in service URL.
    const char *v = std::getenv("PALVEX_IPINFO_URL");
    return v && *v ? std::string(v) : std::string(kDefaultIpInfoUrl);
}

asio::awaitable<IpInfoAnswer> lookupPublicAddress(IpInfoQuery query)
{
    IpInfoAnswer answer;
    auto executor = co_await asio::this_coro::executor;
    const auto parsed = boost::urls::parse_absolute_uri(query.serviceUrl);
    const std::string scheme = parsed ? std::string(parsed->scheme()) : std::string();
    if (!parsed || (scheme != "http" && scheme != "https") || parsed->encoded_host().empty()) {
        answer.error = "invalid IP information service URL";
        co_return answer;
    }
    // Refused before any network work, so a profile with IPv6 off never tries an IPv6 route.
    if (query.family == 6 && !query.options.ipv6) {
        answer.error = "IPv6 is turned off in this profile";
        co_return answer;
    }
    std::string host(parsed->encoded_host().data(), parsed->encoded_host().size());
    if (parsed->host_type() == boost::urls::host_type::ipv6)
        host = parsed->host_ipv6_address().to_string();
    // The scheme's default port applies unless the URL gives one.
    std::uint16_t port = scheme == "https" ? 443 : 80;
    if (parsed->has_port())
        port = std::uint16_t(std::strtoul(std::string(parsed->port()).c_str(), nullptr, 10));
    std::string path(parsed->encoded_path().data(), parsed->encoded_path().size());
    if (path.empty())
        path = "/";
    std::string queryText = parsed->has_query() ? std::string(parsed->encoded_query()) : std::string();
    // For example, "/json?fields=x" becomes "/json?fields=x&lang=en", and "/" becomes "/?lang=en".
    queryText += (queryText.empty() ? "" : "&") + std::string("lang=") + query.lang;
    path += "?" + queryText;

    // One deadline over the lookup, the route and the reply.
    auto stream = std::make_shared<std::unique_ptr<Stream>>();
    // Shared with the timer's handler, which marks fired and closes any stream open at that
    // moment. The lookup cannot be closed, so fired is checked again after each step.
    auto fired = std::make_shared<bool>(false);
    auto timer = std::make_shared<asio::steady_timer>(executor, query.timeout);
    // A cancelled wait (from timer->cancel below) comes with an error and does nothing.
    timer->async_wait([stream, fired](boost::system::error_code ec) {
        if (ec)
            return;
        *fired = true;
        if (*stream)
            (*stream)->close();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        const asio::ip::address address = co_await addressOf(host, query.family, query.options, started + query.timeout);
        // The lookup got its own deadline, but it can still finish after the timer fired, when
        // there was no stream to close.
        if (*fired)
            throw std::runtime_error("ip information request timed out");
        Target target;
        target.host = address.to_string();
        target.port = port;
        target.literal = address;
        ConnectOptions options = query.options;
        // The route gets the time left, at least 1 ms: e.g. a 5 s timeout with a 1.2 s lookup
        // leaves 3800 ms.
        options.timeout = std::max(std::chrono::milliseconds(1),
                                   query.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
        *stream = co_await openRoute(query.hops, target, options);
        // The timer fired while the route was opening; closing now makes the next read or write
        // fail, and that is reported as a timeout.
        if (*fired)
            (*stream)->close();
        if (scheme == "https")
            *stream = co_await makeTlsClientStream(std::move(*stream), host, true);
        http::request<http::empty_body> request { http::verb::get, path, 11 };
        // After the earlier rewrite an IPv6 host is bare, so it is bracketed for Host; the port is
        // added only when the URL had one.
        const bool v6 = host.find(':') != std::string::npos;
        request.set(http::field::host, (v6 ? "[" + host + "]" : host) + (parsed->has_port() ? ":" + std::to_string(port) : std::string()));
        request.set(http::field::user_agent, "palvex");
        request.set(http::field::accept, "application/json");
        request.set(http::field::connection, "close");
        StreamRef ref(stream->get());
        co_await http::async_write(ref, request, use_awaitable);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.header_limit(16 * 1024);
        parser.body_limit(kReplyLimit);
        co_await http::async_read(ref, buffer, parser, use_awaitable);
        const auto &response = parser.get();
        // Any status but 200 is an error, whatever the body says.
        if (response.result_int() != 200)
            throw std::runtime_error("IP information service answered HTTP " + std::to_string(response.result_int()));
        answer.info = readIpInfoReply(response.body(), query.family, query.policy, host);
    } catch (const boost::system::system_error &e) {
        // After the timer fires, whatever error the closed stream raised is reported as a timeout.
        answer.error = *fired ? std::string("ip information request timed out") : std::string(e.what());
    } catch (const std::exception &e) {
        answer.error = *fired ? std::string("ip information request timed out") : std::string(e.what());
    }
    // Cancelling makes the pending wait finish with an error, so its handler leaves the stream
    // alone; the stream is then closed here on every path.
    timer->cancel();
    if (*stream)
        (*stream)->close();
    co_return answer;
}

int runIpInfoCommand(int argc, char **argv)
{
    // The arguments after the program and command names must be exactly these five tokens in this
    // order.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (args.size() != 5 || args[0] != "--direct" || args[1] != "--family" || (args[2] != "4" && args[2] != "6")
        || args[3] != "--lang" || (args[4] != "en" && args[4] != "zh-CN")) {
        std::fputs("usage: palvex ip-info --direct --family 4|6 --lang en|zh-CN\n", stderr);
        // Exit status 2 is for bad usage; 1 is for a failed lookup.
        return 2;
    }
    // A write to a closed socket then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto hooks = refcore::Hooks::fromEnvironment();
    // The hook's delay is in milliseconds.
    if (const int delay = hooks.delayFor("cli-ip-info"); delay > 0)
        ::usleep(useconds_t(delay) * 1000);
    // The fixture's entry under "4" or "6" is printed as JSON; an object holding only a string
    // "error" goes to stderr instead, with exit status 1.
    if (hooks.ipInfoFile) {
        // The test fixture, verbatim, as the running core serves it.
        const auto text = refcore::readWholeFile(*hooks.ipInfoFile);
        boost::system::error_code ec;
        const json::value fixture = text ? json::parse(*text, ec) : json::value();
        const json::value *entry = !ec && fixture.is_object() ? fixture.as_object().if_contains(args[2]) : nullptr;
        if (!entry) {
            std::fputs("no test fixture\n", stderr);
            return 1;
        }
        if (entry->is_object() && entry->as_object().size() == 1 && entry->as_object().contains("error")
            && entry->as_object().at("error").is_string()) {
            std::fputs((std::string(entry->as_object().at("error").as_string()) + "\n").c_str(), stderr);
            return 1;
        }
        std::fputs((json::serialize(*entry) + "\n").c_str(), stdout);
        return 0;
    }
    IpInfoQuery query;
    query.policy = "DIRECT";
    query.family = args[2] == "6" ? 6 : 4;
    query.lang = args[4];
    query.serviceUrl = ipInfoServiceUrl();
    asio::io_context io;
    IpInfoAnswer answer;
    // Kept when the coroutine ends with an exception, since the handler then leaves answer
    // untouched.
    answer.error = "ip information lookup failed";
    asio::co_spawn(io, lookupPublicAddress(query), [&answer](std::exception_ptr e, IpInfoAnswer a) {
        if (!e)
            answer = std::move(a);
    });
    // Returns once the lookup has finished; the query's timeout bounds the network steps.
    io.run();
    if (!answer.info) {
        std::fputs((answer.error + "\n").c_str(), stderr);
        return 1;
    }
    std::fputs((json::serialize(*answer.info) + "\n").c_str(), stdout);
    return 0;
}

} // namespace palvex::dataplane
