/*
 * Checks that the reply decoders accept and refuse JSON by shared rules, that decoded values come
 * out exact, and that the model types compare, hash, describe and round-trip as expected.
 * Table-driven slots pair a model key with a raw reply and pass both to decodeAs, which gives an
 * empty string on success or an error message. Other slots call Wire::decode directly and inspect
 * the fields. The last slot counts NamePool entries before, during and after decoding, so it needs
 * no other test to leave the pool in a set state.
 */
#include "api/ActiveConnection.h"
#include "api/Connection.h"
#include "api/CoreStatus.h"
#include "api/DNSCache.h"
#include "api/LogEvent.h"
#include "api/NamePool.h"
#include "api/PolicyGroup.h"
#include "api/PublicIPInfo.h"
#include "api/RouteModels.h"
#include "api/SubscriptionModels.h"
#include "api/TestResults.h"
#include "api/Traffic.h"
#include "api/WireDecoding.h"

#include "WireModelDecoders.h"

#include <QTest>

#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

// Registers the optional type so that QTest::addColumn and QFETCH can carry it in the usedFraction
// rows.
Q_DECLARE_METATYPE(std::optional<quint64>)

namespace {

using TestSupport::decodeAs;

// A complete active-connection record. Rows derive bad variants by replacing one passage, for
// example dropping ",\"rate_down\":4" or turning "id":7 into "id":-7, so each variant differs from
// a valid reply in exactly one member.
const QByteArray kConnection
    = R"({"id":7,"start_ms":1000,"network":"tcp","target":"a.com:443","rule":"FINAL","policy":"Proxy",
         "chain":["Proxy"],"outbound":"HK","up":1,"down":2,"rate_up":3,"rate_down":4})";

} // namespace

// Qt Test slots: each name_data slot fills a table, and QTest then runs the slot of the same name
// once per row, reading the columns with QFETCH.
class WireModelsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every row: does the reply decode? The decoding rules are shared, so the rows spread the rule
    // cases over the models that have the field kind in question.
    void decodingRules_data()
    {
        // The model key chooses which decoder decodeAs runs; ok says whether the reply should
        // decode.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");

        // Builds a status reply with the given pid and uid text and optional extra members placed
        // before the closing brace, e.g. status("12", "501") gives
        // {"pid":12,"uid":501,"enhanced_mode":false,"config":"/p.conf"}.
        const auto status = [](const char *pid, const char *uid, const char *extra = "") -> QByteArray {
            return QByteArray(R"({"pid":)") + pid + R"(,"uid":)" + uid
                + R"(,"enhanced_mode":false,"config":"/p.conf")" + extra + "}";
        };
        QTest::newRow("status") << u"status"_s << status("12", "501") << true;
        QTest::newRow("status extra key ignored")
            << u"status"_s << status("12", "501", R"(,"more":[1,{}])") << true;
        // Member names are matched with their exact case, so "Enhanced_Mode" does not supply
        // "enhanced_mode" and the reply fails even though "pid" is present.
        QTest::newRow("status key case counts")
            << u"status"_s << QByteArray(R"({"PID":1,"pid":1,"uid":0,"Enhanced_Mode":true,"config":""})")
            << false;
        QTest::newRow("status without enhanced_mode")
            << u"status"_s << QByteArray(R"({"pid":1,"uid":0,"config":""})") << false;
        QTest::newRow("status enhanced_mode null")
            << u"status"_s << QByteArray(R"({"pid":1,"uid":0,"enhanced_mode":null,"config":""})") << false;
        // A bool member takes only true or false; neither 1 nor null stands in for one.
        QTest::newRow("status enhanced_mode 1 is no bool")
            << u"status"_s << QByteArray(R"({"pid":1,"uid":0,"enhanced_mode":1,"config":""})") << false;
        QTest::newRow("status config number")
            << u"status"_s << QByteArray(R"({"pid":1,"uid":0,"enhanced_mode":true,"config":5})") << false;
        // pid is held as a signed 32-bit value: 2147483647 and -2147483648 are the ends of that
        // range, and 2147483648 (2^31) is one past the top.
        QTest::newRow("pid i32 max") << u"status"_s << status("2147483647", "0") << true;
        QTest::newRow("pid i32 min") << u"status"_s << status("-2147483648", "0") << true;
        QTest::newRow("pid 2^31") << u"status"_s << status("2147483648", "0") << false;
        QTest::newRow("pid 2^32") << u"status"_s << status("4294967296", "0") << false;
        QTest::newRow("pid as text") << u"status"_s << status("\"12\"", "0") << false;
        // Numbers written with a fraction or exponent are accepted when their value is whole: 12.0
        // and 1.2e1 both read as 12, while 12.5 fails.
        QTest::newRow("pid 12.0 is whole") << u"status"_s << status("12.0", "0") << true;
        QTest::newRow("pid 1.2e1 is whole") << u"status"_s << status("1.2e1", "0") << true;
        QTest::newRow("pid 12.5") << u"status"_s << status("12.5", "0") << false;
        // uid is an unsigned 32-bit value: -1 fails even when written as -1.0, 4294967295 is the
        // largest accepted and 4294967296 is one past it.
        QTest::newRow("uid negative") << u"status"_s << status("1", "-1") << false;
        QTest::newRow("uid -1.0") << u"status"_s << status("1", "-1.0") << false;
        QTest::newRow("uid u32 max") << u"status"_s << status("1", "4294967295") << true;
        QTest::newRow("uid 2^32") << u"status"_s << status("1", "4294967296") << false;
        // The reply as a whole must be one object of the right shape: a list, non-JSON text, an
        // empty body or a stray byte after a valid object each fail.
        QTest::newRow("status as list") << u"status"_s << QByteArray("[]") << false;
        QTest::newRow("not JSON") << u"status"_s << QByteArray("<html>") << false;
        QTest::newRow("empty body") << u"status"_s << QByteArray() << false;
        QTest::newRow("trailing garbage") << u"status"_s << QByteArray(status("1", "0") + "x") << false;

        // Optional members of a group may be absent or null, while options must be present as a
        // list that may be empty.
        QTest::newRow("group optionals missing")
            << u"group"_s << QByteArray(R"({"group":"G","type":"select","selected":"A","options":[]})")
            << true;
        QTest::newRow("group optionals null")
            << u"group"_s
            << QByteArray(R"({"group":"G","type":"select","selected":"A","options":[{"name":"A"}],
                              "url":null,"interval":null,"tolerance":null,"parameters":null})")
            << true;
        QTest::newRow("group url wrong type")
            << u"group"_s
            << QByteArray(R"({"group":"G","type":"select","selected":"A","options":[],"url":5})") << false;
        // parameters must be a list of text; a single number in it fails the group.
        QTest::newRow("group parameter not text")
            << u"group"_s
            << QByteArray(R"({"group":"G","type":"select","selected":"A","options":[],"parameters":["a",1]})")
            << false;
        QTest::newRow("group interval fraction")
            << u"group"_s
            << QByteArray(R"({"group":"G","type":"select","selected":"A","options":[],"interval":0.5})")
            << false;
        // A required list accepts neither absence nor null.
        QTest::newRow("group without options")
            << u"group"_s << QByteArray(R"({"group":"G","type":"select","selected":"A"})") << false;
        QTest::newRow("group options null")
            << u"group"_s << QByteArray(R"({"group":"G","type":"select","selected":"A","options":null})")
            << false;
        // A list decodes only when every element does: the second group's option has no name, so
        // the whole reply fails.
        QTest::newRow("groups one bad option fails the list")
            << u"groups"_s
            << QByteArray(R"([{"group":"G","type":"select","selected":"A","options":[{"name":"A"}]},
                              {"group":"H","type":"select","selected":"A","options":[{"name":"A"},{"latency_ms":3}]}])")
            << false;
        QTest::newRow("groups empty list") << u"groups"_s << QByteArray("[]") << true;
        QTest::newRow("groups element null") << u"groups"_s << QByteArray("[null]") << false;

        QTest::newRow("global") << u"global"_s << QByteArray(R"({"selected":"DIRECT","options":["DIRECT"]})")
                                << true;
        QTest::newRow("global without options")
            << u"global"_s << QByteArray(R"({"selected":"DIRECT"})") << false;
        QTest::newRow("route without outbound")
            << u"route"_s << QByteArray(R"({"target":"a","rule":"FINAL","policy":"DIRECT"})") << false;

        // up and down are unsigned 64-bit, so 18446744073709551615 is accepted and 2^64 is not;
        // active is signed, so -3 is accepted and 2^63 is one past its top.
        QTest::newRow("traffic u64 max")
            << u"traffic"_s << QByteArray(R"({"up":18446744073709551615,"down":0,"active":-3})") << true;
        QTest::newRow("traffic 2^64")
            << u"traffic"_s << QByteArray(R"({"up":18446744073709551616,"down":0,"active":0})") << false;
        QTest::newRow("traffic negative up")
            << u"traffic"_s << QByteArray(R"({"up":-1,"down":0,"active":0})") << false;
        QTest::newRow("traffic active past i64")
            << u"traffic"_s << QByteArray(R"({"up":0,"down":0,"active":9223372036854775808})") << false;
        // true is not read as the number 1.
        QTest::newRow("traffic bool as number")
            << u"traffic"_s << QByteArray(R"({"up":true,"down":0,"active":0})") << false;

        QTest::newRow("dns")
            << u"dns"_s
            << QByteArray(R"({"entries":[{"name":"a.com","type":"A","ttl":30,"answers":["1.2.3.4"]}]})")
            << true;
        QTest::newRow("dns entry without answers")
            << u"dns"_s << QByteArray(R"({"entries":[{"name":"a.com","type":"A","ttl":30}]})") << false;
        // A record type must be text such as "A"; the number 28 fails, as does a missing type.
        QTest::newRow("dns entry type a number")
            << u"dns"_s << QByteArray(R"({"entries":[{"name":"a.com","type":28,"ttl":30,"answers":[]}]})") << false;
        QTest::newRow("dns entry without type")
            << u"dns"_s << QByteArray(R"({"entries":[{"name":"a.com","ttl":30,"answers":[]}]})") << false;
        QTest::newRow("flush") << u"flush"_s << QByteArray(R"({"flushed":3})") << true;

        // An unclosed subscription object that the rows finish with extra members and the closing
        // brace.
        const QByteArray sub = R"({"group":"S","url":"x","node_count":3)";
        QTest::newRow("subscription minimal") << u"subscription"_s << QByteArray(sub + "}") << true;
        QTest::newRow("subscription without node_count")
            << u"subscription"_s << QByteArray(R"({"group":"S","url":"x"})") << false;
        // change may be null, but a present change needs every one of at, added and removed.
        QTest::newRow("subscription change null")
            << u"subscription"_s << QByteArray(sub + R"(,"change":null})") << true;
        QTest::newRow("subscription change complete")
            << u"subscription"_s << QByteArray(sub + R"(,"change":{"at":5,"added":["a"],"removed":[]}})")
            << true;
        QTest::newRow("subscription change without removed")
            << u"subscription"_s << QByteArray(sub + R"(,"change":{"at":5,"added":["a"]}})") << false;
        QTest::newRow("subscription total text")
            << u"subscription"_s << QByteArray(sub + R"(,"total":"100"})") << false;

        // The port must fit 16 bits: 65535 is the largest accepted, 70000 fails.
        QTest::newRow("node port 65535")
            << u"node"_s << QByteArray(R"({"id":"@S/A","name":"A","source":"S","port":65535})") << true;
        QTest::newRow("node port 70000")
            << u"node"_s << QByteArray(R"({"id":"@S/A","name":"A","source":"S","port":70000})") << false;
        QTest::newRow("catalog") << u"catalog"_s << QByteArray(R"({"nodes":[],"groups":[]})") << true;
        QTest::newRow("catalog without groups") << u"catalog"_s << QByteArray(R"({"nodes":[]})") << false;
        // Nested lists are checked too: a subscription with only a group fails the whole catalog.
        QTest::newRow("catalog bad subscription")
            << u"catalog"_s << QByteArray(R"({"nodes":[],"groups":[],"subscriptions":[{"group":"S"}]})")
            << false;

        QTest::newRow("active") << u"active"_s << QByteArray("[" + kConnection + "]") << true;
        QTest::newRow("active without rate_down")
            << u"active"_s << QByteArray("[" + QByteArray(kConnection).replace(R"(,"rate_down":4)", "") + "]")
            << false;
        // An empty chain list is valid; only the member's presence and type are required.
        QTest::newRow("active with empty chain")
            << u"active"_s << QByteArray("[" + QByteArray(kConnection).replace(R"(["Proxy"])", "[]") + "]")
            << true;
        // The second element's id turns into -7, which an unsigned id refuses, so one bad element
        // fails a list whose first element is valid.
        QTest::newRow("active second element bad")
            << u"active"_s
            << QByteArray(
                   "[" + kConnection + "," + QByteArray(kConnection).replace(R"("id":7)", R"("id":-7)") + "]")
            << false;

        // A failed test with ok false and an error still decodes; ok itself is required.
        QTest::newRow("node test failed")
            << u"nodeTest"_s << QByteArray(R"({"node":"HK","ok":false,"error":"timeout"})") << true;
        QTest::newRow("node test without ok")
            << u"nodeTest"_s << QByteArray(R"({"node":"HK","latency_ms":4})") << false;
        QTest::newRow("group test empty results")
            << u"groupTest"_s << QByteArray(R"({"tested":"G","selected":"A","results":[]})") << true;
        QTest::newRow("group test without selected")
            << u"groupTest"_s << QByteArray(R"({"tested":"G","results":[]})") << false;

        // An unclosed traffic event that the rows finish with or without a policies list.
        const QByteArray traffic = R"({"time_ms":1,"up":2,"down":3,"total_up":4,"total_down":5,"active":6)";
        QTest::newRow("traffic event")
            << u"trafficEvent"_s << QByteArray(traffic + R"(,"policies":[{"policy":"P","up":1,"down":2}]})")
            << true;
        QTest::newRow("traffic event without policies")
            << u"trafficEvent"_s << QByteArray(traffic + "}") << false;
        // A required number given as null fails the same as a missing one.
        QTest::newRow("policy rate with null up")
            << u"trafficEvent"_s
            << QByteArray(traffic + R"(,"policies":[{"policy":"P","up":null,"down":2}]})") << false;
        // The message holds an escaped line break, which decodes like any other text.
        QTest::newRow("log") << u"log"_s << QByteArray(R"({"time_ms":1,"level":"INFO","message":"a\nb"})")
                             << true;
        QTest::newRow("log without time_ms")
            << u"log"_s << QByteArray(R"({"level":"INFO","message":""})") << false;

        QTest::newRow("connections")
            << u"connections"_s
            << QByteArray(R"([{"id":1,"time_ms":2,"network":"tcp","target":"a:1","policy":"P","rule":"FINAL",
                               "outbound":"DIRECT"}])")
            << true;
        QTest::newRow("connections without time_ms")
            << u"connections"_s
            << QByteArray(
                   R"([{"id":1,"network":"tcp","target":"a:1","policy":"P","rule":"FINAL","outbound":"D"}])")
            << false;
        QTest::newRow("stats")
            << u"stats"_s
            << QByteArray(R"({"up":1,"down":2,"active":0,"policies":[{"name":"P","up":1,"down":2}],"nodes":[],
                              "history":[{"time_ms":1,"up":0,"down":0,"policies":[]}]})")
            << true;
        // Each history point needs its own policies list, even when the top-level one is present.
        QTest::newRow("stats history point without policies")
            << u"stats"_s << QByteArray(R"({"up":1,"down":2,"active":0,"policies":[],"nodes":[],
                              "history":[{"time_ms":1,"up":0,"down":0}]})")
            << false;
        QTest::newRow("ip info") << u"ipInfo"_s
                                 << QByteArray(R"({"ip":"1.2.3.4","policy":"P","provider":"x"})") << true;
        QTest::newRow("ip info without provider")
            << u"ipInfo"_s << QByteArray(R"({"ip":"1.2.3.4","policy":"P"})") << false;
    }
    // Runs one row: success rows print the decoder's message on failure, while failure rows only
    // check that some message came back.
    void decodingRules()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        const QString error = decodeAs(model, json);
        if (ok)
            QVERIFY2(error.isEmpty(), qPrintable(error));
        else
            QVERIFY(!error.isEmpty());
    }

    // Error messages start with "Invalid reply: " and name the member by its path from the reply's
    // top level, with list indices in brackets.
    void errorNamesTheMember_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << u"status"_s << QByteArray(R"({"pid":1,"uid":0,"config":""})")
                                 << uR"(Invalid reply: "enhanced_mode" is missing)"_s;
        // The first group's second option has latency_ms as the text "5", so the path reads
        // [0].options[1].latency_ms.
        QTest::newRow("nested element")
            << u"groups"_s
            << QByteArray(
                   R"([{"group":"G","type":"t","selected":"A","options":[{"name":"A"},{"name":"B","latency_ms":"5"}]}])")
            << uR"(Invalid reply: "[0].options[1].latency_ms" must be a signed 64-bit integer)"_s;
        // A top-level object where a list is expected gets a message about the reply itself, with
        // no member path.
        QTest::newRow("top level") << u"active"_s << QByteArray("{}")
                                   << u"Invalid reply: the reply must be a list"_s;
    }
    void errorNamesTheMember()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        QCOMPARE(decodeAs(model, json), message);
    }

    // Decoded values must keep their full precision and the exact text received.
    void valuesAreExact()
    {
        // Replaces the id with 18446744073709551615, the largest unsigned 64-bit value, to check
        // it survives decoding unchanged.
        const auto connections = Wire::decode<QList<ActiveConnection>>(QByteArray(
            "[" + QByteArray(kConnection).replace(R"("id":7)", R"("id":18446744073709551615)") + "]"));
        QCOMPARE(connections.size(), 1);
        QCOMPARE(connections[0].id, std::numeric_limits<quint64>::max());
        // src and process are absent from kConnection, so both read as empty optionals.
        QCOMPARE(connections[0].src, std::nullopt);
        QCOMPARE(connections[0].process, std::nullopt);
        QCOMPARE(connections[0].chain, QStringList { u"Proxy"_s });
        QCOMPARE(connections[0].rateDown, 4u);

        // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold; 1e3 reads as 1000
        // and -1.0 as -1.
        const auto traffic = Wire::decode<Traffic>(R"({"up":1e3,"down":9007199254740993,"active":-1.0})");
        QCOMPARE(traffic.up, 1000u);
        QCOMPARE(traffic.down, 9007199254740993u); // an integer, never rounded through a double
        QCOMPARE(traffic.active, -1);

        // Text is kept as sent, untrimmed, and duplicate keys keep the last value.
        const auto status = Wire::decode<CoreStatus>(
            R"({"pid":1,"pid":2,"uid":0,"enhanced_mode":true,"config":" /香港 \u0000.conf "})");
        QCOMPARE(status.pid, 2);
        QCOMPARE(status.config, u" /香港 "_s + QChar(0) + u".conf "_s);

        const auto group = Wire::decode<PolicyGroup>(
            R"({"group":"G","type":"select","selected":"A","options":[{"name":"A"}],"url":null})");
        // An option with only a name has no latency and no error; the three brace values are name,
        // latency and error.
        QCOMPARE(group.options, (QList<GroupOption> { { u"A"_s, std::nullopt, std::nullopt } }));
        // url is null and the other optionals are absent, and both read as empty optionals.
        QVERIFY(!group.url && !group.interval && !group.tolerance && !group.parameters);
    }

    // A core tells whether it holds the network privilege; one that does not say is privileged
    // when it runs as root (a daemon's core runs as its user with the capabilities).
    void statusPrivilege_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("privileged");
        QTest::newRow("a user's core with the capabilities")
            << QByteArray(R"({"pid":1,"uid":1000,"enhanced_mode":false,"config":"","privileged":true})") << true;
        // An explicit privileged value wins over the uid, both for root and for a user.
        QTest::newRow("root without them") << QByteArray(R"({"pid":1,"uid":0,"enhanced_mode":false,"config":"","privileged":false})") << false;
        QTest::newRow("root, not said") << QByteArray(R"({"pid":1,"uid":0,"enhanced_mode":false,"config":""})") << true;
        QTest::newRow("a user, not said") << QByteArray(R"({"pid":1,"uid":1000,"enhanced_mode":false,"config":""})") << false;
        // The null row has uid 1000, so it reads false whether null counts as not said or as
        // false.
        QTest::newRow("null") << QByteArray(R"({"pid":1,"uid":1000,"enhanced_mode":false,"config":"","privileged":null})") << false;
    }

    void statusPrivilege()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, privileged);
        QCOMPARE(Wire::decode<CoreStatus>(json).privileged, privileged);
    }

    // The whole-number readers take any JSON value: integers as they are, whole doubles, and
    // nothing for other values or numbers out of range.
    void wholeNumberReaders()
    {
        namespace json = boost::json;
        QCOMPARE(Wire::wholeUnsigned(json::value(std::uint64_t(18446744073709551615u))), 18446744073709551615u);
        QCOMPARE(Wire::wholeUnsigned(json::value(std::int64_t(7))), 7u);
        // A negative integer has no unsigned value.
        QCOMPARE(Wire::wholeUnsigned(json::value(std::int64_t(-1))), std::nullopt);
        QCOMPARE(Wire::wholeUnsigned(json::value(3.0)), 3u);
        QCOMPARE(Wire::wholeUnsigned(json::value(3.5)), std::nullopt);
        // Text holding digits is not a number, so "7" reads as nothing.
        QCOMPARE(Wire::wholeUnsigned(json::value("7")), std::nullopt);
        QCOMPARE(Wire::wholeSigned(json::value(std::int64_t(-9))), -9);
        // 18446744073709551615 is above the signed 64-bit top, so it has no signed value.
        QCOMPARE(Wire::wholeSigned(json::value(std::uint64_t(18446744073709551615u))), std::nullopt);
        QCOMPARE(Wire::wholeSigned(json::value(-2.0)), -2);
        // A bool is not a number for either reader.
        QCOMPARE(Wire::wholeSigned(json::value(true)), std::nullopt);
    }

    // Rows give a group's type and selected name and the description the group shows.
    void selectionDescription_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("description");
        // Only the exact type "smart" gets the reference-exit wording; "@Sub/HK%2001" is shown as
        // "HK 01", with %20 read as a space.
        QTest::newRow("smart, reference")
            << u"smart"_s << u"@Sub/HK%2001"_s << u"按站点自动选择 · 参考出口：HK 01"_s;
        QTest::newRow("Smart is not smart") << u"Smart"_s << u"@Sub/HK%2001"_s << u"当前：HK 01"_s;
        QTest::newRow("select, plain") << u"select"_s << u"DIRECT"_s << u"当前：DIRECT"_s;
        // A selected imported group shows only its last path part, here "Auto".
        QTest::newRow("imported group") << u"select"_s << u"@Sub/group/Auto"_s << u"当前：Auto"_s;
    }
    void selectionDescription()
    {
        QFETCH(QString, type);
        QFETCH(QString, selected);
        QFETCH(QString, description);
        // The fields are the group name, type and selected, followed by empty options, url,
        // interval, tolerance and parameters.
        PolicyGroup group { u"G"_s, type, selected, {}, {}, {}, {}, {} };
        QCOMPARE(group.selectionDescription(), description);
    }

    // Equality covers every field, option order and whether an optional is present; equal groups
    // must hash the same, and the unequal cases here are also checked for differing hashes.
    void groupEqualityAndHash()
    {
        const GroupOption a { u"A"_s, 10, std::nullopt };
        const GroupOption b { u"B"_s, std::nullopt, u"timeout"_s };
        const PolicyGroup base { u"G"_s, u"select"_s, u"A"_s, { a, b }, u"http://t"_s, 300, std::nullopt,
            QStringList {} };

        PolicyGroup same = base;
        QCOMPARE(same, base);
        QCOMPARE(qHash(same), qHash(base));

        PolicyGroup latency = base;
        latency.options[0].latencyMs = 11;
        QVERIFY(latency != base);

        PolicyGroup reordered = base;
        std::swap(reordered.options[0], reordered.options[1]);
        QVERIFY(reordered != base);

        PolicyGroup absentVsEmpty = base;
        absentVsEmpty.parameters = std::nullopt; // absent is not the empty list
        QVERIFY(absentVsEmpty != base);
        QVERIFY(qHash(absentVsEmpty) != qHash(base));

        GroupOption zero = a;
        zero.latencyMs = 0; // a measured 0 is not "never measured"
        GroupOption never = a;
        never.latencyMs = std::nullopt;
        QVERIFY(zero != never);
        QVERIFY(qHash(zero) != qHash(never));
        // A group's id is its name.
        QCOMPARE(base.id(), u"G"_s);
    }

    // A DNS entry's id joins type and name, e.g. "A:example.com", so the A and AAAA records for
    // one name stay distinct.
    void dnsIdentity()
    {
        const DNSCacheEntry a { u"example.com"_s, u"A"_s, 30, {} };
        const DNSCacheEntry aaaa { u"example.com"_s, u"AAAA"_s, 30, {} };
        QCOMPARE(a.id(), u"A:example.com"_s);
        QVERIFY(a.id() != aaaa.id());
        // Common record types and rare ones read the same, case and all.
        const auto types = Wire::decode<DNSCache>(R"({"entries":[
            {"name":"a","type":"AAAA","ttl":1,"answers":[]},{"name":"b","type":"CAA","ttl":1,"answers":[]},
            {"name":"c","type":"aaaa","ttl":1,"answers":[]},{"name":"d","type":"AAAA ","ttl":1,"answers":[]}]})");
        QStringList read;
        for (const DNSCacheEntry &entry : types.entries)
            read.append(entry.type);
        QCOMPARE(read, (QStringList { u"AAAA"_s, u"CAA"_s, u"aaaa"_s, u"AAAA "_s }));
    }

    // toJson must write text that decodes back to an equal route, including quotes, a line break,
    // percent signs, non-ASCII text and a null string.
    void globalRouteRoundTrip()
    {
        const GlobalRoute route { u"香港 \"01\"\n"_s,
            { u"DIRECT"_s, u"@A%2FB/HK%2001"_s, u"代理"_s, QString() } };
        const QByteArray json = route.toJson();
        QVERIFY2(json.startsWith(R"({"selected":)"), json.constData()); // "selected" first, then "options"
        QCOMPARE(Wire::decode<GlobalRoute>(json), route);
        // A default route also round-trips.
        QCOMPARE(Wire::decode<GlobalRoute>(GlobalRoute {}.toJson()), GlobalRoute {});
    }

    // Subscription equality looks inside the change record and also tells a present change from an
    // absent one.
    void subscriptionEquality()
    {
        const auto status = Wire::decode<SubscriptionStatus>(
            R"({"group":"S","url":"u","node_count":1,"change":{"at":5,"added":["a"],"removed":["b"]}})");
        QVERIFY(status.change);
        SubscriptionStatus other = status;
        QCOMPARE(qHash(other), qHash(status));
        // Changes the copy's change record through the optional, so only removed differs from
        // status.
        other.change->removed.clear();
        QVERIFY(other != status);
        other = status;
        other.change = std::nullopt;
        QVERIFY(other != status);
    }

    // The used fraction is upload plus download over total, counting a missing figure as zero;
    // there is none when the total is 0 or absent or both figures are absent.
    void usedFraction_data()
    {
        using U = std::optional<quint64>;
        QTest::addColumn<U>("upload");
        QTest::addColumn<U>("download");
        QTest::addColumn<U>("total");
        QTest::addColumn<double>("fraction"); // -1 = absent
        QTest::newRow("total 0") << U(10) << U(10) << U(0) << -1.0;
        QTest::newRow("no total") << U(10) << U(10) << U() << -1.0;
        QTest::newRow("upload only") << U(30) << U() << U(100) << 0.3;
        QTest::newRow("download only") << U() << U(25) << U(100) << 0.25;
        // 80 + 40 = 120 of 100 reads 1.0, so the fraction is capped at 1.
        QTest::newRow("over the allowance") << U(80) << U(40) << U(100) << 1.0;
        QTest::newRow("no usage figures") << U() << U() << U(100) << -1.0;
        QTest::newRow("zero usage") << U(0) << U() << U(100) << 0.0;
        // An upload at the unsigned 64-bit maximum plus 5 still reads 1.0 rather than a small
        // wrapped fraction.
        QTest::newRow("sum past u64") << U(std::numeric_limits<quint64>::max()) << U(5)
                                      << U(std::numeric_limits<quint64>::max()) << 1.0;
    }
    void usedFraction()
    {
        QFETCH(std::optional<quint64>, upload);
        QFETCH(std::optional<quint64>, download);
        QFETCH(std::optional<quint64>, total);
        QFETCH(double, fraction);
        SubscriptionStatus status;
        status.upload = upload;
        status.download = download;
        status.total = total;
        const auto result = status.usedFraction();
        // A negative expected value marks a row that wants no fraction.
        if (fraction < 0) {
            QCOMPARE(result, std::nullopt);
        } else {
            QVERIFY(result);
            QCOMPARE(*result, fraction);
        }
    }

    // A node's name may be a megabyte long and every record through it names it again: records
    // decoded from any reply hold one copy of each long name, and the copy goes once no record
    // holds it. Short names are not pooled.
    void longNamesAreHeldOnce()
    {
        // Compared with the size before, so names pooled by earlier tests do not affect the
        // counts.
        const qsizetype pooledBefore = NamePool::size();
        // A name of 65536 x's between a prefix and a suffix, long enough to be pooled.
        const QByteArray name = "@Sub/Far" + QByteArray(1 << 16, 'x') + "End";
        QByteArray recent = "[";
        QByteArray active = "[";
        // Built without raw literals: moc misread the ones this needs (an empty .moc).
        const QByteArray quoted = '"' + name + '"';
        // Builds 2000 recent and 2000 active records, each naming the long name twice: as policy
        // and outbound in the recent ones, and as the second chain entry and outbound in the
        // active ones.
        for (int i = 0; i < 2000; ++i) {
            const QByteArray id = QByteArray::number(i);
            const QByteArray common = "{\"id\":" + id + ",\"network\":\"tcp\",\"target\":\"a.com:443\",\"rule\":\"FINAL\",";
            recent += QByteArray(i ? "," : "") + common + "\"time_ms\":1000,\"policy\":" + quoted + ",\"outbound\":"
                + quoted + "}";
            active += QByteArray(i ? "," : "") + common + "\"start_ms\":1000,\"policy\":\"Proxy\",\"chain\":[\"Proxy\","
                + quoted + "],\"outbound\":" + quoted + ",\"up\":1,\"down\":2,\"rate_up\":3,\"rate_down\":4}";
        }
        recent += ']';
        active += ']';
        {
            const auto connections = Wire::decode<QList<Connection>>(recent);
            const auto open = Wire::decode<QList<ActiveConnection>>(active);
            QCOMPARE(connections.size(), 2000);
            QCOMPARE(connections.first().outbound, QString::fromUtf8(name));
            // Pointer comparison proves every record shares one buffer, not just equal text.
            const QChar *held = connections.first().outbound.constData();
            for (const Connection &c : connections) {
                QCOMPARE(c.outbound.constData(), held);
                QCOMPARE(c.policy.constData(), held);
            }
            for (const ActiveConnection &c : open) {
                QCOMPARE(c.outbound.constData(), held);
                QCOMPARE(c.chain.at(1).constData(), held);
            }
            QVERIFY(open.first().policy.constData() != open.last().policy.constData()); // "Proxy"
            // All 8000 uses across both lists add exactly one pool entry.
            QCOMPARE(NamePool::size(), pooledBefore + 1);
        }
        // Once both lists are gone, the pool is back to its earlier size.
        QCOMPARE(NamePool::size(), pooledBefore);
    }
};

PALVEX_TEST_GUILESS_MAIN(WireModelsTest)
#include "tst_wiremodels.moc"
