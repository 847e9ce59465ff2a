#include "HelperProtocol.h"

#include "HelperInfo.h"

#include <boost/json.hpp>

#include <limits>

namespace json = boost::json;

namespace HelperProtocol {

namespace {

struct MethodName {
    Method method;
    const char *name;
};

constexpr MethodName kMethods[] = {
    { Method::Hello, "hello" },
    { Method::Start, "start" },
    { Method::Stop, "stop" },
    { Method::SetSystemProxy, "setSystemProxy" },
    { Method::RestoreSystemProxy, "restoreSystemProxy" },
    { Method::Status, "status" },
};

json::string toJson(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return json::string(json::string_view(utf8.constData(), size_t(utf8.size())));
}

QString fromJson(const json::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QByteArray toBytes(const json::value &v)
{
    const std::string text = json::serialize(v);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Strict readers: a member that is present must have exactly the expected type.
class Reader {
public:
    explicit Reader(const json::object &object, QString where) : m_object(object), m_where(std::move(where)) { }

    const json::value *find(const char *key) const
    {
        auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &it->value();
    }

    std::optional<QString> string(const char *key, bool required, QString &error) const
    {
        const json::value *v = find(key);
        if (!v) {
            if (required)
                error = m_where + QStringLiteral(".") + QString::fromLatin1(key) + QStringLiteral(" is missing");
            return std::nullopt;
        }
        if (!v->is_string()) {
            error = m_where + QStringLiteral(".") + QString::fromLatin1(key) + QStringLiteral(" is not a string");
            return std::nullopt;
        }
        return fromJson(v->get_string());
    }

    std::optional<qint64> integer(const char *key, qint64 min, qint64 max, QString &error) const
    {
        const json::value *v = find(key);
        const QString name = m_where + QStringLiteral(".") + QString::fromLatin1(key);
        if (!v) {
            error = name + QStringLiteral(" is missing");
            return std::nullopt;
        }
        qint64 n = 0;
        if (v->is_int64())
            n = v->get_int64();
        else if (v->is_uint64() && v->get_uint64() <= std::uint64_t(std::numeric_limits<qint64>::max()))
            n = qint64(v->get_uint64());
        else {
            error = name + QStringLiteral(" is not an integer in range");
            return std::nullopt;
        }
        if (n < min || n > max) {
            error = name + QStringLiteral(" is not an integer in range");
            return std::nullopt;
        }
        return n;
    }

    std::optional<bool> boolean(const char *key, QString &error) const
    {
        const json::value *v = find(key);
        if (!v || !v->is_bool()) {
            error = m_where + QStringLiteral(".") + QString::fromLatin1(key) + (v ? QStringLiteral(" is not a boolean") : QStringLiteral(" is missing"));
            return std::nullopt;
        }
        return v->get_bool();
    }

private:
    const json::object &m_object;
    QString m_where;
};

std::optional<json::object> parseObject(QByteArrayView payload, QString &error)
{
    json::error_code ec;
    json::value v = json::parse(json::string_view(payload.data(), size_t(payload.size())), ec);
    if (ec) {
        error = QStringLiteral("not JSON: ") + QString::fromStdString(ec.message());
        return std::nullopt;
    }
    if (!v.is_object()) {
        error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return std::move(v.get_object());
}

std::optional<std::uint64_t> readId(const json::object &o, QString &error)
{
    auto it = o.find("id");
    if (it == o.end()) {
        error = QStringLiteral("id is missing");
        return std::nullopt;
    }
    if (it->value().is_uint64())
        return it->value().get_uint64();
    if (it->value().is_int64() && it->value().get_int64() >= 0)
        return std::uint64_t(it->value().get_int64());
    error = QStringLiteral("id is not a non-negative integer");
    return std::nullopt;
}

constexpr qint64 kInt32Min = std::numeric_limits<qint32>::min();
constexpr qint64 kInt32Max = std::numeric_limits<qint32>::max();
constexpr qint64 kInt64Min = std::numeric_limits<qint64>::min();
constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();

} // namespace

QString methodName(Method method)
{
    for (const auto &m : kMethods)
        if (m.method == method)
            return QString::fromLatin1(m.name);
    return {};
}

std::optional<Method> methodFromName(QStringView name)
{
    for (const auto &m : kMethods)
        if (name == QLatin1StringView(m.name))
            return m.method;
    return std::nullopt;
}

QByteArray encodeRequest(const Request &request)
{
    json::object args;
    switch (request.method) {
    case Method::Start:
        args["config"] = toJson(request.start.config);
        args["appPID"] = request.start.appPID;
        if (request.start.tokenDir)
            args["tokenDir"] = toJson(*request.start.tokenDir);
        if (request.start.stateHome)
            args["stateHome"] = toJson(*request.start.stateHome);
        break;
    case Method::SetSystemProxy:
        args["enabled"] = request.proxy.enabled;
        args["httpHost"] = toJson(request.proxy.httpHost);
        args["httpPort"] = request.proxy.httpPort;
        args["socksHost"] = toJson(request.proxy.socksHost);
        args["socksPort"] = request.proxy.socksPort;
        if (request.proxy.desktop)
            args["desktop"] = toJson(*request.proxy.desktop);
        break;
    default:
        break;
    }
    json::object o;
    o["id"] = request.id;
    o["method"] = toJson(methodName(request.method));
    o["args"] = std::move(args);
    return toBytes(o);
}

QByteArray encodeReply(Method method, const Reply &reply)
{
    json::object r;
    switch (method) {
    case Method::Hello:
        r["version"] = toJson(reply.version);
        r["uid"] = reply.uid;
        break;
    case Method::Start:
        r["pid"] = reply.pid;
        r["logPath"] = toJson(reply.logPath);
        break;
    case Method::Status:
        r["pid"] = reply.pid;
        break;
    default:
        break;
    }
    if (method != Method::Hello && method != Method::Status) {
        if (reply.error)
            r["error"] = toJson(*reply.error);
        else
            r["error"] = nullptr;
    }
    json::object o;
    o["id"] = reply.id;
    o["reply"] = std::move(r);
    return toBytes(o);
}

std::variant<Request, Malformed> decodeRequest(QByteArrayView payload)
{
    QString error;
    auto object = parseObject(payload, error);
    if (!object)
        return Malformed { error };
    Request request;
    auto id = readId(*object, error);
    if (!id)
        return Malformed { error };
    request.id = *id;
    Reader top(*object, QStringLiteral("request"));
    auto name = top.string("method", true, error);
    if (!name)
        return Malformed { error };
    auto method = methodFromName(*name);
    if (!method)
        return Malformed { QStringLiteral("unknown method ") + *name };
    request.method = *method;

    static const json::object kNoArgs;
    const json::object *args = &kNoArgs;
    if (const json::value *a = top.find("args")) {
        if (!a->is_object())
            return Malformed { QStringLiteral("args is not an object") };
        args = &a->get_object();
    }
    Reader r(*args, QStringLiteral("args"));
    switch (request.method) {
    case Method::Start: {
        auto config = r.string("config", true, error);
        auto appPID = config ? r.integer("appPID", kInt32Min, kInt32Max, error) : std::nullopt;
        if (!config || !appPID)
            return Malformed { error };
        request.start.config = *config;
        request.start.appPID = qint32(*appPID);
        request.start.tokenDir = r.string("tokenDir", false, error);
        if (!error.isEmpty())
            return Malformed { error };
        request.start.stateHome = r.string("stateHome", false, error);
        if (!error.isEmpty())
            return Malformed { error };
        break;
    }
    case Method::SetSystemProxy: {
        auto enabled = r.boolean("enabled", error);
        if (!enabled)
            return Malformed { error };
        auto httpHost = r.string("httpHost", true, error);
        if (!httpHost)
            return Malformed { error };
        auto httpPort = r.integer("httpPort", kInt64Min, kInt64Max, error);
        if (!httpPort)
            return Malformed { error };
        auto socksHost = r.string("socksHost", true, error);
        if (!socksHost)
            return Malformed { error };
        auto socksPort = r.integer("socksPort", kInt64Min, kInt64Max, error);
        if (!socksPort)
            return Malformed { error };
        auto desktop = r.string("desktop", false, error);
        if (!error.isEmpty())
            return Malformed { error };
        request.proxy = ProxyArgs { *enabled, *httpHost, *httpPort, *socksHost, *socksPort, desktop };
        break;
    }
    default:
        break;
    }
    return request;
}

std::variant<Reply, Malformed> decodeReply(Method method, QByteArrayView payload)
{
    QString error;
    auto object = parseObject(payload, error);
    if (!object)
        return Malformed { error };
    Reply reply;
    auto id = readId(*object, error);
    if (!id)
        return Malformed { error };
    reply.id = *id;
    auto it = object->find("reply");
    if (it == object->end() || !it->value().is_object())
        return Malformed { QStringLiteral("reply is not an object") };
    Reader r(it->value().get_object(), QStringLiteral("reply"));
    switch (method) {
    case Method::Hello: {
        auto version = r.string("version", true, error);
        auto uid = version ? r.integer("uid", kInt32Min, kInt32Max, error) : std::nullopt;
        if (!version || !uid)
            return Malformed { error };
        reply.version = *version;
        reply.uid = qint32(*uid);
        break;
    }
    case Method::Start: {
        auto pid = r.integer("pid", kInt32Min, kInt32Max, error);
        auto logPath = pid ? r.string("logPath", true, error) : std::nullopt;
        if (!pid || !logPath)
            return Malformed { error };
        reply.pid = qint32(*pid);
        reply.logPath = *logPath;
        break;
    }
    case Method::Status: {
        auto pid = r.integer("pid", kInt32Min, kInt32Max, error);
        if (!pid)
            return Malformed { error };
        reply.pid = qint32(*pid);
        break;
    }
    default:
        break;
    }
    if (method != Method::Hello && method != Method::Status) {
        if (const json::value *e = r.find("error"); e && !e->is_null()) {
            if (!e->is_string())
                return Malformed { QStringLiteral("reply.error is not a string") };
            reply.error = fromJson(e->get_string());
        }
    }
    return reply;
}

QByteArray frame(const QByteArray &payload)
{
    const quint32 n = quint32(payload.size());
    QByteArray out;
    out.reserve(payload.size() + 4);
    out.append(char((n >> 24) & 0xff));
    out.append(char((n >> 16) & 0xff));
    out.append(char((n >> 8) & 0xff));
    out.append(char(n & 0xff));
    out.append(payload);
    return out;
}

void FrameDecoder::feed(QByteArrayView bytes)
{
    if (failed())
        return;
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QByteArray> FrameDecoder::next()
{
    if (failed() || buffered() < 4)
        return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(m_buffer.constData() + m_offset);
    const quint32 n = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    if (n == 0) {
        m_error = QStringLiteral("empty frame");
        return std::nullopt;
    }
    if (n > quint32(PalvexHelperInfo::maxFramePayload)) {
        m_error = QStringLiteral("frame of ") + QString::number(n) + QStringLiteral(" bytes is too large");
        return std::nullopt;
    }
    if (buffered() < qsizetype(n) + 4)
        return std::nullopt;
    QByteArray payload = m_buffer.mid(m_offset + 4, qsizetype(n));
    m_offset += qsizetype(n) + 4;
    if (m_offset > 64 * 1024 && m_offset * 2 > m_buffer.size()) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    return payload;
}

} // namespace HelperProtocol
