// The daemon's wire protocol: a 4-byte big-endian length, then one JSON object.
// Request {"id","method","args"}, reply {"id","reply"}. Every member has one type; anything else
// makes the frame malformed, and the daemon closes a connection that sends one.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace HelperProtocol {

enum class Method { Hello, Start, Stop, SetSystemProxy, RestoreSystemProxy, Status };

QString methodName(Method method);
std::optional<Method> methodFromName(QStringView name);

struct StartArgs {
    QString config; // absolute path of the profile
    qint32 appPID = 0; // process whose exit stops the core; 0: none
    std::optional<QString> tokenDir; // the client's PALVEX_API_TOKEN_DIR for the root core
    std::optional<QString> stateHome; // the client's XDG_STATE_HOME for the root core
    bool operator==(const StartArgs &) const = default;
};

struct ProxyArgs {
    bool enabled = false;
    QString httpHost; // an absent endpoint is an empty host and port 0
    qint64 httpPort = 0;
    QString socksHost;
    qint64 socksPort = 0;
    // The client session's XDG_CURRENT_DESKTOP: which desktop's proxy store to use. Absent from
    // older clients, who get the GNOME settings.
    std::optional<QString> desktop {};
    bool operator==(const ProxyArgs &) const = default;
};

struct Request {
    std::uint64_t id = 0;
    Method method = Method::Hello;
    StartArgs start {}; // Method::Start only
    ProxyArgs proxy {}; // Method::SetSystemProxy only
    bool operator==(const Request &) const = default;
};

// The members a reply carries depend on the method: hello (version, uid), start (pid, logPath,
// error), status (pid), the others (error). An absent or null error is success.
struct Reply {
    std::uint64_t id = 0;
    QString version;
    qint32 uid = 0;
    qint32 pid = 0;
    QString logPath;
    std::optional<QString> error;
    bool operator==(const Reply &) const = default;
};

// A malformed frame, with the reason for the log.
struct Malformed {
    QString reason;
};

QByteArray encodeRequest(const Request &request); // the JSON object, without the length
QByteArray encodeReply(Method method, const Reply &reply);
std::variant<Request, Malformed> decodeRequest(QByteArrayView payload);
std::variant<Reply, Malformed> decodeReply(Method method, QByteArrayView payload);

// Prefixes the payload with its 4-byte big-endian length.
QByteArray frame(const QByteArray &payload);

// Splits a byte stream into frame payloads. Once it fails it stays failed.
class FrameDecoder {
public:
    void feed(QByteArrayView bytes);
    // The next whole payload, or none while more bytes are needed (or after a failure).
    std::optional<QByteArray> next();
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    qsizetype buffered() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    QString m_error;
};

} // namespace HelperProtocol
