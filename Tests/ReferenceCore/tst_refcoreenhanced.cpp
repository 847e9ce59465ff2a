// Enhanced mode end to end, as root, inside network and mount namespaces of this test's own (the
// host's routes, rules and resolv.conf are never touched): a veth pair leads to a second
// namespace whose origin HTTP, DNS and UDP echo servers run in a child of this process. Programs
// that know nothing of a proxy (curl, a plain UDP socket) reach the origin through the core.
#include "CoreHarness.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
namespace json = boost::json;

namespace {

constexpr const char *kOrigin = "10.200.0.2";
constexpr const char *kOrigin6 = "fd00:200::2";
constexpr std::size_t kBlobSize = 1 << 20;

char blobByte(std::size_t i)
{
    return char((i * 7 + i / 251) % 256);
}

bool bringUp(const char *name)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// ---- The origin, in the second namespace (a forked child, plain POSIX) ----

void serveHttp(int listener, std::string logPath)
{
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, std::size_t(n));
        }
        std::string body = "not found\n";
        std::string status = "404 Not Found";
        const bool slowSink = request.rfind("POST /slow-sink ", 0) == 0;
        if (request.rfind("POST /sink ", 0) == 0 || slowSink) {
            // An upload of the blob's bytes: the answer says whether they arrived intact. The
            // slow sink first lets the upload pile up in front of it.
            if (slowSink)
                ::usleep(700 * 1000);
            const auto headerEnd = request.find("\r\n\r\n") + 4;
            const auto lengthAt = request.find("Content-Length: ");
            const std::size_t length = lengthAt < headerEnd ? std::stoul(request.substr(lengthAt + 16)) : 0;
            while (request.size() - headerEnd < length) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, std::size_t(n));
            }
            std::size_t intact = 0;
            while (headerEnd + intact < request.size() && request[headerEnd + intact] == blobByte(intact))
                ++intact;
            body = "received " + std::to_string(request.size() - headerEnd) + ", intact " + std::to_string(intact) + "\n";
            status = "200 OK";
        } else if (request.rfind("GET /blob ", 0) == 0) {
            body.resize(kBlobSize);
            for (std::size_t i = 0; i < kBlobSize; ++i)
                body[i] = blobByte(i);
            status = "200 OK";
        }
        const std::string response = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size())
                                     + "\r\nConnection: close\r\n\r\n" + body;
        std::size_t sent = 0;
        while (sent < response.size()) {
            const ssize_t n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        ::shutdown(client, SHUT_WR);
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(client);
        // What the origin saw of each exchange: the counters of the core must match it.
        const std::string line = std::to_string(request.size()) + " " + std::to_string(sent) + "\n";
        const int log = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        (void)!::write(log, line.data(), line.size());
        ::close(log);
    }
}

// origin.test has the origin's address; loop.test the first address the core's own DNS gives
// out (a resolver that was captured too would answer so); other names do not exist.
void serveDns(int fd)
{
    unsigned char query[512];
    for (;;) {
        sockaddr_storage from {};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (n < 12)
            continue;
        std::size_t at = 12;
        std::string name;
        while (at < std::size_t(n) && query[at] != 0) {
            if (!name.empty())
                name += '.';
            name.append(reinterpret_cast<const char *>(query + at + 1), query[at]);
            at += query[at] + 1;
        }
        at += 5;
        if (at > std::size_t(n))
            continue;
        const int type = query[at - 4] << 8 | query[at - 3];
        std::string reply(reinterpret_cast<const char *>(query), at);
        reply[2] = char(0x81);
        const bool known = name == "origin.test" || name == "loop.test";
        reply[3] = char(known ? 0x80 : 0x83);
        reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
        if (known && type == 1) {
            reply[7] = 1;
            unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 1, 44, 0, 4, 10, 200, 0, 2};
            if (name == "loop.test") {
                record[12] = 198, record[13] = 18, record[14] = 0, record[15] = 2;
            }
            reply.append(reinterpret_cast<const char *>(record), sizeof record);
        }
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), fromSize);
    }
}

void serveEcho(int fd)
{
    char buffer[65536];
    for (;;) {
        sockaddr_storage from {};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (n >= 0)
            ::sendto(fd, buffer, std::size_t(n), 0, reinterpret_cast<sockaddr *>(&from), fromSize);
    }
}

// Holds every connection it accepts open and silent until its client closes it.
void holdConnections(int listener)
{
    rlimit raised {8192, 8192};
    ::setrlimit(RLIMIT_NOFILE, &raised);
    std::vector<pollfd> fds {{listener, POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) <= 0)
            continue;
        for (std::size_t i = fds.size(); i-- > 1;)
            if (fds[i].revents && ::recv(fds[i].fd, buffer, sizeof buffer, 0) <= 0) {
                ::close(fds[i].fd);
                fds[i] = fds.back();
                fds.pop_back();
            }
        if (fds[0].revents & POLLIN)
            if (const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
                fds.push_back({client, POLLIN, 0});
    }
}

int boundSocket(int type, std::uint16_t port, int family = AF_INET)
{
    sockaddr_storage address {};
    socklen_t size = sizeof(sockaddr_in);
    if (family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, kOrigin, &a->sin_addr);
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, kOrigin6, &a->sin6_addr);
        size = sizeof(sockaddr_in6);
    }
    for (int attempt = 0; attempt < 400; ++attempt) { // until the test gave the veth its address
        const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0)
            return fd;
        ::close(fd);
        ::usleep(25000);
    }
    return -1;
}

[[noreturn]] void runOrigin(int readyPipe, std::string logPath)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const bool isolated = ::unshare(CLONE_NEWNET) == 0 && bringUp("lo");
    const char answer = isolated ? '1' : '0';
    (void)!::write(readyPipe, &answer, 1);
    ::close(readyPipe);
    if (!isolated)
        ::_exit(1);
    const int http = boundSocket(SOCK_STREAM, 80);
    const int dns = boundSocket(SOCK_DGRAM, 53);
    const int echo = boundSocket(SOCK_DGRAM, 7);
    const int hold = boundSocket(SOCK_STREAM, 9);
    if (http < 0 || dns < 0 || echo < 0 || hold < 0 || ::listen(http, 64) != 0 || ::listen(hold, 1024) != 0)
        ::_exit(2);
    std::thread(holdConnections, hold).detach();
    std::thread(serveDns, dns).detach();
    std::thread(serveEcho, echo).detach();
    // The same HTTP server on IPv6, where the test could give the veth an IPv6 address.
    std::thread([logPath] {
        const int http6 = boundSocket(SOCK_STREAM, 80, AF_INET6);
        if (http6 >= 0 && ::listen(http6, 64) == 0)
            serveHttp(http6, logPath);
    }).detach();
    serveHttp(http, logPath);
    ::_exit(0);
}

// ---- This process's namespaces, made before main (one thread only, as unshare needs) ----

struct Namespaces {
    std::string skip; // why the tests cannot run here
    std::string dir;
    pid_t origin = -1;
    bool ipv6 = false; // the veth has IPv6 addresses too
    bool sysfs = false; // /sys shows this namespace's devices

    Namespaces()
    {
        if (::geteuid() != 0) {
            skip = "enhanced mode needs root";
            return;
        }
        char templ[] = "/tmp/palvex-enhanced-XXXXXX";
        if (!::mkdtemp(templ)) {
            skip = "no temporary directory";
            return;
        }
        dir = templ;
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            skip = std::string("unshare refused: ") + std::strerror(errno);
            return;
        }
        // Our mounts stay in this namespace; resolv.conf names the origin's DNS server.
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const std::string resolv = dir + "/resolv.conf";
        const std::string text = "nameserver 10.200.0.2\noptions timeout:2 attempts:2\n";
        const int fd = ::open(resolv.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
        if (!bringUp("lo") || ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            skip = "cannot set up the namespace";
            return;
        }
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        origin = ::fork();
        if (origin == 0) {
            ::close(pipe[0]);
            runOrigin(pipe[1], dir + "/origin.log");
        }
        ::close(pipe[1]);
        char ready = 0;
        if (::read(pipe[0], &ready, 1) != 1 || ready != '1') {
            skip = "the origin's namespace was refused";
            ::close(pipe[0]);
            return;
        }
        ::close(pipe[0]);
        const std::string pid = std::to_string(origin);
        const std::string commands[] = {
            "ip link add v0 type veth peer name v1 netns " + pid,
            "ip addr add 10.200.0.1/24 dev v0",
            "ip link set v0 up",
            "nsenter -t " + pid + " -n ip addr add 10.200.0.2/24 dev v1",
            "nsenter -t " + pid + " -n ip link set v1 up",
        };
        for (const auto &command : commands)
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
                skip = "`" + command + "` failed";
                return;
            }
        ipv6 = std::system(("ip -6 addr add fd00:200::1/64 dev v0 nodad >/dev/null 2>&1 && nsenter -t " + pid
                            + " -n ip -6 addr add fd00:200::2/64 dev v1 nodad >/dev/null 2>&1")
                               .c_str())
               == 0;
        // sysfs as this namespace sees it: the device's flags are read there.
        sysfs = ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0;
    }
    ~Namespaces()
    {
        if (origin > 0) {
            ::kill(origin, SIGKILL);
            ::waitpid(origin, nullptr, 0);
        }
        if (!dir.empty())
            std::system(("rm -rf " + dir).c_str());
    }
};

Namespaces g_namespaces;

QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

// Rules and routes of both families, link-local lines aside (the kernel adds those to the veth
// in its own time).
QString routingSnapshot()
{
    QString out;
    for (const QStringList &args : {QStringList {u"-4"_s, u"rule"_s}, QStringList {u"-6"_s, u"rule"_s},
                                    QStringList {u"-4"_s, u"route"_s, u"show"_s, u"table"_s, u"all"_s},
                                    QStringList {u"-6"_s, u"route"_s, u"show"_s, u"table"_s, u"all"_s}, QStringList {u"link"_s}})
        for (const QString &line : run(u"ip"_s, args).split(u'\n'))
            if (!line.contains(u"fe80"_s) && !line.contains(u"ff00::/8 dev v0"_s))
                out += line + u'\n';
    return out;
}

int countOf(const QString &text, const QString &needle)
{
    return int(text.count(needle));
}

// Posts `size` bytes of the blob's pattern with curl to `url` (an origin sink) and checks the
// origin's answer: every byte arrived, in order.
bool uploadArrivesIntact(CoreHarness::Core &core, std::size_t size, const QString &url)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"upload"_s));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray upload(qsizetype(size), '\0');
    for (qsizetype i = 0; i < upload.size(); ++i)
        upload[i] = blobByte(std::size_t(i));
    file.write(upload);
    file.close();
    int exitCode = -1;
    const QString output = run(u"curl"_s, {u"-sS"_s, u"-m"_s, u"30"_s, u"--noproxy"_s, u"*"_s, u"-H"_s, u"Expect:"_s,
                                            u"--data-binary"_s, u"@"_s + file.fileName(), url},
                               &exitCode);
    const QString expected = u"received %1, intact %1"_s.arg(size);
    if (exitCode == 0 && output.trimmed() == expected)
        return true;
    qWarning("upload to %s: %s (expected %s)\n%s", qPrintable(url), qPrintable(output), qPrintable(expected),
             core.stderrText().constData());
    return false;
}

QByteArray enhancedProfile(const QByteArray &rules)
{
    return "[General]\napi-listen = 127.0.0.1:@API@\nenhanced-mode = true\nloglevel = debug\n[Rule]\n" + rules + "FINAL,DIRECT\n";
}

bool waitCapturing(CoreHarness::Core &core)
{
    for (int i = 0; i < 100; ++i) {
        const auto status = core.call("GET", "/v1/status").json();
        if (status.is_object() && status.as_object().at("enhanced_mode").as_bool())
            return true;
        QTest::qWait(50);
    }
    return false;
}

QStringList originLog()
{
    QFile file(QString::fromStdString(g_namespaces.dir + "/origin.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

json::object connectionTo(CoreHarness::Core &core, const std::string &target, const std::string &network)
{
    for (int i = 0; i < 100; ++i) {
        const auto list = core.call("GET", "/v1/connections").json();
        if (list.is_array())
            for (const auto &value : list.as_array()) {
                const auto &o = value.as_object();
                if (o.at("target").as_string() == target && o.at("network").as_string() == network)
                    return o;
            }
        QTest::qWait(50);
    }
    return {};
}

// The record is listed from the connection's start; its counters are final once it has closed,
// which may be a moment after the client has its last byte.
json::object closedConnectionTo(CoreHarness::Core &core, const std::string &target, const std::string &network)
{
    const auto open = [&] {
        const auto active = core.call("GET", "/v1/connections/active").json();
        if (!active.is_array())
            return true;
        for (const auto &value : active.as_array()) {
            const auto &o = value.as_object();
            if (o.at("target").as_string() == target && o.at("network").as_string() == network)
                return true;
        }
        return false;
    };
    for (int i = 0; i < 200 && open(); ++i)
        QTest::qWait(50);
    return open() ? json::object {} : connectionTo(core, target, network);
}

std::uint64_t number(const json::object &o, const char *key)
{
    return o.at(key).to_number<std::uint64_t>();
}

} // namespace

class RefcoreEnhanced : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_namespaces.skip.empty())
            QSKIP(g_namespaces.skip.c_str());
        if (QStandardPaths::findExecutable(u"curl"_s).isEmpty())
            QSKIP("curl is not installed");
    }

    // curl, with no proxy settings, reaches the origin by name through the device: the core's
    // DNS gave it a fake address, the rule for the name matched, the counters match the origin's.
    void curlReachesTheOriginThroughTheCore()
    {
        CoreHarness::Core core;
        core.writeProfile(enhancedProfile("DOMAIN,origin.test,DIRECT\n"));
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));
        const QStringList before = originLog();

        QTemporaryDir dir;
        const QString file = dir.filePath(u"blob"_s);
        int exitCode = -1;
        const QString output = run(u"curl"_s, {u"-sS"_s, u"-m"_s, u"20"_s, u"--noproxy"_s, u"*"_s, u"-o"_s, file,
                                               u"http://origin.test/blob"_s}, &exitCode);
        QVERIFY2(exitCode == 0, qPrintable(output + QString::fromUtf8(core.stderrText())));
        QFile got(file);
        QVERIFY(got.open(QIODevice::ReadOnly));
        const QByteArray body = got.readAll();
        QCOMPARE(body.size(), qsizetype(kBlobSize));
        for (std::size_t i = 0; i < kBlobSize; i += 4093)
            QCOMPARE(body.at(qsizetype(i)), blobByte(i));

        const auto connection = closedConnectionTo(core, "origin.test:80", "tcp");
        QVERIFY2(!connection.empty(), "no closed connection to origin.test:80");
        QCOMPARE(connection.at("rule").as_string(), "DOMAIN,origin.test");
        QCOMPARE(connection.at("outbound").as_string(), "DIRECT");
        QCOMPARE(connection.at("process").as_string(), "curl");
        QVERIFY(connection.at("src").as_string().starts_with("198.18.0.1:"));
        QTRY_COMPARE(originLog().size(), before.size() + 1);
        const QStringList seen = originLog().last().split(u' ');
        QCOMPARE(number(connection, "up"), seen.at(0).toULongLong());
        QCOMPARE(number(connection, "down"), seen.at(1).toULongLong());

        // The DNS cache shows the device's answer and the real one the connection used.
        const auto dns = core.call("GET", "/v1/dns").json().as_object().at("entries").as_array();
        QString fake, real;
        for (const auto &value : dns) {
            const auto &e = value.as_object();
            if (e.at("name").as_string() != "origin.test")
                continue;
            const QString answer = QString::fromUtf8(e.at("answers").as_array().at(0).as_string().c_str());
            if (e.at("type").as_string() == "FAKE-IP")
                fake = answer;
            else if (e.at("type").as_string() == "A")
                real = answer;
        }
        QVERIFY2(fake.startsWith(u"198.1"_s), qPrintable(fake));
        QCOMPARE(real, u"10.200.0.2"_s);
        QTRY_VERIFY(core.stdoutText().contains("origin.test:80 -> DIRECT [DOMAIN,origin.test] via DIRECT"));

        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
        QCOMPARE(core.exitCode(), 0);
    }

    // Downloads and uploads through the device, both families, with the device's offloads
    // (large segments, partial checksums) and without them (plain packets, as when the kernel
    // refuses the offloads): every byte arrives, in order.
    void transfersBothWays_data()
    {
        QTest::addColumn<bool>("offload");
        QTest::addColumn<bool>("v6");
        QTest::newRow("IPv4, offloads") << true << false;
        QTest::newRow("IPv4, plain packets") << false << false;
        QTest::newRow("IPv6, offloads") << true << true;
        QTest::newRow("IPv6, plain packets") << false << true;
    }
    void transfersBothWays()
    {
        QFETCH(bool, offload);
        QFETCH(bool, v6);
        if (v6 && !g_namespaces.ipv6)
            QSKIP("no IPv6 on the veth");
        CoreHarness::Core core;
        if (!offload)
            core.setEnv(u"PALVEX_TUN_OFFLOAD"_s, u"0"_s);
        core.writeProfile(enhancedProfile(""));
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));
        if (v6 && core.stdoutText().contains("only IPv4 is captured"))
            QSKIP("the core has no IPv6 on the device");
        QFile flags(u"/sys/class/net/palvex0/tun_flags"_s);
        if (g_namespaces.sysfs) {
            QVERIFY(flags.open(QIODevice::ReadOnly));
            const bool vnetHeader = flags.readAll().trimmed().toUInt(nullptr, 16) & 0x4000; // IFF_VNET_HDR
            QCOMPARE(vnetHeader, offload);
        }
        const QString origin = v6 ? u"http://[fd00:200::2]"_s : u"http://10.200.0.2"_s;
        QVERIFY(run(u"ip"_s, {u"route"_s, u"get"_s, QString::fromUtf8(v6 ? kOrigin6 : kOrigin)}).contains(u"palvex0"_s));

        QTemporaryDir dir;
        const QString file = dir.filePath(u"blob"_s);
        int exitCode = -1;
        QString output = run(u"curl"_s, {u"-sS"_s, u"-m"_s, u"20"_s, u"--noproxy"_s, u"*"_s, u"-o"_s, file, origin + u"/blob"_s}, &exitCode);
        QVERIFY2(exitCode == 0, qPrintable(output + QString::fromUtf8(core.stderrText())));
        QFile got(file);
        QVERIFY(got.open(QIODevice::ReadOnly));
        const QByteArray body = got.readAll();
        QCOMPARE(body.size(), qsizetype(kBlobSize));
        qsizetype same = 0;
        while (same < body.size() && body.at(same) == blobByte(std::size_t(same)))
            ++same;
        QCOMPARE(same, body.size());

        // Four times the blob's size up: larger than any window, so the sender's large
        // segments come through the device.
        QVERIFY(uploadArrivesIntact(core, 4 * kBlobSize, origin + u"/sink"_s));

        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
        QCOMPARE(core.exitCode(), 0);
    }

    // An origin that stops reading for a while: the core holds what the client sends up to its
    // limit, stops the client there, and lets it go on once the origin reads again.
    void uploadWaitsForASlowOrigin()
    {
        CoreHarness::Core core;
        core.writeProfile(enhancedProfile(""));
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));
        QVERIFY(uploadArrivesIntact(core, 16 * kBlobSize, u"http://10.200.0.2/slow-sink"_s));
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
        QCOMPARE(core.exitCode(), 0);
    }

    void rejectRuleBlocksTheOrigin()
    {
        CoreHarness::Core core;
        core.writeProfile(enhancedProfile("DOMAIN,origin.test,REJECT\n"));
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));
        const QStringList before = originLog();
        int exitCode = 0;
        run(u"curl"_s, {u"-sS"_s, u"-m"_s, u"10"_s, u"-o"_s, u"/dev/null"_s, u"http://origin.test/blob"_s}, &exitCode);
        QVERIFY(exitCode != 0);
        const auto connection = connectionTo(core, "origin.test:80", "tcp");
        QVERIFY(!connection.empty());
        QCOMPARE(connection.at("outbound").as_string(), "REJECT");
        QCOMPARE(number(connection, "down"), std::uint64_t(0));
        QCOMPARE(originLog(), before);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
    }

    // The real address of a name is one of the core's own fake addresses, even the very one it
    // gave that name: the connection fails once instead of coming back through the device.
    void aFakeAddressNeverLoops()
    {
        CoreHarness::Core core;
        core.writeProfile(enhancedProfile(""));
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));
        int exitCode = 0;
        run(u"curl"_s, {u"-sS"_s, u"-m"_s, u"10"_s, u"-o"_s, u"/dev/null"_s, u"http://loop.test/"_s}, &exitCode);
        QVERIFY(exitCode != 0);
        const auto connection = connectionTo(core, "loop.test:80", "tcp");
        QVERIFY(!connection.empty());
        QTest::qWait(200);
        QCOMPARE(core.call("GET", "/v1/connections").json().as_array().size(), 1u);
        QCOMPARE(core.call("GET", "/v1/connections/active").json().as_array().size(), 0u);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
    }

    // Captured flows count against the core's connection budget like accepted ones: with a
    // limit of 1,024 descriptors (a budget below 500), 700 silent connections leave the excess
    // reset at once, with one warning for the burst; once they close, a new flow goes through.
    void capturedFlowsBeyondTheBudgetAreReset()
    {
        constexpr int kFlows = 700;
        if (!CoreHarness::raiseOwnDescriptors(4096))
            QSKIP("this test needs 4,096 descriptors of its own");
        if (QStandardPaths::findExecutable(u"prlimit"_s).isEmpty())
            QSKIP("prlimit is not installed");
        CoreHarness::Core core;
        core.writeProfile(enhancedProfile(""));
        core.setLauncher({u"prlimit"_s, u"--nofile=256:1024"_s});
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));

        struct Flows : std::vector<int> {
            std::vector<bool> reset;
            ~Flows() { closeAll(); }
            void closeAll()
            {
                for (int fd : *this)
                    ::close(fd);
                clear();
            }
            // Flows the core reset (an RST; a held flow is checked to be open below).
            int resetCount()
            {
                reset.resize(size());
                int count = 0;
                for (std::size_t i = 0; i < size(); ++i) {
                    char byte;
                    if (!reset[i] && ::recv(at(i), &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == ECONNRESET)
                        reset[i] = true;
                    count += reset[i];
                }
                return count;
            }
        } flows;
        sockaddr_in hold {};
        hold.sin_family = AF_INET;
        hold.sin_port = htons(9);
        ::inet_pton(AF_INET, kOrigin, &hold.sin_addr);
        for (int i = 0; i < kFlows; ++i) {
            flows.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            QVERIFY(flows.back() >= 0);
            // A reset may come before connect() returns.
            if (::connect(flows.back(), reinterpret_cast<sockaddr *>(&hold), sizeof hold) != 0) {
                QVERIFY2(errno == ECONNRESET, std::strerror(errno));
                flows.reset.resize(flows.size());
                flows.reset.back() = true;
            }
        }
        auto heldFlows = [&core] {
            int held = 0;
            const auto active = core.call("GET", "/v1/connections/active").json();
            if (active.is_array())
                for (const auto &value : active.as_array())
                    held += value.as_object().at("target").as_string() == "10.200.0.2:9";
            return held;
        };
        // Every flow is either held by the core or reset by it, and the core holds no more than
        // its budget.
        QTRY_COMPARE_WITH_TIMEOUT(flows.resetCount() + heldFlows(), kFlows, 20000);
        const int reset = flows.resetCount();
        QVERIFY2(reset >= kFlows - 500, qPrintable(QString::number(reset)));
        QVERIFY(heldFlows() > 0);
        char byte;
        for (std::size_t i = 0; i < flows.size(); ++i)
            if (!flows.reset[i])
                QVERIFY2(::recv(flows[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN, "a held flow was closed");
        QCOMPARE(core.stdoutText().count("too many proxy connections"), 1);
        QVERIFY(!core.stdoutText().contains("accepting proxy connections again"));

        flows.closeAll();
        QTRY_COMPARE_WITH_TIMEOUT(heldFlows(), 0, 20000);
        int exitCode = -1;
        const QString output = run(u"curl"_s, {u"-sS"_s, u"-m"_s, u"10"_s, u"--noproxy"_s, u"*"_s, u"-o"_s, u"/dev/null"_s,
                                               u"http://10.200.0.2/blob"_s}, &exitCode);
        QVERIFY2(exitCode == 0, qPrintable(output + QString::fromUtf8(core.stderrText())));
        const QByteArray again = "accepting proxy connections again; " + QByteArray::number(reset) + " were refused";
        QTRY_VERIFY(core.stdoutText().contains(again));
        QCOMPARE(core.stdoutText().count("too many proxy connections"), 1);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
    }

    // A plain UDP socket to the origin's echo port: captured, sent DIRECT, answered, counted.
    void udpEchoThroughDirect()
    {
        CoreHarness::Core core;
        core.writeProfile(enhancedProfile(""));
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in echo {};
        echo.sin_family = AF_INET;
        echo.sin_port = htons(7);
        ::inet_pton(AF_INET, kOrigin, &echo.sin_addr);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&echo), sizeof echo), 0);
        timeval wait {0, 300000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const QByteArray messages[] = {"first datagram", QByteArray(1200, 'x'), "third"};
        std::uint64_t sent = 0;
        int tag = 0;
        for (const QByteArray &message : messages) {
            // Tagged: the late echo of a datagram sent again is read past, never taken for the
            // answer to the next one.
            const QByteArray prefix = QByteArray::number(++tag) + ':';
            const QByteArray datagram = prefix + message;
            QByteArray answer;
            for (int attempt = 0; attempt < 20 && answer.isEmpty(); ++attempt) { // the first may wait for the route
                ::send(fd, datagram.constData(), std::size_t(datagram.size()), 0);
                for (;;) {
                    QByteArray reply(2048, '\0');
                    const ssize_t n = ::recv(fd, reply.data(), std::size_t(reply.size()), 0);
                    if (n < 0)
                        break;
                    reply.truncate(qsizetype(n));
                    if (reply.startsWith(prefix)) {
                        answer = reply;
                        break;
                    }
                }
            }
            QCOMPARE(answer, datagram);
            sent += std::uint64_t(datagram.size());
        }
        ::close(fd);
        // Echoes of datagrams sent again may still be on their way back.
        json::object session;
        const auto settled = [&] {
            session = {};
            const auto active = core.call("GET", "/v1/connections/active").json().as_array();
            for (const auto &value : active)
                if (value.as_object().at("target").as_string() == "10.200.0.2:7")
                    session = value.as_object();
            return !session.empty() && number(session, "up") == number(session, "down");
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 15000);
        QCOMPARE(session.at("network").as_string(), "udp");
        QCOMPARE(session.at("outbound").as_string(), "DIRECT");
        QVERIFY(number(session, "up") >= sent);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
    }

    // Which destinations the device gets, asked of the kernel's own route lookup: the core's
    // marked sockets always keep the main table.
    void routesFollowTheSettings_data()
    {
        QTest::addColumn<QByteArray>("general");
        QTest::addColumn<QStringList>("toDevice");
        QTest::addColumn<QStringList>("notToDevice");
        QTest::newRow("everything") << QByteArray() << QStringList {u"10.200.0.2"_s, u"192.0.2.1"_s, u"198.18.0.9"_s}
                                    << QStringList {u"169.254.1.1"_s, u"127.0.0.1"_s};
        QTest::newRow("excluded") << QByteArray("tun-excluded-routes = 10.200.0.0/24\n") << QStringList {u"192.0.2.1"_s}
                                  << QStringList {u"10.200.0.2"_s};
        QTest::newRow("included only") << QByteArray("tun-included-routes = 192.0.2.0/24\n")
                                       << QStringList {u"192.0.2.1"_s, u"198.18.0.9"_s} << QStringList {u"10.200.0.2"_s};
    }
    void routesFollowTheSettings()
    {
        QFETCH(QByteArray, general);
        QFETCH(QStringList, toDevice);
        QFETCH(QStringList, notToDevice);
        CoreHarness::Core core;
        const QByteArray keys = "enhanced-mode = true\n" + general;
        core.writeProfile(enhancedProfile("").replace("enhanced-mode = true\n", keys));
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));
        for (const QString &address : toDevice)
            QVERIFY2(run(u"ip"_s, {u"route"_s, u"get"_s, address}).contains(u"dev palvex0"_s), qPrintable(address));
        for (const QString &address : notToDevice)
            QVERIFY2(!run(u"ip"_s, {u"route"_s, u"get"_s, address}).contains(u"dev palvex0"_s), qPrintable(address));
        for (const QString &address : toDevice + notToDevice)
            if (!address.startsWith(u"198.18."_s)) // the core never connects to its own fake addresses
                QVERIFY2(!run(u"ip"_s, {u"route"_s, u"get"_s, address, u"mark"_s, u"0x7076"_s}).contains(u"palvex0"_s), qPrintable(address));
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
    }

    // A killed core leaves its rules and routes; the next start finds and removes them, and a
    // clean stop leaves the namespace as it was.
    void killedCoreIsCleanedUpByTheNextStart()
    {
        const QString before = routingSnapshot();
        {
            CoreHarness::Core core;
            core.writeProfile(enhancedProfile(""));
            QVERIFY(core.start());
            QVERIFY(waitCapturing(core));
            core.signal(SIGKILL);
            QVERIFY(core.waitExit(15000));
        }
        const QString stale = run(u"ip"_s, {u"rule"_s});
        QCOMPARE(countOf(stale, u"0x7076"_s), 2);
        QVERIFY(run(u"ip"_s, {u"route"_s, u"show"_s, u"table"_s, u"28790"_s}).contains(u"throw"_s));

        CoreHarness::Core core;
        core.writeProfile(enhancedProfile(""));
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));
        QTRY_VERIFY(QString::fromUtf8(core.stdoutText()).contains(QRegularExpression(u"removed \\d+ rules and routes an earlier run left behind"_s)));
        QCOMPARE(countOf(run(u"ip"_s, {u"-4"_s, u"rule"_s}), u"0x7076"_s), 2); // one set, not two
        QCOMPARE(countOf(run(u"ip"_s, {u"-6"_s, u"rule"_s}), u"0x7076"_s), 2);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
        QCOMPARE(core.exitCode(), 0);
        QCOMPARE(routingSnapshot(), before);
    }

    // Another program's rules that merely name the core's table or mark are not the core's: a
    // start and a stop leave them alone.
    void anotherProgramsRulesStay()
    {
        const QStringList theirs[] = { {u"priority"_s, u"9100"_s, u"fwmark"_s, u"0x7076"_s, u"table"_s, u"100"_s},
                                       {u"priority"_s, u"9101"_s, u"fwmark"_s, u"0x1234"_s, u"table"_s, u"28790"_s} };
        for (const QStringList &rule : theirs)
            QCOMPARE(QProcess::execute(u"ip"_s, QStringList {u"rule"_s, u"add"_s} + rule), 0);
        auto cleanUp = qScopeGuard([&theirs] {
            for (const QStringList &rule : theirs)
                QProcess::execute(u"ip"_s, QStringList {u"rule"_s, u"del"_s} + rule);
        });
        CoreHarness::Core core;
        core.writeProfile(enhancedProfile(""));
        QVERIFY(core.start());
        QVERIFY(waitCapturing(core));
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
        const QString rules = run(u"ip"_s, {u"rule"_s});
        QVERIFY2(rules.contains(u"9100:"_s) && rules.contains(u"9101:"_s), qPrintable(rules));
        QVERIFY(!QString::fromUtf8(core.stdoutText()).contains(u"left behind"_s));
    }

    // The daemon's way: the core runs as an ordinary user with the network capabilities only and
    // captures all the same. It sees the processes of its own user only, so curl runs as that user.
    void aCoreRunAsItsUserCaptures()
    {
        constexpr uid_t kUser = 65534;
        CoreHarness::Core core;
        core.writeProfile(enhancedProfile("DOMAIN,origin.test,DIRECT\n"));
        QCOMPARE(QProcess::execute(u"chown"_s, {u"-R"_s, u"65534:65534"_s, core.home().path()}), 0);
        QCOMPARE(QProcess::execute(u"chmod"_s, {u"0755"_s, core.home().path()}), 0);
        core.setLauncher({QStringLiteral(PALVEX_CORE_LAUNCH_AS), u"nobody"_s});
        QVERIFY2(core.start(), core.stderrText().constData());
        QVERIFY(waitCapturing(core));
        const auto status = core.call("GET", "/v1/status").json().as_object();
        QCOMPARE(status.at("uid").to_number<uid_t>(), kUser);
        QCOMPARE(status.at("privileged").as_bool(), true);
        // The device names its user, whoever launched the core.
        if (g_namespaces.sysfs) {
            QFile owner(u"/sys/class/net/palvex0/owner"_s);
            QVERIFY(owner.open(QIODevice::ReadOnly));
            QCOMPARE(owner.readAll().trimmed(), QByteArray::number(kUser));
        }

        QTemporaryDir dir;
        QCOMPARE(::chown(QFile::encodeName(dir.path()).constData(), kUser, kUser), 0);
        const QString file = dir.filePath(u"blob"_s);
        int exitCode = -1;
        const QString output = run(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"curl"_s, u"-sS"_s,
                                                  u"-m"_s, u"20"_s, u"--noproxy"_s, u"*"_s, u"-o"_s, file, u"http://origin.test/blob"_s},
                                   &exitCode);
        QVERIFY2(exitCode == 0, qPrintable(output + QString::fromUtf8(core.stderrText())));
        QCOMPARE(QFileInfo(file).size(), qint64(kBlobSize));
        const auto connection = connectionTo(core, "origin.test:80", "tcp");
        QVERIFY2(!connection.empty(), "no closed connection to origin.test:80");
        QCOMPARE(connection.at("rule").as_string(), "DOMAIN,origin.test");
        QCOMPARE(connection.at("process").as_string(), "curl");

        // Its device and routes go with it, as a root core's do.
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
        QCOMPARE(core.exitCode(), 0);
        QVERIFY(!routingSnapshot().contains(u"palvex0"_s));
    }

    // Without CAP_NET_ADMIN: one line, exit 1, nothing made.
    void withoutTheCapabilityNothingChanges()
    {
        const QString before = routingSnapshot();
        CoreHarness::Core core;
        core.writeProfile(enhancedProfile(""));
        core.setLauncher({u"capsh"_s, u"--drop=cap_net_admin"_s, u"--"_s, u"-c"_s, u"exec \"$0\" \"$@\""_s});
        if (QStandardPaths::findExecutable(u"capsh"_s).isEmpty())
            QSKIP("capsh is not installed");
        core.launch({u"run"_s, core.profilePath()});
        QVERIFY(core.waitExit(15000));
        QCOMPARE(core.exitCode(), 1);
        QCOMPARE(core.stderrText(), QByteArray("error: enhanced mode needs root or CAP_NET_ADMIN\n"));
        QVERIFY(!QFile::exists(core.tokenPath()));
        QCOMPARE(routingSnapshot(), before);
    }
};

PALVEX_TEST_GUILESS_MAIN(RefcoreEnhanced)
#include "tst_refcoreenhanced.moc"
