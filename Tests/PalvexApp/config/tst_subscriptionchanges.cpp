/*
 * Data-driven Qt tests for reading subscription sources out of config text, and for checking and
 * renaming subscription names. Each parse row puts one line under a [Subscription] header and
 * compares SubscriptionSource::all against zero or one expected source. The listing test checks
 * how sources from [Subscription] lines and from proxy-group lines are collected and paired with
 * status records. Name checks and renames go through thrownMessage, so an empty message means
 * nothing was thrown. Every parse, listing and rename case is run a second time with CR LF line
 * ends and must give the same result.
 */
#include "config/SubscriptionChanges.h"
#include "config/SubscriptionSource.h"

#include "api/APIError.h"

#include "ThrownMessage.h"

#include "TestSupport.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Loads the shared config fixture as UTF-8; the rename rows build both their input and their
// expected text from it.
QString fixture()
{
    return QString::fromUtf8(TestSupport::readFixture(u"config/subscriptions.conf"_s));
}

// Turns every LF into CR LF; the text is taken by value, so the caller's copy is not changed.
QString crlf(QString text)
{
    return text.replace(u"\n"_s, u"\r\n"_s);
}

QString edited(const QString &text, const QString &from, const QString &to)
{
    // Stops the whole run unless the passage occurs exactly once, so an edit can never miss the
    // fixture or change several places at once.
    if (text.count(from) != 1)
        qFatal("fixture passage not found exactly once: %s", qPrintable(from));
    QString out = text;
    return out.replace(from, to);
}

// Builds an expected source with the defaults the parse rows rely on: a one-day interval of 86400
// s, not legacy, no filter and no user agent; status stays default-constructed.
SubscriptionSource source(const QString &name, const QString &url, qint64 interval = 86400,
                          bool legacy = false, const QString &filter = {}, const QString &userAgent = {})
{
    SubscriptionSource s;
    s.name = name;
    s.url = url;
    s.filter = filter;
    s.userAgent = userAgent;
    s.intervalSeconds = interval;
    s.isLegacy = legacy;
    return s;
}

} // namespace

// Lets QTest data columns hold an optional source; an empty optional in a row means the line must
// yield no source at all.
Q_DECLARE_METATYPE(std::optional<SubscriptionSource>)

class SubscriptionChangesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs one line with the source it should give. The interval rows show the number
    // rules: signed 64-bit decimals are kept, down to -1 and the smallest value, and one leading
    // plus is accepted. A unit suffix, "+-" or a value past the qint64 range falls back to 86400.
    void parse_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<SubscriptionSource>>("expected");
        const QString url = u"https://s.example.com/list"_s;

        QTest::newRow("quoted address keeps its commas")
            << u"A = policy-path=\"https://s.example.com/a,b,c\", update-interval=3600"_s
            << std::optional(source(u"A"_s, u"https://s.example.com/a,b,c"_s, 3600));
        QTest::newRow("unit suffix falls back to a day")
            << u"A = policy-path=https://s.example.com/list, update-interval=3600s"_s << std::optional(source(u"A"_s, url));
        QTest::newRow("-1 kept") << u"A = policy-path=https://s.example.com/list, update-interval=-1"_s
                                 << std::optional(source(u"A"_s, url, -1));
        QTest::newRow("leading plus") << u"A = policy-path=https://s.example.com/list, update-interval=+60"_s
                                      << std::optional(source(u"A"_s, url, 60));
        QTest::newRow("plus and minus") << u"A = policy-path=https://s.example.com/list, update-interval=+-60"_s
                                        << std::optional(source(u"A"_s, url));
        QTest::newRow("beyond 64 bits")
            << u"A = policy-path=https://s.example.com/list, update-interval=9223372036854775808"_s
            << std::optional(source(u"A"_s, url));
        QTest::newRow("smallest 64-bit value")
            << u"A = policy-path=https://s.example.com/list, update-interval=-9223372036854775808"_s
            << std::optional(source(u"A"_s, url, std::numeric_limits<qint64>::min()));
        // Keys match in any case and any order; the doubled quotes around the user agent yield
        // agent/1 with no quotes, and the quoted filter keeps its bar.
        QTest::newRow("mixed-case keys, parameters in any order")
            << u"A = User-Agent=\"\"agent/1\"\", Policy-Path=https://s.example.com/list, POLICY-REGEX-FILTER=\"HK|SG\""_s
            << std::optional(source(u"A"_s, url, 86400, false, u"HK|SG"_s, u"agent/1"_s));
        QTest::newRow("a later key replaces an earlier one")
            << u"A = policy-path=https://old.example.com, policy-path=https://s.example.com/list"_s
            << std::optional(source(u"A"_s, url));
        // A present but empty policy-path still makes a source, while a line with no policy-path
        // or with an empty name makes none.
        QTest::newRow("empty address still a source") << u"A = policy-path="_s << std::optional(source(u"A"_s, u""_s));
        QTest::newRow("no policy-path") << u"A = update-interval=60, user-agent=x"_s
                                        << std::optional<SubscriptionSource>();
        QTest::newRow("empty name") << u" = policy-path=https://s.example.com/list"_s
                                    << std::optional<SubscriptionSource>();
    }
    void parse()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<SubscriptionSource>, expected);
        QList<SubscriptionSource> want;
        if (expected)
            want.append(*expected);
        // No statuses are passed, so the result differs from the expected source only by what the
        // line itself sets.
        QCOMPARE(SubscriptionSource::all(u"[Subscription]\n"_s + line + u"\n"_s, {}), want);
        // A CR LF line end is no part of the last value.
        QCOMPARE(SubscriptionSource::all(u"[Subscription]\r\n"_s + line + u"\r\n"_s, {}), want);
    }

    // Sources come from [Subscription] lines in text order, with the commented line skipped and
    // both S lines kept. The policy-path proxy group comes after them, marked legacy, even though
    // it appears first in the text; the plain select group yields nothing.
    void listing()
    {
        const QString text = u"[Proxy Group]\n"
                             "Plain = select, HK\n"
                             "L = select, policy-path=https://l.example.com, update-interval=600\n"
                             "[Subscription]\n"
                             "S = policy-path=https://s.example.com\n"
                             "# C = policy-path=https://c.example.com\n"
                             "S = policy-path=https://other.example.com\n"_s;
        SubscriptionStatus first;
        first.group = u"S"_s;
        first.nodeCount = 3;
        SubscriptionStatus second = first;
        second.nodeCount = 9;
        SubscriptionStatus forLegacy;
        forLegacy.group = u"L"_s;

        QList<SubscriptionSource> expected{source(u"S"_s, u"https://s.example.com"_s),
                                           source(u"S"_s, u"https://other.example.com"_s),
                                           source(u"L"_s, u"https://l.example.com"_s, 600, true)};
        // Both S sources get the first status whose group is S, not the second one with nodeCount
        // 9, so the first matching status wins.
        expected[0].status = first;
        expected[1].status = first;
        expected[2].status = forLegacy;
        const QList<SubscriptionStatus> statuses{first, second, forLegacy};
        QCOMPARE(SubscriptionSource::all(text, statuses), expected);
        QCOMPARE(SubscriptionSource::all(crlf(text), statuses), expected);
        // For this non-legacy source the id is its bare name.
        QCOMPARE(expected[0].id(), u"S"_s);
    }

    // Names are rejected when empty, when they start or end with whitespace, or when they hold a
    // line break. The exact words DIRECT and REJECT are refused, as are a leading @, #, ;, // or [
    // and any bar, comma, equals sign or double quote. The reserved-word check is case-sensitive,
    // so "reject" passes; inner spaces, one leading slash and non-Latin text are also accepted.
    void validateName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << u""_s << false;
        QTest::newRow("leading space") << u" A"_s << false;
        QTest::newRow("trailing tab") << u"A\t"_s << false;
        QTest::newRow("line feed inside") << u"a\nb"_s << false;
        QTest::newRow("carriage return inside") << u"a\rb"_s << false;
        QTest::newRow("DIRECT") << u"DIRECT"_s << false;
        QTest::newRow("REJECT") << u"REJECT"_s << false;
        QTest::newRow("at sign") << u"@a"_s << false;
        QTest::newRow("hash") << u"#a"_s << false;
        QTest::newRow("semicolon") << u";a"_s << false;
        QTest::newRow("two slashes") << u"//a"_s << false;
        QTest::newRow("bracket") << u"[a"_s << false;
        QTest::newRow("bar") << u"a|b"_s << false;
        QTest::newRow("comma") << u"a,b"_s << false;
        QTest::newRow("equals") << u"a=b"_s << false;
        QTest::newRow("quote") << u"a\"b"_s << false;
        QTest::newRow("lower-case reject") << u"reject"_s << true;
        QTest::newRow("spaces inside") << u"My Sub 1"_s << true;
        QTest::newRow("one slash") << u"/a"_s << true;
        QTest::newRow("Chinese") << u"机场 香港"_s << true;
    }
    void validateName()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // An accepted name must throw nothing, which gives an empty message; every rejection
        // expects the same message.
        const QString message = thrownMessage([&] { SubscriptionChanges::validateName(name); });
        QCOMPARE(message, accepted ? QString() : u"请填写有效的订阅名称，不能包含 |、逗号、等号或换行"_s);
    }

    // expected is null when the rename throws and error is null when it succeeds; rename()
    // compares the result only in the second case.
    void rename_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // a null string when the rename throws
        QTest::addColumn<QString>("error");

        const QString f = fixture();
        // Written with spaces around "|", the group's `use` is rewritten by any rename.
        const QString spaced = edited(f, u"use = Other | X"_s, u"use=Other|X"_s);
        {
            // Renaming A to C rewrites the declaration, the @A/ node paths, the rule target and
            // the A entry in use. The bare A member of Proxy stays as it is.
            QString expected = edited(spaced, u"A = policy-path=https://a.example.com/list"_s,
                                      u"C = policy-path=https://a.example.com/list"_s);
            expected = edited(expected, u"Proxy = select, HK, @A/node%201, @A/group/Fast, A, use=A|Other"_s,
                              u"Proxy = select, HK, @C/node%201, @C/group/Fast, A, use=C|Other"_s);
            expected = edited(expected, u"DOMAIN,a.example.com,@A/node%201"_s, u"DOMAIN,a.example.com,@C/node%201"_s);
            QTest::newRow("subscription line") << u"A"_s << u"C"_s << f << expected << QString();
        }
        {
            // For a legacy group the bare name also counts as a reference, so the group line, a
            // member entry, a rule target and the @Legacy/ paths all become L2.
            QString expected = edited(spaced, u"Legacy = select, policy-path"_s, u"L2 = select, policy-path"_s);
            expected = edited(expected, u"  UsesLegacy = select, Legacy, @Legacy/n1, HK"_s,
                              u"  UsesLegacy = select, L2, @L2/n1, HK"_s);
            expected = edited(expected, u"  DOMAIN,c.example.com,Legacy"_s, u"  DOMAIN,c.example.com,L2"_s);
            expected = edited(expected, u"DOMAIN,d.example.com,@Legacy/n1"_s, u"DOMAIN,d.example.com,@L2/n1"_s);
            QTest::newRow("legacy group, exact names too") << u"Legacy"_s << u"L2"_s << f << expected << QString();
        }
        {
            // A name that needs encoding moves every reference to its encoded prefix.
            const QString input = u"[Proxy Group]\nG = select, @A/n, @AB/n\n[Rule]\nFINAL,@A/n\n"
                                  "[Subscription]\nA = policy-path=x\n"_s;
            // The new name is percent-encoded inside @ prefixes, with the space becoming %20,
            // while the declaration keeps the raw name. @AB/n is left alone because only the exact
            // @A/ prefix matches.
            QTest::newRow("encoded prefix")
                << u"A"_s << u"机场 1"_s << input
                << u"[Proxy Group]\nG = select, @机场%201/n, @AB/n\n[Rule]\nFINAL,@机场%201/n\n"
                   "[Subscription]\n机场 1 = policy-path=x\n"_s
                << QString();
        }
        // Renaming to the same name returns the text unchanged, even though A is declared twice.
        QTest::newRow("same name, declared twice, unchanged")
            << u"A"_s << u"A"_s << f + u"A = policy-path=https://again.example.com\n"_s
            << f + u"A = policy-path=https://again.example.com\n"_s << QString();
        // A new name already taken by a proxy or a group is refused, and the message quotes that
        // name.
        QTest::newRow("name of a proxy") << u"A"_s << u"B"_s << f << QString() << u"名称「B」已被使用"_s;
        QTest::newRow("name of a group") << u"A"_s << u"Proxy"_s << f << QString() << u"名称「Proxy」已被使用"_s;
        // The new name is checked before the old one is looked up: Gone is not declared, yet the
        // name error is the one thrown.
        QTest::newRow("invalid new name first") << u"Gone"_s << u"a|b"_s << f << QString()
                                                << u"请填写有效的订阅名称，不能包含 |、逗号、等号或换行"_s;
        // An old name that is not declared gets its own message, distinct from the two rows below,
        // where a line of that name exists but cannot be rewritten.
        QTest::newRow("no longer declared") << u"Gone"_s << u"C"_s << f << QString() << u"订阅已被修改，请刷新后重试"_s;
        // The first A line has no =, so the rename fails even though a later A line would do.
        QTest::newRow("first line of that name has no =")
            << u"A"_s << u"C"_s << u"[Subscription]\nA\nA = policy-path=x\n"_s << QString()
            << u"找不到这个订阅，请刷新后重试"_s;
        // With a vertical tab after the name, the name is still found as declared, but the line is
        // not rewritten and the same error as above is thrown.
        QTest::newRow("line not replaced")
            << u"A"_s << u"C"_s << u"[Subscription]\nA\u000B = policy-path=x\n"_s << QString()
            << u"找不到这个订阅，请刷新后重试"_s;
    }
    void rename()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(QString, error);

        // Each row runs on LF text and on a CR LF copy, and the expected text is converted the
        // same way, so line ends must come through the rename unchanged.
        for (const bool crlfCopy : {false, true}) {
            const QString text = crlfCopy ? crlf(input) : input;
            QString result;
            const QString message = thrownMessage([&] { result = SubscriptionChanges::rename(from, to, text); });
            QCOMPARE(message, error);
            if (error.isNull())
                QCOMPARE(result, crlfCopy ? crlf(expected) : expected);
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(SubscriptionChangesTest)
#include "tst_subscriptionchanges.moc"
