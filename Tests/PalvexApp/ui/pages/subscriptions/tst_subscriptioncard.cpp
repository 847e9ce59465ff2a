// The subscription card at an injected moment and time zone: the health table in its order, the
// days left across a day and a clock change, the expiry and traffic tones, the percent, byte
// texts at the 64-bit edges, the host and failure lines; the relative time in both languages;
// and the card itself: a legacy source's edit controls, the menus, copying, stacked tiles.
#include "ui/pages/subscriptions/RelativeTime.h"
#include "ui/pages/subscriptions/SubscriptionCard.h"
#include "ui/pages/subscriptions/SubscriptionCardModel.h"
#include "ui/pages/subscriptions/SubscriptionNoticeBanner.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/StatusControls.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QTest>
#include <QTimeZone>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QTimeZone berlin("Europe/Berlin");
const QTimeZone shanghai("Asia/Shanghai");
// Tuesday 10 March 2026, noon in Berlin.
const QDateTime noon(QDate(2026, 3, 10), QTime(12, 0), berlin);

// Stands for a missing figure; figure() turns it into nullopt.
constexpr qint64 none = -1;

std::optional<quint64> figure(qint64 value)
{
    return value == none ? std::nullopt : std::optional<quint64>(quint64(value));
}

// A named source with a URL, and a status only when one is given.
SubscriptionSource source(std::optional<SubscriptionStatus> status = std::nullopt)
{
    SubscriptionSource s;
    s.name = u"Sub"_s;
    s.url = u"https://sub.example.com/api?token=1"_s;
    s.status = std::move(status);
    return s;
}

// Each figure left as none becomes nullopt; the node count is fixed at 12.
SubscriptionStatus status(qint64 upload, qint64 download, qint64 total, qint64 expire = none)
{
    SubscriptionStatus st;
    st.group = u"Sub"_s;
    st.upload = figure(upload);
    st.download = figure(download);
    st.total = figure(total);
    st.expire = figure(expire);
    st.nodeCount = 12;
    return st;
}

// An instant given in seconds from noon, so at(-1) is one second before it.
qint64 at(qint64 offset)
{
    return noon.toSecsSinceEpoch() + offset;
}

// Keeps every text the card copies, so a test can check what went to the clipboard.
struct RecordingClipboard : Clipboard {
    QStringList texts;
    void setText(const QString &text) override { texts << text; }
};

// Lists a menu's entries as text, "-" for separators and " (off)" after disabled entries, so a
// whole menu can be compared at once.
QStringList titles(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions())
        out << (action->isSeparator() ? u"-"_s : action->text() + (action->isEnabled() ? QString() : u" (off)"_s));
    return out;
}

} // namespace

class TestSubscriptionCard : public QObject, CoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    void cleanup() { tearDown(); }

    void health_data()
    {
        QTest::addColumn<bool>("hasStatus");
        QTest::addColumn<QString>("error"); // "-": none
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("expire");
        QTest::addColumn<QString>("label");
        QTest::addColumn<DS::ColorToken>("tone");
        using DS::ColorToken;
        QTest::newRow("no status") << false << u"-"_s << none << none << none << u"等待更新"_s << ColorToken::off;
        // The expiry is an hour past, yet the error still wins.
        QTest::newRow("an error beats expired") << true << u"HTTP 403"_s << none << none << at(-3600) << u"更新失败"_s << ColorToken::fail;
        // An empty error text still counts as a failure.
        QTest::newRow("an empty error") << true << QString() << none << none << none << u"更新失败"_s << ColorToken::fail;
        QTest::newRow("expired") << true << u"-"_s << none << none << at(-1) << u"已过期"_s << ColorToken::fail;
        // 100 of 100 used, with an expiry an hour away: used up wins over expiring.
        QTest::newRow("used up before the 7 days") << true << u"-"_s << 100ll << 100ll << at(3600) << u"流量已用完"_s << ColorToken::fail;
        // 604799 s is 7 days less one second, so it is expiring; 604800 s is exactly 7 days and
        // healthy, so the cut is strictly under 7 days.
        QTest::newRow("expiring") << true << u"-"_s << none << none << at(604799) << u"即将到期"_s << ColorToken::warn;
        QTest::newRow("exactly 7 days") << true << u"-"_s << none << none << at(604800) << u"正常"_s << ColorToken::ok;
        // 95 of 100 used with an expiry 60 s away: expiring wins over the traffic warning.
        QTest::newRow("expiring beats 0.95") << true << u"-"_s << 95ll << 100ll << at(60) << u"即将到期"_s << ColorToken::warn;
        // 95/100 warns, while 90/100 stays healthy.
        QTest::newRow("0.95 used") << true << u"-"_s << 95ll << 100ll << none << u"流量即将用完"_s << ColorToken::warn;
        QTest::newRow("0.9 used") << true << u"-"_s << 90ll << 100ll << none << u"正常"_s << ColorToken::ok;
        // An expire of 0 reads as no expiry.
        QTest::newRow("expire 0 is none") << true << u"-"_s << none << none << 0ll << u"正常"_s << ColorToken::ok;
        // A total of 0 reads as unknown, so 500 used does not count as over.
        QTest::newRow("total 0 is unknown") << true << u"-"_s << 500ll << 0ll << none << u"正常"_s << ColorToken::ok;
    }

    void health()
    {
        QFETCH(bool, hasStatus);
        QFETCH(QString, error);
        QFETCH(qint64, used);
        QFETCH(qint64, total);
        QFETCH(qint64, expire);
        QFETCH(QString, label);
        QFETCH(DS::ColorToken, tone);
        std::optional<SubscriptionStatus> st;
        if (hasStatus) {
            // The used figure goes in as the download, with no upload.
            st = status(none, used, total, expire);
            if (error != u"-"_s)
                st->lastError = error;
        }
        const SubscriptionCardModel m = SubscriptionCardModel::make(source(st), noon);
        QCOMPARE(m.health.label, label);
        QCOMPARE(m.health.tone, tone);
        // The icon takes the health's tone, the accent when healthy.
        QCOMPARE(m.iconTone, tone == DS::ColorToken::ok ? DS::ColorToken::accent : tone);
    }

    // The core reports a source as soon as it loads it, before its first download has ended: that
    // status reads as waiting (not healthy) and counts no node, until a fetch or an error comes.
    void firstDownload_data()
    {
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<qint64>("nodeCount");
        QTest::addColumn<QString>("error"); // "-": none
        QTest::addColumn<QString>("label");
        QTest::addColumn<DS::ColorToken>("tone");
        QTest::addColumn<QString>("nodes");
        using DS::ColorToken;
        // Without a fetch, nodes or an error, the card is waiting and the node tile shows a dash.
        QTest::newRow("not downloaded yet") << false << 0ll << u"-"_s << u"等待更新"_s << ColorToken::off << u"—"_s;
        QTest::newRow("first download failed") << false << 0ll << u"HTTP 404"_s << u"更新失败"_s << ColorToken::fail
                                               << u"0 个"_s;
        QTest::newRow("downloaded, no node") << true << 0ll << u"-"_s << u"正常"_s << ColorToken::ok << u"0 个"_s;
        // Nodes without a fetch time count as healthy.
        QTest::newRow("nodes without a fetch time") << false << 3ll << u"-"_s << u"正常"_s << ColorToken::ok << u"3 个"_s;
    }

    void firstDownload()
    {
        QFETCH(bool, fetched);
        QFETCH(qint64, nodeCount);
        QFETCH(QString, error);
        QFETCH(QString, label);
        QFETCH(DS::ColorToken, tone);
        QFETCH(QString, nodes);
        SubscriptionStatus st;
        st.group = u"Sub"_s;
        st.nodeCount = nodeCount;
        if (fetched)
            st.lastFetch = quint64(at(-60));
        if (error != u"-"_s)
            st.lastError = error;
        const SubscriptionCardModel m = SubscriptionCardModel::make(source(st), noon);
        QCOMPARE(m.health, (SubscriptionCardModel::Health { label, tone }));
        QCOMPARE(m.nodes.value, nodes);
        QCOMPARE(m.update.note, fetched ? u"上次 1 分钟前"_s : u"尚未下载"_s);
    }

    // Calendar days in now's zone: earlier and later today, a clock change, another zone.
    void daysLeft_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("expiry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<DS::ColorToken>("tone");
        QTest::addColumn<QString>("health");
        using DS::ColorToken;
        // An expiry at 08:00 the same day has already passed: the note still says today, but the
        // tone and health say expired.
        QTest::newRow("earlier today") << noon << QDateTime(QDate(2026, 3, 10), QTime(8, 0), berlin) << u"今天到期"_s
                                       << ColorToken::fail << u"已过期"_s;
        QTest::newRow("later today") << noon << QDateTime(QDate(2026, 3, 10), QTime(23, 59), berlin) << u"今天到期"_s
                                     << ColorToken::warn << u"即将到期"_s;
        // From 7 March 23:00 to 10 March 12:00 is 61 hours, but three calendar days, so it shows
        // 3.
        QTest::newRow("three days ago") << noon << QDateTime(QDate(2026, 3, 7), QTime(23, 0), berlin)
                                        << u"已过期 3 天"_s << ColorToken::fail << u"已过期"_s;
        // 29 March has 23 hours in Berlin: 35 hours ahead are still two days.
        const QDateTime beforeChange(QDate(2026, 3, 28), QTime(12, 0), berlin);
        QTest::newRow("over a clock change") << beforeChange << QDateTime(QDate(2026, 3, 30), QTime(0, 0), berlin)
                                             << u"剩余 2 天"_s << ColorToken::warn << u"即将到期"_s;
        // 2026 is not a leap year, so one year on is 365 days; beyond the warning window the tone
        // is plain ink.
        QTest::newRow("in a year") << noon << QDateTime(QDate(2027, 3, 10), QTime(12, 0), berlin) << u"剩余 365 天"_s
                                   << ColorToken::ink << u"正常"_s;
        // The same two instants: the same day in UTC, the next day in Shanghai.
        const QDateTime utcNoon(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
        const QDateTime late(QDate(2026, 3, 10), QTime(23, 0), QTimeZone::utc());
        QTest::newRow("in UTC") << utcNoon << late << u"今天到期"_s << ColorToken::warn << u"即将到期"_s;
        // UTC noon is 20:00 in Shanghai, and 23:00 UTC is 07:00 the next day there, so the count
        // is one day.
        QTest::newRow("in Shanghai") << utcNoon.toTimeZone(shanghai) << late << u"剩余 1 天"_s << ColorToken::warn
                                     << u"即将到期"_s;
    }

    void daysLeft()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, expiry);
        QFETCH(QString, text);
        QFETCH(DS::ColorToken, tone);
        QFETCH(QString, health);
        QVERIFY(now.isValid() && expiry.isValid());
        const SubscriptionCardModel m
            = SubscriptionCardModel::make(source(status(none, none, none, expiry.toSecsSinceEpoch())), now);
        QCOMPARE(m.expiry.note, text);
        QCOMPARE(m.expiry.tone, tone);
        QCOMPARE(m.health.label, health);
    }

    void traffic_data()
    {
        QTest::addColumn<qint64>("upload");
        QTest::addColumn<qint64>("download");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("percent"); // "": none
        QTest::addColumn<DS::ColorToken>("tone");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("totalText");
        QTest::addColumn<QString>("note");
        using DS::ColorToken;
        const qint64 gib = 1ll << 30;
        // 1 of 8 GiB is 12.5%, shown as 13%; below 80% the tone is the accent.
        QTest::newRow("an eighth") << none << gib << 8 * gib << u"13% 已用"_s << ColorToken::accent << u"1 GB"_s
                                   << u"/ 8 GB"_s << u"剩余 7 GB"_s;
        // Upload and download add up: 3 + 5 = 8 of 10 GiB, 80%, which warns.
        QTest::newRow("0.8") << 3 * gib << 5 * gib << 10 * gib << u"80% 已用"_s << ColorToken::warn << u"8 GB"_s
                             << u"/ 10 GB"_s << u"剩余 2 GB"_s;
        QTest::newRow("0.9") << none << 9 * gib << 10 * gib << u"90% 已用"_s << ColorToken::warn << u"9 GB"_s
                             << u"/ 10 GB"_s << u"剩余 1 GB"_s;
        // 95 of 100 B turns the traffic tone to fail, although the health only warns at that
        // share.
        QTest::newRow("0.95") << 95ll << none << 100ll << u"95% 已用"_s << ColorToken::fail << u"95 B"_s << u"/ 100 B"_s
                              << u"剩余 5 B"_s;
        // 512 + 512 = 1024 B equals the total: 100%, shown as 1 KB, with the used-up note.
        QTest::newRow("used equals total") << 512ll << 512ll << 1024ll << u"100% 已用"_s << ColorToken::fail
                                           << u"1 KB"_s << u"/ 1 KB"_s << u"本期流量已用完"_s;
        // With no upload or download figure there is no percent, and the used text says not
        // provided.
        QTest::newRow("no figures") << none << none << 100ll << QString() << ColorToken::accent << u"未提供"_s
                                    << u"/ 100 B"_s << u"服务商未提供完整流量信息"_s;
        // A total of 0 gives no percent and no total text, but the used bytes still show as 20 B.
        QTest::newRow("total 0") << 10ll << 10ll << 0ll << QString() << ColorToken::accent << u"20 B"_s << QString()
                                 << u"服务商未提供完整流量信息"_s;
        // The sum saturates; the count shown is clamped to the largest signed 64-bit value.
        QTest::newRow("past 64 bits") << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max()
                                      << 1000ll << u"100% 已用"_s << ColorToken::fail << u"8 EB"_s << u"/ 1000 B"_s
                                      << u"本期流量已用完"_s;
    }

    void traffic()
    {
        QFETCH(qint64, upload);
        QFETCH(qint64, download);
        QFETCH(qint64, total);
        QFETCH(QString, percent);
        QFETCH(DS::ColorToken, tone);
        QFETCH(QString, used);
        QFETCH(QString, totalText);
        QFETCH(QString, note);
        SubscriptionStatus st = status(upload, download, total);
        // Raising upload to the unsigned maximum checks that usedTraffic saturates rather than
        // wraps.
        if (upload == std::numeric_limits<qint64>::max()) {
            st.upload = std::numeric_limits<quint64>::max();
            QCOMPARE(SubscriptionCardModel::usedTraffic(st), std::numeric_limits<quint64>::max());
        }
        const SubscriptionCardModel m = SubscriptionCardModel::make(source(st), noon);
        QCOMPARE(m.percent.value_or(QString()), percent);
        QCOMPARE(m.trafficTone, tone);
        QCOMPARE(m.used, used);
        QCOMPARE(m.total.value_or(QString()), totalText);
        QCOMPARE(m.trafficNote, note);
    }

    void byteText_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << u"0 B"_s;
        // The unit steps every 1024: 1023 B stays in bytes.
        QTest::newRow("below a KB") << quint64(1023) << u"1023 B"_s;
        QTest::newRow("a KB") << quint64(1024) << u"1 KB"_s;
        // 1536 × 1024 bytes is 1.5 MB; whole values drop their decimals, as in 1 KB.
        QTest::newRow("a MB and a half") << quint64(1536) * 1024 << u"1.5 MB"_s;
        QTest::newRow("hundredths of a GB") << (quint64(1) << 30) * 123 / 100 << u"1.23 GB"_s;
        // 2^63 − 1 bytes is just under 8 EiB, and the unsigned maximum shows the same 8 EB, since
        // the count shown is clamped to the signed maximum.
        QTest::newRow("largest signed") << quint64(std::numeric_limits<qint64>::max()) << u"8 EB"_s;
        QTest::newRow("largest unsigned") << std::numeric_limits<quint64>::max() << u"8 EB"_s;
    }

    void byteText()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(SubscriptionCardModel::byteText(bytes), text);
    }

    void tilesAndLines()
    {
        // No status: every figure says it is missing, and nothing fails.
        SubscriptionSource s = source();
        // 43200 s is 12 hours.
        s.intervalSeconds = 43200;
        SubscriptionCardModel m = SubscriptionCardModel::make(s, noon);
        QCOMPARE(m.expiry, (SubscriptionCardModel::Tile { u"到期时间"_s, u"未提供"_s, u"服务商未提供到期信息"_s }));
        QCOMPARE(m.nodes, (SubscriptionCardModel::Tile { u"节点"_s, u"—"_s, u"未设置过滤"_s }));
        QCOMPARE(m.update, (SubscriptionCardModel::Tile { u"自动更新"_s, u"每 12 小时"_s, u"尚未下载"_s }));
        QCOMPARE(m.fraction, std::nullopt);
        QVERIFY(!m.failure);
        // The host comes from the source URL.
        QCOMPARE(m.host, u"sub.example.com"_s);

        // From noon on 10 March to 09:00 on 1 April is 22 calendar days: 21 to the end of March,
        // plus one.
        SubscriptionStatus st = status(none, none, none, QDateTime(QDate(2026, 4, 1), QTime(9, 0), berlin).toSecsSinceEpoch());
        // A fetch 300 s before noon gives the five-minute note.
        st.lastFetch = quint64(at(-300));
        s.filter = u"香港|HK"_s;
        s.status = st;
        m = SubscriptionCardModel::make(s, noon);
        QCOMPARE(m.expiry.value, u"2026/04/01"_s);
        QCOMPARE(m.expiry.note, u"剩余 22 天"_s);
        QCOMPARE(m.nodes, (SubscriptionCardModel::Tile { u"节点"_s, u"12 个"_s, u"按「香港|HK」过滤"_s }));
        QCOMPARE(m.update.note, u"上次 5 分钟前"_s);

        // A file URL, text that is not a URL and an empty string all read as a local file.
        for (const QString &url : { u"file:///home/me/nodes.txt"_s, u"not a url at all"_s, QString() })
            QCOMPARE(SubscriptionCardModel::hostOf(url), u"本地文件"_s);
    }

    // The hint goes on with the kept-nodes remark only while nodes remain.
    void failure()
    {
        SubscriptionStatus st = status(none, none, none);
        st.lastError = u"HTTP 403 Forbidden"_s;
        st.nodeCount = 0;
        SubscriptionCardModel m = SubscriptionCardModel::make(source(st), noon);
        QVERIFY(m.failure);
        // An HTTP 403 maps to the headline for a refused request.
        QCOMPARE(m.failure->headline, u"订阅服务器拒绝了访问"_s);
        QVERIFY(!m.failure->hint.isEmpty());
        // With no nodes left, the hint stands alone.
        QCOMPARE(m.failure->hintText(), m.failure->hint);
        QCOMPARE(m.failure->raw, u"HTTP 403 Forbidden"_s);
        st.nodeCount = 3;
        m = SubscriptionCardModel::make(source(st), noon);
        // The hint's full stop gives way to the remark: no "。；".
        QVERIFY(m.failure->hint.endsWith(u"。"_s));
        // chopped(1) drops the hint's final full stop before the remark is added.
        QCOMPARE(m.failure->hintText(), m.failure->hint.chopped(1) + u"；当前继续使用上次下载的节点"_s);
        QVERIFY(!m.failure->hintText().contains(u"。；"_s));
        // joined trims the trailing ". " from the first part before appending, and plainly
        // concatenates when there is no full stop.
        QCOMPARE(SubscriptionCardModel::Failure::joined(u"Try again later. "_s, u"; still using the last nodes"_s),
            u"Try again later; still using the last nodes"_s);
        QCOMPARE(SubscriptionCardModel::Failure::joined(u"再试"_s, u"；当前"_s), u"再试；当前"_s);
    }

    void relativeTime_data()
    {
        QTest::addColumn<qint64>("offset"); // seconds before now; negative is ahead
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        // 30 s before reads as now.
        QTest::newRow("seconds") << 30ll << u"现在"_s << u"now"_s;
        QTest::newRow("minutes") << 300ll << u"5 分钟前"_s << u"5 min. ago"_s;
        QTest::newRow("hours") << 3 * 3600ll << u"3 小时前"_s << u"3 hr. ago"_s;
        QTest::newRow("ahead") << -2 * 3600ll << u"2 小时后"_s << u"in 2 hr."_s;
        // 30 hours before reads as yesterday, not as hours.
        QTest::newRow("yesterday") << 30 * 3600ll << u"昨天"_s << u"yesterday"_s;
        QTest::newRow("days") << 3 * 86400ll << u"3 天前"_s << u"3 days ago"_s;
        // Counts round down: 15 days is 2 weeks, 65 days 2 months, and 800 days 2 years.
        QTest::newRow("weeks") << 15 * 86400ll << u"2 周前"_s << u"2 wk. ago"_s;
        QTest::newRow("months") << 65 * 86400ll << u"2 个月前"_s << u"2 mo. ago"_s;
        QTest::newRow("years") << 800 * 86400ll << u"2 年前"_s << u"2 yr. ago"_s;
    }

    void relativeTime()
    {
        QFETCH(qint64, offset);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        // A negative offset puts the time after noon, which is read as ahead.
        const QDateTime then = noon.addSecs(-offset);
        QCOMPARE(RelativeTime::named(then, noon, false), chinese);
        QCOMPARE(RelativeTime::named(then, noon, true), english);
    }

    // In English a subscription's and a node's names stay as written, also where they read like
    // interface words: the card's title, the banner's title and its lists.
    void englishNamesAsWritten()
    {
        setUp(CoreProgram::placeholder, "[Proxy]\n");
        // Installs a Localizer reading the bundle's table, so the card and banner below render in
        // English.
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        // Uninstalls the localizer when the test ends, so later tests use the default language.
        const auto restore = qScopeGuard([] { Localization::install(nullptr); });
        const auto core = makeCore();
        ScriptedCoreActions actions;
        RecordingClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        SubscriptionSource named = source();
        named.name = u"订阅"_s;
        // No callbacks, and a clock fixed at noon.
        SubscriptionCard card(context, named, {}, [] { return noon; });
        QCOMPARE(card.findChild<TokenLabel *>(u"subscriptionName"_s)->text(), u"订阅"_s);

        SubscriptionNoticeBanner banner(SubscriptionNotice { u"订阅"_s, { 100, { u"自动选择"_s }, {} } }, [] { },
                                        [] { return noon; });
        // The subscription's name keeps its written form inside the English title.
        QCOMPARE(banner.findChild<TokenLabel *>(u"noticeTitle"_s)->text(), u"“订阅” updated: 1 node added"_s);
        banner.setExpanded(true);
        // The added node's name appears in the change list as written.
        QVERIFY2(banner.changeLines().contains(u"自动选择"_s), qPrintable(banner.changeLines().join(u" | "_s)));
    }

    // A legacy source edits only in the text; rename, copy and delete stay; the tiles stack below
    // 540 points of width.
    void cardControls()
    {
        // The profile holds one legacy group with a policy-path.
        setUp(CoreProgram::placeholder, "[Proxy Group]\nOld = select, policy-path=https://o.example/list\n");
        {
            const auto core = makeCore();
            ScriptedCoreActions actions;
            RecordingClipboard clipboard;
            UiContext context { *core, actions, clipboard };
            QStringList ran;
            SubscriptionSource legacy = source(status(none, none, none));
            legacy.isLegacy = true;
            SubscriptionCard card(context, legacy,
                { [&] { ran << u"edit"_s; }, [&] { ran << u"rename"_s; }, [&] { ran << u"delete"_s; } },
                [] { return noon; });
            card.resize(700, card.sizeHint().height());
            // A legacy source cannot be edited from the card, and the tooltip says where to change
            // it.
            QVERIFY(!card.editButton()->isEnabled());
            QCOMPARE(card.editButton()->toolTip(), u"旧式订阅请在配置文本中修改"_s);
            // The more menu leaves out edit, while the context menu lists it disabled.
            QCOMPARE(titles(card.moreMenu()), (QStringList { u"修改名称…"_s, u"复制订阅地址"_s, u"-"_s, u"删除订阅"_s }));
            QMenu *menu = card.makeContextMenu();
            QCOMPARE(titles(menu), (QStringList { u"修改名称…"_s, u"编辑… (off)"_s, u"复制订阅地址"_s, u"删除订阅"_s }));
            // Entry 2 copies the source URL to the clipboard.
            menu->actions().at(2)->trigger();
            QCOMPARE(clipboard.texts, QStringList { legacy.url });
            // Rename and delete run their callbacks; the disabled edit entry was never triggered.
            menu->actions().at(0)->trigger();
            menu->actions().at(3)->trigger();
            QCOMPARE(ran, (QStringList { u"rename"_s, u"delete"_s }));
            // The context menu is owned by the caller here.
            delete menu;

            // The more menu's rename waits while a change may not start; the context menu's does not.
            CoreStateInjector(*core).setReloading(true);
            // refresh() makes the card read the reloading state again.
            card.refresh();
            QCOMPARE(titles(card.moreMenu()).first(), u"修改名称… (off)"_s);
            CoreStateInjector(*core).setReloading(false);

            // The header's tile takes the health's tone in place.
            auto *tile = card.findChild<IconTile *>();
            QVERIFY(tile);
            SubscriptionSource failing = source(status(none, none, none));
            failing.status->lastError = u"HTTP 403"_s;
            card.setSource(failing);
            // setSource reuses the same tile widget rather than building a new one.
            QCOMPARE(card.findChild<IconTile *>(), tile);
            QCOMPARE(tile->tone(), DS::ColorToken::fail);

            SubscriptionSource plain = source();
            card.setSource(plain);
            QCOMPARE(tile->tone(), card.model().iconTone);
            QVERIFY(card.editButton()->isEnabled());
            QCOMPARE(card.editButton()->toolTip(), u"修改地址、过滤条件和更新间隔"_s);
            QVERIFY(card.failureBlock()->isHidden());
            // A source with no status shows an empty bar at 0.3 opacity.
            QCOMPARE(card.usageBar()->shownOpacity(), 0.3);
            QCOMPARE(card.usageBar()->shownFraction(), 0.0);

            // The tiles alone, shown, so that every resize lays them out at once.
            DetailTiles tiles;
            tiles.set(card.model().expiry, card.model().nodes, card.model().update);
            // At 540 wide the three tiles sit in one row.
            tiles.resize(540, tiles.heightForWidth(540));
            tiles.show();
            QVERIFY(!tiles.stacked());
            QCOMPARE(tiles.tile(0)->y(), tiles.tile(2)->y());
            QVERIFY(tiles.tile(2)->x() > tiles.tile(1)->x());
            const int height = tiles.tile(0)->height();
            QVERIFY(height >= DetailTiles::minimumTileHeight);
            // In a row, the height for the width is one tile's height.
            QCOMPARE(tiles.heightForWidth(540), height);
            // One point narrower, the tiles stack.
            tiles.resize(539, tiles.heightForWidth(539));
            QVERIFY(tiles.stacked());
            // The stacked height is three tiles plus two gaps, and the third tile starts two tile
            // heights and two gaps down.
            QCOMPARE(tiles.heightForWidth(539), 3 * height + 2 * DetailTiles::spacing);
            QCOMPARE(tiles.tile(2)->y(), 2 * (height + DetailTiles::spacing));
            // Stacked tiles take the full width.
            QCOMPARE(tiles.tile(1)->width(), 539);
        }
    }

    // A tile's note is a sentence: in a narrow tile it wraps and the tiles grow for it, rather
    // than losing its end ("The provider gives no e…" under English at the smallest window).
    void longNoteWraps()
    {
        const QString sentence = u"The provider gives no expiry date, and this sentence is longer still"_s;
        const SubscriptionCardModel::Tile expiry { u"Expires"_s, u"Not Provided"_s, sentence };
        const SubscriptionCardModel::Tile other { u"Nodes"_s, u"0"_s, u"Filtered"_s };
        DetailTiles tiles;
        tiles.set(expiry, other, other);
        tiles.resize(540, tiles.heightForWidth(540));
        tiles.show();
        QLabel *note = nullptr;
        for (QLabel *label : tiles.findChildren<QLabel *>())
            if (label->text() == sentence)
                note = label;
        QVERIFY2(note, "the note is shown whole, not cut");
        // The sentence is wider than its label, so it must have wrapped.
        QVERIFY(QFontMetrics(note->font()).horizontalAdvance(sentence) > note->width()); // it did not fit on one line
        QVERIFY(note->height() >= note->heightForWidth(note->width()));
        // The note's bottom edge stays inside its tile.
        QVERIFY(note->mapTo(tiles.tile(0), QPoint(0, note->height())).y() <= tiles.tile(0)->height());
        QCOMPARE(tiles.tile(0)->height(), tiles.heightForWidth(540));
        // The wrapped note makes the tiles taller than their minimum height.
        QVERIFY(tiles.heightForWidth(540) > DetailTiles::minimumTileHeight);
    }
};

PALVEX_TEST_MAIN(TestSubscriptionCard)
#include "tst_subscriptioncard.moc"
