// Runs the real reference core in a temporary home and talks to it over loopback HTTP.
#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CoreHarness {

struct HttpRequest {
    std::string method = "GET";
    std::string target; // raw, escapes as they go on the wire
    std::optional<std::string> token; // Authorization: Bearer <token>
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpReply {
    int status = 0; // 0: no reply (transport error)
    std::string error;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    boost::json::value json() const; // null when the body is not JSON
    std::string header(const std::string &lowerName) const;
};

constexpr auto kCallTimeout = std::chrono::seconds(10);

HttpReply call(quint16 port, const HttpRequest &request, std::chrono::milliseconds timeout = kCallTimeout);

// `connections` connections at once, each sending every request of `requests` in turn on one
// kept-alive connection. Returns every reply, connection by connection.
std::vector<HttpReply> callConcurrently(quint16 port, const std::vector<HttpRequest> &requests, int connections);

// Opens a streaming reply and reads its (de-chunked) body until `done` says so or `duration`
// passes. The reply's status and headers are in the result; the body holds what arrived.
HttpReply readStream(quint16 port, const HttpRequest &request, std::chrono::milliseconds duration,
                     const std::function<bool(const std::string &body)> &done);

// A core process on free loopback ports, in its own temporary home.
class Core {
public:
    Core();
    ~Core();

    TestSupport::TempHome &home() { return *m_home; }
    quint16 apiPort() const { return m_api; }
    quint16 httpPort() const { return m_http; }
    quint16 socksPort() const { return m_socks; }

    // Writes a profile; @API@, @HTTP@ and @SOCKS@ become the listener ports. Returns its path.
    QString writeProfile(const QByteArray &text, const QString &name = QStringLiteral("Work.conf"));
    QString profilePath() const { return m_profilePath; }
    QString tokenPath() const;
    QString logDir() const;

    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }
    // Runs the core through a launcher that execs it (same pid), e.g. {"prlimit", "--nofile=…"}.
    void setLauncher(const QStringList &launcher) { m_launcher = launcher; }

    // Starts `palvex run <profile>` and waits until /v1/status answers with the child's pid.
    bool start(const QStringList &arguments = {});
    // Starts without waiting (for start-up failures).
    void launch(const QStringList &arguments);
    bool waitExit(int ms);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    qint64 pid() const { return m_process.processId(); }
    void signal(int sig);

    QByteArray stdoutText();
    QByteArray stderrText();

    std::string token() const;
    HttpReply call(const std::string &method, const std::string &target);
    HttpReply callWithToken(const std::string &method, const std::string &target, std::optional<std::string> token);

private:
    void drainPipes();

    std::unique_ptr<TestSupport::TempHome> m_home;
    quint16 m_api, m_http, m_socks;
    QString m_profilePath;
    QProcess m_process;
    QProcessEnvironment m_env;
    QStringList m_launcher;
    QByteArray m_out, m_err;
};

// The option a group of GET /v1/policies reports as selected; "<missing>" without that group.
std::string selectedOf(Core &core, const std::string &group);

// The smallest profile with all three listeners, one proxy, a few groups and rules.
QByteArray standardProfile();

// Raises this process's descriptor limit to at least `wanted`; false when the kernel refuses.
bool raiseOwnDescriptors(unsigned long wanted);

// How many descriptors the process holds open.
int descriptorsOf(qint64 pid);

} // namespace CoreHarness
