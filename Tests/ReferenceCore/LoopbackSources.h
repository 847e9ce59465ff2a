// Download sources for the reference core's tests: an HTTP or HTTPS server on a loopback port
// with a table of routes, and a counting HTTP proxy (CONNECT and absolute-form requests). Each runs
// its own thread and stops with its object.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace LoopbackSources {

struct Route {
    Route() = default;
    Route(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}, bool hang = false,
          bool endless = false)
        : status(status), body(std::move(body)), headers(std::move(headers)), hang(hang), endless(endless)
    {
    }
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool hang = false; // sends its head, then nothing until the server stops
    bool endless = false; // sends bytes without end
    int delayMs = 0; // waits this long before answering
};

// The fixture certificate for 127.0.0.1 and localhost, to trust through SSL_CERT_FILE.
std::string certificatePath();

class Server {
public:
    explicit Server(bool tls = false);
    ~Server();

    std::uint16_t port() const;
    // "http://127.0.0.1:<port><path>" or https.
    std::string url(const std::string &path) const;
    void setRoute(const std::string &path, Route route);
    int hits(const std::string &path) const;
    int mostAtOnce(const std::string &path) const; // the most requests for it in progress together
    std::string lastUserAgent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

class Proxy {
public:
    Proxy();
    ~Proxy();
    std::uint16_t port() const;
    int requests() const; // CONNECT and forwarded requests
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace LoopbackSources
