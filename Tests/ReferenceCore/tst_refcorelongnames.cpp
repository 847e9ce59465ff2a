// The control API with names a megabyte long (a broken or hostile subscription's): requests that
// name them are read whole and take effect, and a request past what the loaded profile needs is
// answered with an HTTP error the client can read, not a closed connection.
#include "CoreHarness.h"

#include <QFileInfo>
#include <QTest>
#include <QUrl>

#include <boost/json.hpp>

#include <chrono>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using CoreHarness::Core;
using CoreHarness::HttpReply;
using CoreHarness::selectedOf;

namespace {

// A megabyte of text that escapes to three megabytes ("香" is three bytes, each sent as "%XX"),
// with its own ends so a cut copy never passes for it.
std::string megabyteName(const std::string &head)
{
    std::string name = head;
    while (name.size() < 1024 * 1024)
        name += "香";
    return name + "End";
}

const std::string kLongNode = megabyteName("Far node ");
const std::string kLongGroup = megabyteName("Far group ");

std::string escaped(const std::string &text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

QByteArray longNamesProfile()
{
    const QByteArray node = QByteArray::fromStdString(kLongNode);
    const QByteArray group = QByteArray::fromStdString(kLongGroup);
    return "[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\nloglevel = info\n\n"
           "[Proxy]\nHK = socks5, 127.0.0.1, 1080\n"
        + node + " = socks5, 127.0.0.1, 1081\n\n[Proxy Group]\nProxy = select, DIRECT, HK, " + node + "\n" + group
        + " = select, DIRECT, HK\n\n[Rule]\nFINAL,Proxy\n";
}

std::string errorText(const std::string &body)
{
    std::error_code ec;
    const boost::json::value v = boost::json::parse(body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("error") || !v.as_object().at("error").is_string())
        return {};
    return std::string(v.as_object().at("error").as_string());
}

// Sends `request` whole on a new connection (as long as the peer takes it) and returns all the
// peer answers before it closes; empty when it closes without a word.
std::string exchangeRaw(quint16 port, const std::string &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += std::size_t(n);
    }
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + CoreHarness::kCallTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[16384];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, std::size_t(n));
    }
    ::close(fd);
    return reply;
}

} // namespace

class TestCoreLongNames : public QObject {
    Q_OBJECT

    std::unique_ptr<Core> m_core;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(TestSupport::referenceCorePath()).isExecutable(), "build the palvex target first");
        m_core = std::make_unique<Core>();
        m_core->writeProfile(longNamesProfile());
        const QString probe = m_core->home().path() + u"/probe.json"_s;
        TestSupport::writeFile(probe, "{}"); // every node test fails at once, without a network
        m_core->setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        m_core->setEnv(u"PALVEX_TEST_PROBE"_s, probe);
        QVERIFY2(m_core->start(), QByteArray(m_core->stdoutText() + m_core->stderrText()).constData());
    }

    void cleanupTestCase() { m_core.reset(); }

    // Each request goes on a connection of its own, so its first request, the long one, is the
    // one that carries the token.
    void selectionsNamingMegabyteNames_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("readBack"); // "global", or the group whose selection is read
        QTest::addColumn<QString>("expected");
        const QString node = QString::fromStdString(kLongNode);
        const QString group = QString::fromStdString(kLongGroup);
        QTest::newRow("megabyte node in a group")
            << QString::fromStdString("/v1/policies/Proxy?select=" + escaped(kLongNode)) << u"Proxy"_s << node;
        QTest::newRow("node in a megabyte group")
            << QString::fromStdString("/v1/policies/" + escaped(kLongGroup) + "?select=HK") << group << u"HK"_s;
        QTest::newRow("megabyte group's own option back")
            << QString::fromStdString("/v1/policies/" + escaped(kLongGroup) + "?select=DIRECT") << group << u"DIRECT"_s;
        QTest::newRow("megabyte node as the global exit")
            << QString::fromStdString("/v1/global?select=" + escaped(kLongNode)) << u"global"_s << node;
        QTest::newRow("megabyte group as the global exit")
            << QString::fromStdString("/v1/global?select=" + escaped(kLongGroup)) << u"global"_s << group;
    }

    void selectionsNamingMegabyteNames()
    {
        QFETCH(QString, target);
        QFETCH(QString, readBack);
        QFETCH(QString, expected);
        const HttpReply r = m_core->call("POST", target.toStdString());
        QVERIFY2(r.status == 204, (std::to_string(r.status) + " " + r.error + " " + errorText(r.body).substr(0, 200)).c_str());
        std::string selected;
        if (readBack == u"global"_s) {
            const HttpReply global = m_core->call("GET", "/v1/global");
            QCOMPARE(global.status, 200);
            selected = std::string(global.json().as_object().at("selected").as_string());
        } else {
            selected = selectedOf(*m_core, readBack.toStdString());
        }
        QVERIFY(selected == expected.toStdString()); // QCOMPARE would print megabytes
    }

    // Other requests naming a megabyte node are read whole too.
    void nodeTestOfMegabyteNode()
    {
        const HttpReply r = m_core->call("POST", "/v1/nodes/" + escaped(kLongNode) + "/test");
        QCOMPARE(r.status, 200);
        QVERIFY(r.json().as_object().at("node").as_string() == kLongNode);
        QCOMPARE(r.json().as_object().at("ok").as_bool(), false);
    }

    // Past the bound the core answers with an error a client reads, reads the rest of the request
    // so that closing does not reset the connection, and goes on serving.
    void refusedAsTooLarge_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // what the refusal names
        const std::string auth = "Host: 127.0.0.1\r\nAuthorization: Bearer " + m_core->token() + "\r\n";
        // Longer than two megabyte names escaped: no name of the profile makes a request this long.
        const std::string tooLong = "/v1/global?select=" + escaped(kLongNode) + escaped(kLongGroup) + escaped(kLongNode);
        QTest::newRow("path and query past the bound")
            << QByteArray::fromStdString("POST " + tooLong + " HTTP/1.1\r\n" + auth + "Content-Length: 0\r\n\r\n") << 431
            << u"its path and query"_s;
        QTest::newRow("header fields past the base bound")
            << QByteArray::fromStdString("GET /v1/status HTTP/1.1\r\n" + auth + "X-Padding: " + std::string(100 * 1024, 'p')
                                         + "\r\n\r\n")
            << 431 << u"its header fields pass the 65536 bytes"_s;
        QTest::newRow("body past the limit")
            << QByteArray::fromStdString("POST /v1/global?select=HK HTTP/1.1\r\n" + auth + "Content-Length: "
                                         + std::to_string(3 * 1024 * 1024) + "\r\n\r\n" + std::string(3 * 1024 * 1024, 'b'))
            << 413 << u"its body"_s;
        // Long, within the bound, without the token: read whole and refused for the token alone.
        QTest::newRow("long head without the token")
            << QByteArray::fromStdString("POST /v1/global?select=" + escaped(kLongNode)
                                         + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            << 401 << QString();
    }

    void refusedAsTooLarge()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, says);
        const std::string reply = exchangeRaw(m_core->apiPort(), request.toStdString());
        QVERIFY2(reply.starts_with("HTTP/1.1 " + std::to_string(status) + " "), reply.substr(0, 200).c_str());
        const auto bodyAt = reply.find("\r\n\r\n");
        QVERIFY(bodyAt != std::string::npos);
        const std::string text = errorText(reply.substr(bodyAt + 4));
        if (status == 401) {
            QCOMPARE(text, std::string("invalid API token"));
        } else {
            QVERIFY2(text.starts_with("request too large: " + says.toStdString()), text.c_str());
            QVERIFY(reply.find("\r\nConnection: close\r\n") < bodyAt);
        }
        const HttpReply after = m_core->call("GET", "/v1/status");
        QCOMPARE(after.status, 200);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreLongNames)
#include "tst_refcorelongnames.moc"
