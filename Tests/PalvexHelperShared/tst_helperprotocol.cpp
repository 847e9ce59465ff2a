// The shared protocol: frame codec, strict request and reply decoding, the pinned-client rule,
// the executable digest and the socket path rule.
#include "PalvexHelperShared/HelperInfo.h"
#include "PalvexHelperShared/HelperProtocol.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

using namespace HelperProtocol;

// Each slot checks one protocol rule against fixed inputs; QTest runs a slot once for each row its
// matching _data slot adds.
class TestHelperProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Feeds two framed requests to a FrameDecoder, first one byte per feed and then all at once.
    // next() must yield each payload only when it is whole, in order, and leave nothing buffered.
    void framesSplitAcrossReads()
    {
        const QByteArray a = encodeRequest(Request { 7, Method::Hello, {}, {} });
        // A non-ASCII config path and an unset last optional check that Start arguments survive
        // encoding unchanged; this second request is the one compared after decoding.
        Request start { 8, Method::Start, { QStringLiteral("/home/u/配置.conf"), 4242, QStringLiteral("/home/u/.local/share/Palvex"), std::nullopt }, {} };
        const QByteArray b = encodeRequest(start);
        const QByteArray stream = frame(a) + frame(b);

        // One byte at a time: nothing until a frame is whole, then exactly that frame.
        FrameDecoder decoder;
        QList<QByteArray> got;
        for (char c : stream) {
            decoder.feed(QByteArrayView(&c, 1));
            // next() is called until it returns empty, so any frame this byte completes is
            // collected before the next byte is fed.
            while (auto p = decoder.next())
                got.append(*p);
        }
        QCOMPARE(got, (QList<QByteArray> { a, b }));
        QVERIFY(!decoder.failed());
        // Zero buffered bytes shows both frames were consumed exactly, with no header or body
        // bytes left over.
        QCOMPARE(decoder.buffered(), 0);

        // Both in one read.
        FrameDecoder whole;
        whole.feed(stream);
        auto first = whole.next();
        auto second = whole.next();
        QVERIFY(first && second);
        // A third next() must be empty: exactly two frames were fed, so exactly two payloads come
        // out.
        QVERIFY(!whole.next());
        auto decoded = decodeRequest(*second);
        QVERIFY(std::holds_alternative<Request>(decoded));
        QCOMPARE(std::get<Request>(decoded), start);
    }

    // The rows bracket the accepted payload size: zero and anything above 1024*1024 bytes are
    // refused, and exactly one MiB is accepted.
    void frameLengthLimits_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("zero") << quint32(0) << false;
        QTest::newRow("one MiB") << quint32(1024 * 1024) << true;
        QTest::newRow("one MiB and a byte") << quint32(1024 * 1024 + 1) << false;
        QTest::newRow("huge") << quint32(0xffffffff) << false;
    }

    void frameLengthLimits()
    {
        QFETCH(quint32, length);
        QFETCH(bool, accepted);
        FrameDecoder decoder;
        // Builds the 4-byte length header most significant byte first; for one MiB, 0x00100000
        // gives the bytes 00 10 00 00.
        const char header[4] = { char(length >> 24), char(length >> 16), char(length >> 8), char(length) };
        decoder.feed(QByteArrayView(header, 4));
        // With only the header fed no payload can be ready, whether or not the length is accepted.
        QVERIFY(!decoder.next());
        // A refused length fails as soon as the header is in, without waiting for the body.
        QCOMPARE(decoder.failed(), !accepted);
        if (accepted) {
            decoder.feed(QByteArray(qsizetype(length), 'x'));
            auto payload = decoder.next();
            QVERIFY(payload);
            QCOMPARE(payload->size(), qsizetype(length));
        } else {
            // After a refused length, even a well-formed frame of length 2 holding {} is not
            // decoded: once failed, the decoder stays failed.
            decoder.feed(QByteArray("\0\0\0\2{}", 6));
            QVERIFY(!decoder.next()); // stays failed
        }
    }

    // Rows for Method values 0 through 5, each named by methodName, so each of those methods gets
    // its own round trip.
    void requestsRoundTrip_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < 6; ++i)
            QTest::newRow(qPrintable(methodName(Method(i)))) << i;
    }

    void requestsRoundTrip()
    {
        QFETCH(int, index);
        Request r;
        // The largest unsigned 64-bit id, 2^64-1, which a JSON double could not hold exactly,
        // checks that the id is carried without losing precision.
        r.id = 18446744073709551615ull;
        r.method = Method(index);
        if (r.method == Method::Start)
            r.start = { QStringLiteral("/p.conf"), -5, std::nullopt, QStringLiteral("/s") };
        if (r.method == Method::SetSystemProxy)
            r.proxy = { true, QStringLiteral("::1"), 65536, QString(), 0 };
        auto decoded = decodeRequest(encodeRequest(r));
        QVERIFY(std::holds_alternative<Request>(decoded));
        QCOMPARE(std::get<Request>(decoded), r);
    }

    // Each row breaks one rule of the request shape: valid JSON and UTF-8, an object at the top, a
    // well-typed id, method and args, and complete, well-typed Start or SetSystemProxy arguments.
    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("not JSON") << QByteArray("{\"id\":1,");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"id\":1,\"method\":\"hel\xfflo\"}");
        QTest::newRow("array") << QByteArray("[1,\"hello\"]");
        QTest::newRow("number") << QByteArray("5");
        QTest::newRow("no id") << QByteArray("{\"method\":\"hello\",\"args\":{}}");
        // Ids must be non-negative whole numbers; this and the next two rows refuse -1, the string
        // "1" and 1.5.
        QTest::newRow("negative id") << QByteArray("{\"id\":-1,\"method\":\"hello\",\"args\":{}}");
        QTest::newRow("string id") << QByteArray("{\"id\":\"1\",\"method\":\"hello\",\"args\":{}}");
        QTest::newRow("fractional id") << QByteArray("{\"id\":1.5,\"method\":\"hello\",\"args\":{}}");
        QTest::newRow("no method") << QByteArray("{\"id\":1,\"args\":{}}");
        // Method names match case-sensitively, so the capitalised "Hello" is an unknown method.
        QTest::newRow("unknown method") << QByteArray("{\"id\":1,\"method\":\"Hello\",\"args\":{}}");
        QTest::newRow("method not a string") << QByteArray("{\"id\":1,\"method\":1,\"args\":{}}");
        QTest::newRow("args not an object") << QByteArray("{\"id\":1,\"method\":\"hello\",\"args\":[]}");
        QTest::newRow("start without config") << QByteArray("{\"id\":1,\"method\":\"start\",\"args\":{\"appPID\":0}}");
        QTest::newRow("start config a number") << QByteArray("{\"id\":1,\"method\":\"start\",\"args\":{\"config\":1,\"appPID\":0}}");
        QTest::newRow("appPID a string") << QByteArray("{\"id\":1,\"method\":\"start\",\"args\":{\"config\":\"/a\",\"appPID\":\"12\"}}");
        // appPID must fit a signed 32-bit integer: 2147483648 is 2^31, one past the largest, and
        // the next row refuses 1.0 as a double even though it is whole.
        QTest::newRow("appPID beyond 32 bits") << QByteArray("{\"id\":1,\"method\":\"start\",\"args\":{\"config\":\"/a\",\"appPID\":2147483648}}");
        QTest::newRow("appPID a double") << QByteArray("{\"id\":1,\"method\":\"start\",\"args\":{\"config\":\"/a\",\"appPID\":1.0}}");
        // An explicit null for the optional tokenDir is malformed; the field must be a string or
        // left out.
        QTest::newRow("tokenDir null") << QByteArray("{\"id\":1,\"method\":\"start\",\"args\":{\"config\":\"/a\",\"appPID\":0,\"tokenDir\":null}}");
        QTest::newRow("enabled a string") << QByteArray(
            "{\"id\":1,\"method\":\"setSystemProxy\",\"args\":{\"enabled\":\"true\",\"httpHost\":\"\",\"httpPort\":0,\"socksHost\":\"\",\"socksPort\":0}}");
        QTest::newRow("port a string") << QByteArray(
            "{\"id\":1,\"method\":\"setSystemProxy\",\"args\":{\"enabled\":true,\"httpHost\":\"127.0.0.1\",\"httpPort\":\"8080\",\"socksHost\":\"\",\"socksPort\":0}}");
        QTest::newRow("socksHost missing") << QByteArray(
            "{\"id\":1,\"method\":\"setSystemProxy\",\"args\":{\"enabled\":false,\"httpHost\":\"\",\"httpPort\":0,\"socksPort\":0}}");
        QTest::newRow("desktop a number") << QByteArray(
            "{\"id\":1,\"method\":\"setSystemProxy\",\"args\":{\"enabled\":true,\"httpHost\":\"\",\"httpPort\":0,\"socksHost\":\"\",\"socksPort\":0,\"desktop\":1}}");
    }

    // The session's desktop travels with a system proxy change; an older client sends none.
    void desktopRoundTrip()
    {
        // Round-trips with desktop set, then again after reset(), when the encoded request must
        // omit the key and decoding must give an empty optional.
        Request request { 3, Method::SetSystemProxy, {}, {} };
        request.proxy = ProxyArgs { true, QStringLiteral("127.0.0.1"), 6252, QString(), 0, QStringLiteral("KDE") };
        auto decoded = decodeRequest(encodeRequest(request));
        QVERIFY(std::holds_alternative<Request>(decoded));
        QCOMPARE(std::get<Request>(decoded), request);
        request.proxy.desktop.reset();
        const QByteArray bare = encodeRequest(request);
        // Checking the raw bytes shows an unset desktop is omitted, not sent as null.
        QVERIFY(!bare.contains("desktop"));
        decoded = decodeRequest(bare);
        QVERIFY(std::holds_alternative<Request>(decoded));
        QCOMPARE(std::get<Request>(decoded).proxy.desktop, std::optional<QString>());
    }

    // Every malformed row must decode to Malformed with a non-empty reason, never to a partial
    // Request.
    void malformedRequests()
    {
        QFETCH(QByteArray, payload);
        auto decoded = decodeRequest(payload);
        QVERIFY(std::holds_alternative<Malformed>(decoded));
        QVERIFY(!std::get<Malformed>(decoded).reason.isEmpty());
    }

    void replies()
    {
        // A Start reply carrying a pid, a log path and an error text must round-trip unchanged;
        // the bodies below then check how error and field types are judged.
        Reply start { 3, {}, 0, 0, QString(), QStringLiteral("the core is already running") };
        start.pid = 77;
        start.logPath = QStringLiteral("/var/log/palvex/core.log");
        auto decoded = decodeReply(Method::Start, encodeReply(Method::Start, start));
        QVERIFY(std::holds_alternative<Reply>(decoded));
        QCOMPARE(std::get<Reply>(decoded), start);

        // Absent and null errors are both success; any other type is malformed.
        auto absent = decodeReply(Method::Stop, "{\"id\":2,\"reply\":{}}");
        auto null = decodeReply(Method::Stop, "{\"id\":2,\"reply\":{\"error\":null}}");
        QVERIFY(std::holds_alternative<Reply>(absent) && !std::get<Reply>(absent).error);
        QVERIFY(std::holds_alternative<Reply>(null) && !std::get<Reply>(null).error);
        // false is neither absent, null nor a string, so an error of that type makes the whole
        // reply malformed.
        QVERIFY(std::holds_alternative<Malformed>(decodeReply(Method::Stop, "{\"id\":2,\"reply\":{\"error\":false}}")));
        QVERIFY(std::holds_alternative<Malformed>(decodeReply(Method::Hello, "{\"id\":2,\"reply\":{\"version\":5,\"uid\":0}}")));
        // A Status pid given as a string is malformed, and so is a reply with no reply object at
        // all.
        QVERIFY(std::holds_alternative<Malformed>(decodeReply(Method::Status, "{\"id\":2,\"reply\":{\"pid\":\"1\"}}")));
        QVERIFY(std::holds_alternative<Malformed>(decodeReply(Method::Status, "{\"id\":2}")));
    }

    // Only exactly 40 lower-case hexadecimal digits pass; each failing row changes one thing:
    // case, length by one either way, emptiness, a non-hex letter, or a trailing space, which is
    // not trimmed.
    void pinnedRequirement_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("40 lower-case digits") << QStringLiteral("0123456789abcdef0123456789abcdef01234567") << true;
        QTest::newRow("upper case") << QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567") << false;
        QTest::newRow("39 digits") << QStringLiteral("0123456789abcdef0123456789abcdef0123456") << false;
        QTest::newRow("41 digits") << QStringLiteral("0123456789abcdef0123456789abcdef012345678") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not hex") << QStringLiteral("0123456789abcdef0123456789abcdef0123456g") << false;
        QTest::newRow("trailing space") << QStringLiteral("0123456789abcdef0123456789abcdef0123456 ") << false;
    }

    void pinnedRequirement()
    {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        // For a valid value the optional holds the same text, so the accepted value is compared
        // unchanged.
        const auto pinned = PalvexHelperInfo::pinnedRequirement(value);
        QCOMPARE(pinned.has_value(), valid);
        if (valid)
            QCOMPARE(*pinned, value);
    }

    // The empty and "abc" rows give fixed expected digests; the 200000-byte row leaves the digest
    // empty, so the test computes the digest itself for a large file.
    void fileDigest_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("digest");
        // The first 20 bytes of SHA-256.
        QTest::newRow("empty") << QByteArray() << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4");
        QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a3");
        QTest::newRow("larger than one read") << QByteArray(200000, 'a') << QString();
    }

    void fileDigest()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, digest);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("exe"));
        TestSupport::writeFile(path, content);
        // An empty digest in the row means compute it: the first 20 of SHA-256's 32 bytes,
        // hex-encoded as 40 lower-case characters, the same form pinnedRequirement accepts.
        const QString expected = digest.isEmpty()
            ? QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).left(20).toHex())
            : digest;
        QCOMPARE(PalvexHelperInfo::fileDigest(path), std::optional<QString>(expected));
        // A file that does not exist yields an empty optional rather than the digest of no bytes.
        QVERIFY(!PalvexHelperInfo::fileDigest(dir.filePath(QStringLiteral("missing"))));
    }

    // The default is the system path; PALVEX_HELPER_USER_DOMAIN switches to XDG_RUNTIME_DIR/palvex
    // only when it is exactly "1" ("true" falls back), and PALVEX_HELPER_SOCKET overrides both.
    void socketPath_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default") << QStringList {} << QStringLiteral("/run/palvex/helper.sock");
        QTest::newRow("user domain") << QStringList { QStringLiteral("PALVEX_HELPER_USER_DOMAIN=1"), QStringLiteral("XDG_RUNTIME_DIR=/run/user/1000") }
                                     << QStringLiteral("/run/user/1000/palvex/helper.sock");
        QTest::newRow("user domain other value") << QStringList { QStringLiteral("PALVEX_HELPER_USER_DOMAIN=true"), QStringLiteral("XDG_RUNTIME_DIR=/r") }
                                                 << QStringLiteral("/run/palvex/helper.sock");
        QTest::newRow("explicit wins") << QStringList { QStringLiteral("PALVEX_HELPER_USER_DOMAIN=1"), QStringLiteral("PALVEX_HELPER_SOCKET=/tmp/x.sock") }
                                       << QStringLiteral("/tmp/x.sock");
    }

    void socketPath()
    {
        QFETCH(QStringList, variables);
        QFETCH(QString, expected);
        // A default-constructed QProcessEnvironment is empty, so only the row's variables are
        // seen, not those of the test process.
        QProcessEnvironment env;
        for (const QString &v : variables)
            env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        QCOMPARE(PalvexHelperInfo::socketPath(env), expected);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperProtocol)
#include "tst_helperprotocol.moc"
