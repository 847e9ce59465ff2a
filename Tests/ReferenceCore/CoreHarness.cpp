#include "CoreHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>

namespace CoreHarness {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Parse failures come back through the error code rather than as an exception, so a non-JSON or
// empty body yields a null value that callers can test with is_object and similar.
boost::json::value HttpReply::json() const
{
    std::error_code ec;
    boost::json::value v = boost::json::parse(body, ec);
    return ec ? boost::json::value() : v;
}

// Lookup is exact, and takeHeaders stores names lower-cased, so "content-type" is found but
// "Content-Type" is not. A missing header gives an empty string, which looks the same as a present
// header with an empty value.
std::string HttpReply::header(const std::string &lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

http::request<http::empty_body> makeRequest(const HttpRequest &r)
{
    // The literal 11 selects HTTP/1.1. Host is always the loopback address, whatever the port.
    http::request<http::empty_body> req { http::string_to_verb(r.method), r.target, 11 };
    req.set(http::field::host, "127.0.0.1");
    if (r.token)
        req.set(http::field::authorization, "Bearer " + *r.token);
    // Extra headers are set after Authorization, and set replaces an earlier field of the same
    // name, so an Authorization entry here overrides the bearer token.
    for (const auto &[k, v] : r.headers)
        req.set(k, v);
    // Only POST and DELETE get an explicit zero Content-Length, so the server sees an explicitly
    // empty body for them. Other methods carry no length field.
    if (r.method == "POST" || r.method == "DELETE")
        req.content_length(0);
    // Keep-alive lets exchange send several requests in turn on one connection.
    req.keep_alive(true);
    return req;
}

template <class Message> void takeHeaders(const Message &m, HttpReply &out)
{
    out.status = int(m.result_int());
    // Repeated header names collapse: each later field overwrites the earlier one, so the map
    // keeps only the last value.
    for (const auto &f : m) {
        std::string name(f.name_string());
        for (char &c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        out.headers[name] = std::string(f.value());
    }
}

// One connection: every request in turn; replies appended to `out`.
asio::awaitable<void> exchange(quint16 port, std::vector<HttpRequest> requests, std::chrono::milliseconds timeout,
                               std::vector<HttpReply> *out)
{
    // The deadline is set once for the whole connection. Connect, every write and every read share
    // this one timeout, and it does not restart per request.
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(timeout);
    boost::system::error_code ec;
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    // One buffer spans all responses, because bytes read past one response may begin the next on a
    // kept-alive connection.
    beast::flat_buffer buffer;
    // Once ec is set, the rest of the loop skips I/O, yet each remaining request still gets a
    // reply carrying the same error message. A finished loop therefore leaves one entry per
    // request.
    for (const HttpRequest &r : requests) {
        HttpReply reply;
        if (!ec) {
            auto req = makeRequest(r);
            co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec) {
            // A fresh parser is used for each response. The 64 MiB body limit makes a larger body
            // end in an error instead of being read.
            http::response_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (!ec) {
                takeHeaders(parser.get(), reply);
                reply.body = parser.get().body();
            }
        }
        if (ec)
            reply.error = ec.message();
        out->push_back(std::move(reply));
    }
}

asio::awaitable<void> streamRead(quint16 port, HttpRequest request, std::chrono::milliseconds duration,
                                 std::function<bool(const std::string &)> done, HttpReply *out)
{
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // Here the expiry bounds the total reading time. When duration elapses the pending read fails,
    // and the partial body and the error are returned.
    stream.expires_after(duration);
    boost::system::error_code ec;
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
        auto req = makeRequest(request);
        co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // There is no body limit, since a stream may be open-ended; only the deadline or done stops
    // it.
    parser.body_limit(boost::none);
    if (!ec)
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        out->error = ec.message();
        co_return;
    }
    takeHeaders(parser.get(), *out);
    // Each read_some parses whatever arrived and appends de-chunked body bytes. body() is the
    // whole body so far, so done sees the accumulated text, not the last piece.
    while (!parser.is_done()) {
        co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        // The body is copied before the error check, so a timeout still reports what had arrived.
        out->body = parser.get().body();
        if (ec) {
            out->error = ec.message();
            break;
        }
        if (done && done(out->body))
            break;
    }
    // Copied again so that a reply whose parser finished without any loop iteration, or on the
    // last read, holds its complete body.
    out->body = parser.get().body();
}

} // namespace

HttpReply call(quint16 port, const HttpRequest &request, std::chrono::milliseconds timeout)
{
    asio::io_context io;
    std::vector<HttpReply> replies;
    // The request vector has one element, so at most one reply is appended.
    asio::co_spawn(io, exchange(port, { request }, timeout, &replies), asio::detached);
    // run returns once the coroutine completes, since it is the only work on this context.
    io.run();
    // Empty only if the coroutine ended without appending; callers then still get status 0 and an
    // error string.
    if (replies.empty()) {
        HttpReply none;
        none.error = "no reply";
        return none;
    }
    return replies.front();
}

std::vector<HttpReply> callConcurrently(quint16 port, const std::vector<HttpRequest> &requests, int connections)
{
    asio::io_context io;
    // Each connection writes into its own reply vector, so coroutines on the single run thread
    // never append to a shared list; they interleave only at their awaits.
    std::vector<std::vector<HttpReply>> perConnection(static_cast<std::size_t>(connections));
    for (auto &out : perConnection)
        asio::co_spawn(io, exchange(port, requests, kCallTimeout, &out), asio::detached);
    io.run();
    std::vector<HttpReply> all;
    // Concatenated in connection order: for 2 connections and requests A, B the result is A1, B1,
    // A2, B2, whatever order they actually completed in.
    for (auto &list : perConnection)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

HttpReply readStream(quint16 port, const HttpRequest &request, std::chrono::milliseconds duration,
                     const std::function<bool(const std::string &)> &done)
{
    asio::io_context io;
    HttpReply reply;
    // The reply lives in this frame and the coroutine writes into it. run returns only after the
    // coroutine ends, so the pointer stays valid throughout.
    asio::co_spawn(io, streamRead(port, request, duration, done, &reply), asio::detached);
    io.run();
    return reply;
}

// ---- Core ----

Core::Core()
    : m_home(std::make_unique<TestSupport::TempHome>())
    , m_api(TestSupport::freeLoopbackPort())
    , m_http(TestSupport::freeLoopbackPort())
    , m_socks(TestSupport::freeLoopbackPort())
    , m_env(QProcessEnvironment::systemEnvironment())
{
    // Redraws until the three ports differ, so no two listeners in a profile collide.
    while (m_http == m_api)
        m_http = TestSupport::freeLoopbackPort();
    while (m_socks == m_api || m_socks == m_http)
        m_socks = TestSupport::freeLoopbackPort();
    // Pointing HOME and the XDG directories at the temporary home keeps this core's token, logs
    // and state apart from other runs. tokenPath and logDir are built on the same directories.
    m_env.insert(QStringLiteral("HOME"), m_home->path());
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->dataHome());
    m_env.insert(QStringLiteral("XDG_STATE_HOME"), m_home->stateHome());
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home->cacheHome());
    // Removed from the inherited environment, so the child sees it only if a test adds it back
    // with setEnv.
    m_env.remove(QStringLiteral("PALVEX_API_TOKEN_DIR"));
    m_process.setProgram(TestSupport::referenceCorePath());
}

Core::~Core()
{
    // SIGKILL rather than a graceful stop, then a bounded wait, so a hung core cannot hold up
    // teardown by more than five seconds.
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
}

QString Core::writeProfile(const QByteArray &text, const QString &name)
{
    QByteArray t = text;
    t.replace("@API@", QByteArray::number(m_api));
    t.replace("@HTTP@", QByteArray::number(m_http));
    t.replace("@SOCKS@", QByteArray::number(m_socks));
    const QString path = m_home->path() + QStringLiteral("/profiles/") + name;
    TestSupport::writeFile(path, t);
    // Only the first profile written becomes the default for launch; later ones are written and
    // returned but not selected.
    if (m_profilePath.isEmpty())
        m_profilePath = path;
    return path;
}

QString Core::tokenPath() const
{
    // The file name carries the API port, so cores with different API ports would get different
    // token paths.
    return m_home->dataHome() + QStringLiteral("/Palvex/api-token-") + QString::number(m_api);
}

QString Core::logDir() const
{
    return m_home->stateHome() + QStringLiteral("/Palvex/logs");
}

void Core::launch(const QStringList &arguments)
{
    m_out.clear();
    m_err.clear();
    m_process.setProcessEnvironment(m_env);
    // Empty arguments mean "run" with the first written profile. If none was written, that path is
    // an empty string.
    QStringList all = arguments.isEmpty() ? QStringList { QStringLiteral("run"), m_profilePath } : arguments;
    // With a launcher, its first element becomes the program. For example, {"prlimit",
    // "--nofile=64"} runs prlimit with --nofile=64, the core path, run and the profile. processId
    // is the launcher's pid, which matches the core only when the launcher execs it.
    if (!m_launcher.isEmpty()) {
        all = m_launcher.mid(1) + QStringList { TestSupport::referenceCorePath() } + all;
        m_process.setProgram(m_launcher.front());
    }
    m_process.setArguments(all);
    m_process.start();
    // A failed start is not reported here; callers see it through the process state, waitExit, or
    // start returning false.
    m_process.waitForStarted(5000);
}

bool Core::start(const QStringList &arguments)
{
    launch(arguments);
    QElapsedTimer timer;
    timer.start();
    // Polls for up to 15 seconds. A child that exits returns false at once, so a start-up failure
    // does not wait out the full time.
    while (timer.elapsed() < 15000) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        // The token file appearing is the first sign the core is up. The status call then checks
        // that the API answers from this very process.
        if (QFile::exists(tokenPath())) {
            const HttpReply r = call("GET", "/v1/status");
            const auto v = r.json();
            // The pid comparison rejects any other process that might answer on this port.
            if (r.status == 200 && v.is_object() && v.as_object().contains("pid")
                && v.as_object().at("pid").is_int64() && v.as_object().at("pid").get_int64() == m_process.processId())
                return true;
        }
        // Acts as a 20 ms pause that also lets QProcess take in pending output while waiting.
        m_process.waitForReadyRead(20);
    }
    return false;
}

bool Core::waitExit(int ms)
{
    // Returns true at once if the process has already exited, since waitForFinished returns false
    // for a process that is not running.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms);
}

void Core::signal(int sig)
{
    ::kill(pid_t(m_process.processId()), sig);
}

void Core::drainPipes()
{
    // QProcess reads the pipes from the event loop; a test that has run none since the core
    // wrote (a condition met at its first check) would read stale output. Whatever the core has
    // written so far is read here without waiting.
    while (m_process.state() != QProcess::NotRunning && m_process.waitForReadyRead(0)) {
    }
}

QByteArray Core::stdoutText()
{
    drainPipes();
    // Appends to the saved text, because readAll empties QProcess's buffer. The full output since
    // launch is therefore returned on every call.
    m_out += m_process.readAllStandardOutput();
    return m_out;
}

QByteArray Core::stderrText()
{
    drainPipes();
    m_err += m_process.readAllStandardError();
    return m_err;
}

std::string Core::token() const
{
    QFile f(tokenPath());
    // A missing token file gives an empty token, which callWithToken still sends as an empty
    // bearer value.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

HttpReply Core::call(const std::string &method, const std::string &target)
{
    // The token is read afresh on each call, so a rewritten token file is picked up.
    return callWithToken(method, target, token());
}

HttpReply Core::callWithToken(const std::string &method, const std::string &target, std::optional<std::string> token)
{
    HttpRequest r;
    r.method = method;
    r.target = target;
    r.token = std::move(token);
    return CoreHarness::call(m_api, r);
}

std::string selectedOf(Core &core, const std::string &group)
{
    // as_array, as_object, at and as_string throw unless the reply is an array of objects with
    // string group and selected fields. Only a missing group among well-formed entries gives
    // "<missing>".
    const auto v = core.call("GET", "/v1/policies").json();
    for (const auto &g : v.as_array())
        if (g.as_object().at("group").as_string() == group)
            return std::string(g.as_object().at("selected").as_string());
    return "<missing>";
}

QByteArray standardProfile()
{
    return QByteArrayLiteral("# test profile\n"
                             "[General]\n"
                             "http-listen = 127.0.0.1:@HTTP@\n"
                             "socks5-listen = 127.0.0.1:@SOCKS@\n"
                             "api-listen = 127.0.0.1:@API@\n"
                             "loglevel = info\n"
                             "geoip-db = builtin:cn\n"
                             "\n"
                             "[Proxy]\n"
                             "HK = socks5, 127.0.0.1, 1080\n"
                             "JP 01 = http, 127.0.0.1, 3128\n"
                             "\n"
                             "[Subscription]\n"
                             "A/B C = policy-path=\"file:///nonexistent/sub.txt\", update-interval=86400\n"
                             "\n"
                             "[Proxy Group]\n"
                             "Proxy = select, DIRECT, HK, JP 01\n"
                             "Proxy / HK = select, HK, DIRECT, @A%2FB%20C/HK%2001\n"
                             "香港 = select, JP 01, HK\n"
                             "Auto = url-test, HK, JP 01, url=http://127.0.0.1:9/generate_204, interval=300, tolerance=50\n"
                             "Chain = relay, HK, JP 01\n"
                             "Empty = select\n"
                             "\n"
                             "[Rule]\n"
                             "DOMAIN-SUFFIX,local,DIRECT\n"
                             "domain-keyword,ads,REJECT,no-resolve\n"
                             "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
                             "DOMAIN,Example.com,Proxy / HK\n"
                             "GEOIP,CN,DIRECT\n"
                             "FINAL,Proxy\n");
}

bool raiseOwnDescriptors(unsigned long wanted)
{
    rlimit own {};
    if (::getrlimit(RLIMIT_NOFILE, &own) != 0)
        return false;
    if (own.rlim_cur >= wanted)
        return true;
    rlimit raised = own;
    // Soft and hard limits both become the larger of the current hard limit and wanted: soft 1024,
    // hard 4096 and wanted 2048 give 4096 for both. Raising the hard limit above its current value
    // needs privilege; without it setrlimit fails and false is returned.
    raised.rlim_cur = raised.rlim_max = std::max<rlim_t>(own.rlim_max, wanted);
    return ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
}

int descriptorsOf(qint64 pid)
{
    // Counts the entries of /proc/<pid>/fd, so this works on Linux only. A directory that cannot
    // be read counts as zero.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

} // namespace CoreHarness
