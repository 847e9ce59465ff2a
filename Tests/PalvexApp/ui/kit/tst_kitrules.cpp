// The kit's rules over plain values: latency grades, state looks, pills, enabling, texts, numbers.
#include "ui/kit/KitRules.h"
#include "ui/kit/KitTexts.h"
#include "ui/pages/lists/KitFeeds.h"

#include "engine/CoreState.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using DS::ColorToken;

// Each private slot is either a plain check of one KitRules function or a Qt data-driven pair. A
// slot named X_data fills the table that slot X reads row by row through QFETCH, so the column
// names and types in the pair must match exactly. The class is declared in this source file, which
// is why the generated moc file is included at the end.
class TestKitRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows sit on both sides of each boundary. 299 and 300 split ok from warn, and 499 and 500
    // split warn from fail, so moving a threshold breaks exactly the rows next to it. An absent
    // value and -1 get words instead of a number of milliseconds.
    void latencyStyle_data()
    {
        QTest::addColumn<std::optional<qint64>>("latency");
        QTest::addColumn<QString>("text");
        QTest::addColumn<ColorToken>("tone");
        QTest::newRow("absent") << std::optional<qint64>() << u"未测试"_s << ColorToken::ink3;
        QTest::newRow("-1") << std::optional<qint64>(-1) << u"失败"_s << ColorToken::fail;
        QTest::newRow("0") << std::optional<qint64>(0) << u"0 ms"_s << ColorToken::ok;
        QTest::newRow("299") << std::optional<qint64>(299) << u"299 ms"_s << ColorToken::ok;
        QTest::newRow("300") << std::optional<qint64>(300) << u"300 ms"_s << ColorToken::warn;
        QTest::newRow("499") << std::optional<qint64>(499) << u"499 ms"_s << ColorToken::warn;
        QTest::newRow("500") << std::optional<qint64>(500) << u"500 ms"_s << ColorToken::fail;
    }
    void latencyStyle()
    {
        QFETCH(std::optional<qint64>, latency);
        QFETCH(QString, text);
        QFETCH(ColorToken, tone);
        // The extra parentheses keep the comma inside the braced initializer from splitting the
        // QCOMPARE macro's arguments.
        QCOMPARE(KitRules::latencyStyle(latency), (KitRules::LatencyStyle{text, tone}));
    }

    void latencyBadge_data()
    {
        QTest::addColumn<std::optional<qint64>>("latency");
        QTest::addColumn<bool>("testing");
        QTest::addColumn<bool>("dot");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("accessible");
        // The untested row draws a dash but gives it the untested words as its accessible name, so
        // assistive tools read words rather than the glyph.
        QTest::newRow("untested") << std::optional<qint64>() << false << false << u"—"_s << 1.0 << u"未测试"_s;
        QTest::newRow("failure") << std::optional<qint64>(-1) << false << true << u"失败"_s << 1.0 << u"失败"_s;
        // A retest of a known value keeps the old figure on screen, halves the badge's opacity and
        // appends the retesting phrase to the accessible name.
        QTest::newRow("retesting") << std::optional<qint64>(42) << true << true << u"42 ms"_s << 0.5
                                   << u"42 ms，正在重新测试"_s;
    }
    void latencyBadge()
    {
        QFETCH(std::optional<qint64>, latency);
        QFETCH(bool, testing);
        QFETCH(bool, dot);
        QFETCH(QString, text);
        QFETCH(double, opacity);
        QFETCH(QString, accessible);
        const auto look = KitRules::latencyBadge(latency, testing);
        QCOMPARE(look.dot, dot);
        QCOMPARE(look.text, text);
        QCOMPARE(look.opacity, opacity);
        QCOMPARE(look.accessibleName, accessible);
        // Text opacity depends only on whether a latency is present, whatever the testing flag:
        // 1.0 for -1 and 42, 0.7 for the absent row.
        QCOMPARE(look.textOpacity, latency ? 1.0 : 0.7);
    }

    void stateLook_data()
    {
        QTest::addColumn<RunState>("state");
        QTest::addColumn<ColorToken>("tone");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("pulse");
        // Each state has its own tone and symbol name, and running is the only state that pulses.
        QTest::newRow("stopped") << RunState::stopped << ColorToken::off << u"power"_s << false;
        QTest::newRow("starting") << RunState::starting << ColorToken::warn << u"ellipsis"_s << false;
        QTest::newRow("running") << RunState::running << ColorToken::ok << u"checkmark"_s << true;
        QTest::newRow("failed") << RunState::failed << ColorToken::fail << u"exclamationmark"_s << false;
    }
    // Two failures with different messages must produce the same look, so the failure reason never
    // changes the state styling. A default-constructed CoreState maps to stopped.
    void failuresLookAlike()
    {
        const auto a = KitRules::stateLook(KitFeeds::runState(CoreState::failed(u"端口已被占用"_s)));
        const auto b = KitRules::stateLook(KitFeeds::runState(CoreState::failed(u"内核启动超时"_s)));
        QCOMPARE(a, b);
        QVERIFY(!a.pulse);
        QCOMPARE(KitFeeds::runState(CoreState::running()), RunState::running);
        QCOMPARE(KitFeeds::runState(CoreState()), RunState::stopped);
    }

    void stateLook()
    {
        QFETCH(RunState, state);
        QFETCH(ColorToken, tone);
        QFETCH(QString, symbol);
        QFETCH(bool, pulse);
        QCOMPARE(KitRules::stateLook(state), (KitRules::StateLook{tone, symbol, pulse}));
    }

    void pillTint_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<ColorToken>("tint");
        QTest::addColumn<bool>("active");
        // A warning overrides on: both warning rows tint warn and count as active, even while the
        // switch is off.
        QTest::newRow("off") << false << false << ColorToken::ink2 << false;
        QTest::newRow("on") << true << false << ColorToken::ok << true;
        QTest::newRow("warning while off") << false << true << ColorToken::warn << true;
        QTest::newRow("warning while on") << true << true << ColorToken::warn << true;
    }
    void pillTint()
    {
        QFETCH(bool, on);
        QFETCH(bool, warning);
        QFETCH(ColorToken, tint);
        QFETCH(bool, active);
        QCOMPARE(KitRules::pillTint(on, warning), (KitRules::PillTint{tint, active}));
    }

    void takeoverEnabling_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("worker");
        QTest::addColumn<bool>("canToggle");
        QTest::addColumn<bool>("enabled");
        // All eight combinations come from the three low bits of i. For example, i = 5 gives
        // attached=1, worker=0, canToggle=1, and the expected value (!true && …) is false. The
        // control is enabled only when not attached and at least one of worker or canToggle holds.
        for (int i = 0; i < 8; ++i) {
            const bool attached = i & 4, worker = i & 2, canToggle = i & 1;
            QTest::addRow("attached=%d worker=%d canToggle=%d", attached, worker, canToggle)
                << attached << worker << canToggle << (!attached && (worker || canToggle));
        }
    }
    void takeoverEnabling()
    {
        QFETCH(bool, attached);
        QFETCH(bool, worker);
        QFETCH(bool, canToggle);
        QFETCH(bool, enabled);
        QCOMPARE(KitRules::takeoverControlEnabled(attached, worker, canToggle), enabled);
    }

    void systemProxyButton()
    {
        // The on and off looks differ in text, symbol and accessible text. The accessible text for
        // turning on also states that the proxy service starts automatically.
        QCOMPARE(KitRules::systemProxyButton(true),
                 (KitRules::ButtonLook{u"关闭代理"_s, u"power"_s, u"关闭系统代理"_s}));
        QCOMPARE(KitRules::systemProxyButton(false),
                 (KitRules::ButtonLook{u"开启系统代理"_s, u"network"_s, u"开启系统代理，自动启动代理服务"_s}));
    }

    void testAll_data()
    {
        QTest::addColumn<bool>("measuring");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("remaining");
        QTest::addColumn<bool>("canTest");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("idle") << false << 0 << 0 << true << u"测试全部"_s << true;
        QTest::newRow("idle, nothing to test") << false << 0 << 0 << false << u"测试全部"_s << false;
        // While measuring, the counter appears only for a positive total. The done count is total
        // minus remaining, floored at zero: 10 and 7 give 3/10, and 5 and 7 give 0/5. A total of 0
        // or -1 shows the bare measuring text. Every measuring row is disabled, and an idle row is
        // enabled exactly when canTest holds.
        QTest::newRow("a group test, no round counted") << true << 0 << 0 << true << u"测试中…"_s << false;
        QTest::newRow("negative total") << true << -1 << 0 << true << u"测试中…"_s << false;
        QTest::newRow("counting") << true << 10 << 7 << true << u"测试中… 3/10"_s << false;
        QTest::newRow("more left than counted") << true << 5 << 7 << true << u"测试中… 0/5"_s << false;
    }
    void testAll()
    {
        QFETCH(bool, measuring);
        QFETCH(int, total);
        QFETCH(int, remaining);
        QFETCH(bool, canTest);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        const auto look = KitRules::testAll(measuring, total, remaining, canTest);
        QCOMPARE(look.text, text);
        QCOMPARE(look.enabled, enabled);
        QCOMPARE(look.measuring, measuring);
        // Only the idle look carries the speedometer symbol; while measuring the symbol is an
        // empty string.
        QCOMPARE(look.symbol, measuring ? QString() : u"speedometer"_s);
    }

    void noticeSymbol_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("badge");
        // The badge name trims the fill style. exclamationmark.triangle.fill keeps only
        // exclamationmark, checkmark.circle.fill keeps checkmark.circle, and a plain name passes
        // through unchanged.
        QTest::newRow("triangle fill") << u"exclamationmark.triangle.fill"_s << u"exclamationmark"_s;
        QTest::newRow("circle fill") << u"checkmark.circle.fill"_s << u"checkmark.circle"_s;
        QTest::newRow("plain") << u"bolt"_s << u"bolt"_s;
    }
    void noticeSymbol()
    {
        QFETCH(QString, icon);
        QFETCH(QString, badge);
        QCOMPARE(KitRules::noticeSymbol(icon), badge);
    }

    void errorText()
    {
        // The example is offered only for the node-format message, and only when an example string
        // is actually supplied; any other message or a missing example hides it.
        const std::optional<QString> example = u"Proxy = http, 1.2.3.4, 80"_s;
        // The example only with the format message.
        QVERIFY(!KitRules::errorText(u"connection refused"_s, example).showExample);
        QVERIFY(KitRules::errorText(u"节点格式不正确"_s, example).showExample);
        QVERIFY(!KitRules::errorText(u"节点格式不正确"_s, std::nullopt).showExample);
        // Details only when the raw text is not the headline itself.
        const auto refused = KitRules::errorText(u"connection refused"_s, std::nullopt);
        // A recognised raw error gets a readable headline and keeps the raw text as details. Raw
        // text that already equals a headline gets no details, so nothing is shown twice.
        QCOMPARE(refused.headline, u"无法连接到服务器"_s);
        QCOMPARE(refused.details, std::optional<QString>(u"connection refused"_s));
        const auto plain = KitRules::errorText(u"名称已被使用"_s, std::nullopt);
        QCOMPARE(plain.headline, u"名称已被使用"_s);
        QVERIFY(!plain.details);
        // Nor when it only repeats the headline and the hint: a time-out is told once.
        const QString timedOut = u"操作超时，已停止配置检查，请检查订阅或规则集是否可访问后重试"_s;
        // Both inputs end in the same time-out line. After the subscription message, that line
        // becomes the hint and is not repeated as details. After the config-check message, it
        // lands in details and stays out of the hint, which the test requires to exist.
        const auto added = KitRules::errorText(u"订阅没有添加，配置没有改动，请确认地址可以访问，且内容是节点列表\n"_s + timedOut, std::nullopt);
        QCOMPARE(added.hint, std::optional(timedOut));
        QVERIFY(!added.details);
        const auto saved = KitRules::errorText(u"配置检查未通过，没有保存\n"_s + timedOut, std::nullopt);
        QVERIFY(saved.details && saved.details->contains(timedOut));
        QVERIFY(!saved.hint->contains(timedOut));
    }

    void bigNumber_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("number");
        QTest::addColumn<int>("decimals");
        QTest::newRow("one decimal") << u"12.5"_s << 12.5 << 1;
        QTest::newRow("five decimals") << u"3.14159"_s << 3.14159 << 5;
        // Unparsable and empty input both give 0 with 0 decimals. A comma is accepted as the group
        // separator by default, and decimals counts the digits after the point, so 1,234.5 gives
        // 1234.5 with 1.
        QTest::newRow("not a number") << u"abc"_s << 0.0 << 0;
        QTest::newRow("thousands separator") << u"1,234.5"_s << 1234.5 << 1;
        QTest::newRow("whole") << u"42"_s << 42.0 << 0;
        QTest::newRow("empty") << QString() << 0.0 << 0;
    }
    void bigNumber()
    {
        QFETCH(QString, value);
        QFETCH(double, number);
        QFETCH(int, decimals);
        const auto v = KitRules::bigNumber(value);
        QCOMPARE(v.number, number);
        QCOMPARE(v.decimals, decimals);
        // What is shown: at most two decimals.
        if (value == u"3.14159")
            QCOMPARE(KitRules::metricText(v.number, v.decimals), u"3.14"_s);
    }

    void localeGroupSeparator()
    {
        // Once a narrow no-break space is named as the separator, a different space character no
        // longer parses and the value falls back to 0. Only the given separator is stripped.
        QCOMPARE(KitRules::bigNumber(u"1 234"_s, QChar(0x202F)).number, 0.0); // another space is no separator
        QCOMPARE(KitRules::bigNumber(QString(u"1"_s + QChar(0x202F) + u"234"_s), QChar(0x202F)).number, 1234.0);
    }

    void metricText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        // Ties round to even: 2.5 gives 2, 3.5 gives 4, and 1.25 at one decimal gives 1.2. NaN,
        // infinity and negatives all print as zero with the requested decimals. Decimals are
        // clamped to 0 through 2, so 7 acts as 2 and -3 acts as 0, which makes 7.6 print as 8.
        QTest::newRow("tie to even") << 2.5 << 0 << u"2"_s;
        QTest::newRow("tie to even, 3.5") << 3.5 << 0 << u"4"_s;
        QTest::newRow("1.25 one decimal") << 1.25 << 1 << u"1.2"_s;
        QTest::newRow("NaN") << std::nan("") << 1 << u"0.0"_s;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0 << u"0"_s;
        QTest::newRow("negative") << -1.0 << 2 << u"0.00"_s;
        QTest::newRow("decimals clamped to 2") << 1.23456 << 7 << u"1.23"_s;
        QTest::newRow("decimals below 0") << 7.6 << -3 << u"8"_s;
    }
    void metricText()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(KitRules::metricText(value, decimals), text);
    }

    void entranceDelay_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("delay");
        // The delay grows by 0.035 s per index (index 3 gives 0.105) and stops growing at index 6
        // (0.21). Index 10 also gives 0.21, and negative indices give 0.
        QTest::newRow("0") << 0 << 0.0;
        QTest::newRow("3") << 3 << 0.105;
        QTest::newRow("6") << 6 << 0.21;
        QTest::newRow("10") << 10 << 0.21;
        QTest::newRow("negative") << -2 << 0.0;
    }
    void entranceDelay()
    {
        QFETCH(int, index);
        QFETCH(double, delay);
        // The comparison uses a tolerance because 3 × 0.035 is not exact in binary floating point.
        QVERIFY(qAbs(KitRules::entranceDelay(index) - delay) < 1e-12);
    }

    // A repaint inside the card fills the plain surface; one that reaches a corner's curve or the
    // border paints the whole card.
    void insideCardFill_data()
    {
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<bool>("inside");
        // The card: (8, 8) to (408, 308), radius 16.
        QTest::newRow("middle") << QRectF(100, 100, 50, 50) << true;
        // The corner arc is centred at (392, 292) with radius 16. This strip's far corner (402,
        // 302) lies about 14.1 from that centre, inside the arc, so it is accepted. The next row
        // reaches (404, 304), about 17 away, so it is rejected. The border and shadow rows touch
        // or cross the card's edge, and an empty rect is never inside.
        QTest::newRow("scroll bar strip, clear of the corner's curve") << QRectF(388, 50, 14, 252) << true;
        QTest::newRow("into the corner's curve") << QRectF(388, 50, 16, 254) << false;
        QTest::newRow("on the border") << QRectF(8, 100, 20, 20) << false;
        QTest::newRow("over the shadow") << QRectF(0, 0, 40, 40) << false;
        QTest::newRow("the whole widget") << QRectF(0, 0, 416, 316) << false;
        QTest::newRow("empty") << QRectF() << false;
    }
    void insideCardFill()
    {
        QFETCH(QRectF, area);
        QFETCH(bool, inside);
        QCOMPARE(KitRules::insideCardFill(QRectF(8, 8, 400, 300), 16, area), inside);
    }

    void pageScrollInset_data()
    {
        QTest::addColumn<QList<double>>("viewports");
        QTest::addColumn<double>("outer");
        QTest::addColumn<double>("inset");
        // The inset is the outer width minus the widest measured viewport, and never negative. 900
        // minus 885 gives 15, and among 600, 885 and 700 only 885 counts. An empty list, a zero
        // viewport or a viewport at least as wide as the outer width all give 0.
        QTest::newRow("nothing measured") << QList<double>{} << 900.0 << 0.0;
        QTest::newRow("viewport 0") << QList<double>{0.0} << 900.0 << 0.0;
        QTest::newRow("outer narrower") << QList<double>{900.0} << 880.0 << 0.0;
        QTest::newRow("equal") << QList<double>{900.0} << 900.0 << 0.0;
        QTest::newRow("scroll bar") << QList<double>{885.0} << 900.0 << 15.0;
        QTest::newRow("several viewports: the widest") << QList<double>{600.0, 885.0, 700.0} << 900.0 << 15.0;
    }
    void pageScrollInset()
    {
        QFETCH(QList<double>, viewports);
        QFETCH(double, outer);
        QFETCH(double, inset);
        QCOMPARE(KitRules::pageScrollInset(viewports, outer), inset);
    }

    void statusBadge()
    {
        // Without a tone the badge falls back to ink2 with a 0.08 wash; a given tone is kept with
        // a 0.1 wash.
        QCOMPARE(KitRules::statusBadge(std::nullopt), (KitRules::StatusBadgeLook{ColorToken::ink2, 0.08}));
        QCOMPARE(KitRules::statusBadge(ColorToken::ok), (KitRules::StatusBadgeLook{ColorToken::ok, 0.1}));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestKitRules)
#include "tst_kitrules.moc"
