#include "engine/ProblemReporter.h"

#include <QHash>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Notice = std::optional<ProblemNotice>;

// Settings that outlive one reporter, as the user's settings outlive one launch.
struct FakeSettings {
    QHash<QString, QString> values;

    ProblemReporter::SettingsStore store()
    {
        return {
            [this](const QString &key) -> std::optional<QString> {
                const auto it = values.constFind(key);
                return it == values.cend() ? std::nullopt : std::optional(*it);
            },
            [this](const QString &key, const std::optional<QString> &value) {
                if (value)
                    values.insert(key, *value);
                else
                    values.remove(key);
            },
        };
    }
};

// One launch: a reporter on a clock the test moves, and the notice on screen as Core keeps it.
struct Launch {
    FakeSettings &settings;
    ProblemReporter::TimePoint start = ProblemReporter::TimePoint(1000h);
    ProblemReporter::TimePoint clock = start;
    ProblemReporter reporter { settings.store(), [this] { return clock; } };
    Notice shown;

    explicit Launch(FakeSettings &s)
        : settings(s)
    { }

    // Reports at `at` after the start and publishes what comes back.
    Notice report(const QString &text, std::chrono::milliseconds at)
    {
        return publish(reporter.reportProblem(text, start + at, shown));
    }
    Notice publish(Notice notice)
    {
        if (notice)
            shown = notice;
        return notice;
    }
};

const QString refused = u"dial tcp 127.0.0.1:6170: connect: connection refused"_s;
const QString notFound = u"HTTP 404"_s;

} // namespace

class tst_ProblemReporter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void repeatWhileShownChangesNothing();
    void dismissedProblemHeldForAMinute_data();
    void dismissedProblemHeldForAMinute();
    void sameHeadlineNewDetailReplacesInPlace();
    void twoHeadlinesInARow();
    void lastActionErrorReportsOnlyNewValues();
    void failedStateReportsEveryAssignment();
    void freshHistoryShowsTheFirstFailureAgain();
    void staleResourceNoticeOncePerLaunchAndProfile();
    void resourceUpdateProblemText_data();
    void resourceUpdateProblemText();
    void startupRefreshNoticeHeadline();
};

void tst_ProblemReporter::repeatWhileShownChangesNothing()
{
    FakeSettings settings;
    Launch launch(settings);
    const Notice first = launch.report(refused, 0s);
    QVERIFY(first);
    QVERIFY(!first->id.isNull());
    QCOMPARE(first->error, FriendlyError::explain(refused));

    QCOMPARE(launch.report(refused, 10s), std::nullopt);
    // Even past the hold, the identical notice on screen is not published again.
    QCOMPARE(launch.report(refused, 120s), std::nullopt);
    QCOMPARE(launch.shown, first);
}

void tst_ProblemReporter::dismissedProblemHeldForAMinute_data()
{
    QTest::addColumn<QString>("again"); // the second text, same headline as the first
    QTest::newRow("same text") << refused;
    QTest::newRow("same headline, other text") << u"network is unreachable"_s;
}

void tst_ProblemReporter::dismissedProblemHeldForAMinute()
{
    QFETCH(QString, again);
    FakeSettings settings;
    Launch launch(settings);
    const Notice first = launch.report(refused, 0s);
    QVERIFY(first);
    launch.shown.reset(); // the user dismissed it

    QCOMPARE(launch.report(again, 10s), std::nullopt);
    // A held-back report does not renew the hold: it still ends 60 s after the first.
    QCOMPARE(launch.report(again, 59'999ms), std::nullopt);
    const Notice later = launch.report(again, 60s);
    QVERIFY(later);
    QVERIFY(later->id != first->id); // a new card, which brings the window forward
    QCOMPARE(later->error, FriendlyError::explain(again));
}

void tst_ProblemReporter::sameHeadlineNewDetailReplacesInPlace()
{
    FakeSettings settings;
    Launch launch(settings);
    const Notice first = launch.report(notFound, 0s);
    QVERIFY(first);

    const QString other = u"subscription answered status 404"_s;
    const Notice replaced = launch.report(other, 5s);
    QVERIFY(replaced);
    QCOMPARE(replaced->id, first->id);
    QCOMPARE(replaced->error.headline, first->error.headline);
    QCOMPARE(replaced->error.detail, std::optional(other));

    // The replacement renewed the headline's time: dismissed, it stays held until 65 s.
    launch.shown.reset();
    QCOMPARE(launch.report(notFound, 64s), std::nullopt);
    QVERIFY(launch.report(notFound, 65s));
}

void tst_ProblemReporter::twoHeadlinesInARow()
{
    FakeSettings settings;
    Launch launch(settings);
    const Notice first = launch.report(refused, 0s);
    const Notice second = launch.report(notFound, 1s);
    QVERIFY(first && second);
    QCOMPARE(second->id, first->id);
    QCOMPARE(second->error, FriendlyError::explain(notFound));

    // The first headline is still held back, although another card replaced it.
    QCOMPARE(launch.report(refused, 30s), std::nullopt);
    const Notice back = launch.report(refused, 60s);
    QVERIFY(back);
    QCOMPARE(back->id, first->id);
    QCOMPARE(back->error, FriendlyError::explain(refused));

    // The second headline's hold runs from its own publication.
    launch.shown.reset();
    QCOMPARE(launch.report(notFound, 60'999ms), std::nullopt);
    QVERIFY(launch.report(notFound, 61s));
    QCOMPARE(launch.reporter.recentProblems().size(), 2);

    // Publishing forgets the headlines whose hold has ended.
    const Notice other = launch.report(u"permission denied"_s, 200s);
    QVERIFY(other);
    QCOMPARE(launch.reporter.recentProblems().keys(), QList { other->error.headline });
}

void tst_ProblemReporter::lastActionErrorReportsOnlyNewValues()
{
    FakeSettings settings;
    Launch launch(settings);
    const std::optional<QString> none;
    const std::optional<QString> message = refused;

    const Notice first = launch.publish(launch.reporter.lastActionErrorAssigned(none, message, launch.shown));
    QVERIFY(first);
    launch.shown.reset();
    launch.clock = launch.start + 61s;

    // The same text again is no new error, although a report would now be shown.
    QCOMPARE(launch.reporter.lastActionErrorAssigned(message, message, launch.shown), std::nullopt);
    QCOMPARE(launch.reporter.lastActionErrorAssigned(message, none, launch.shown), std::nullopt);
    // Cleared and set again: reported.
    const Notice again = launch.publish(launch.reporter.lastActionErrorAssigned(none, message, launch.shown));
    QVERIFY(again);
    QVERIFY(again->id != first->id);

    // … and then subject to the hold, from the clock the reporter was given.
    launch.shown.reset();
    launch.clock = launch.start + 100s;
    QCOMPARE(launch.reporter.lastActionErrorAssigned(none, message, launch.shown), std::nullopt);
}

void tst_ProblemReporter::failedStateReportsEveryAssignment()
{
    FakeSettings settings;
    Launch launch(settings);
    const QString message = u"内核启动超时"_s;
    QVERIFY(launch.publish(launch.reporter.stateFailed(message, launch.shown)));
    launch.shown.reset();

    launch.clock = launch.start + 10s;
    QCOMPARE(launch.reporter.stateFailed(message, launch.shown), std::nullopt);
    launch.clock = launch.start + 60s;
    QVERIFY(launch.reporter.stateFailed(message, launch.shown));
}

void tst_ProblemReporter::freshHistoryShowsTheFirstFailureAgain()
{
    FakeSettings settings;
    Launch launch(settings);
    QVERIFY(launch.report(refused, 0s));
    launch.shown.reset();
    launch.reporter.clearRecentProblems();
    QVERIFY(launch.report(refused, 1s));

    launch.shown.reset();
    launch.reporter.profileActivated();
    QVERIFY(launch.report(refused, 2s));
}

void tst_ProblemReporter::staleResourceNoticeOncePerLaunchAndProfile()
{
    FakeSettings settings;
    const QString profileA = u"/home/u/.local/share/Palvex/profiles/A.conf"_s;
    const QString profileB = u"/home/u/.local/share/Palvex/profiles/B.conf"_s;
    const QString stale = u"subscription HK: HTTP 502, using stale cache"_s;
    const QString key = u"notices.resourceFailureProfile"_s;

    {
        Launch first(settings);
        const Notice notice
            = first.publish(first.reporter.reportResourceUpdateProblem(stale, profileA, first.shown));
        QVERIFY(notice);
        QCOMPARE(notice->error, FriendlyError::explain(stale));
        QVERIFY(notice->passive);
        QCOMPARE(settings.values.value(key), profileA);
        QVERIFY(first.reporter.resourceUpdateNoticeShown());

        // Once per launch, whatever the profile and however long after.
        first.shown.reset();
        first.clock = first.start + 1h;
        QCOMPARE(first.reporter.reportResourceUpdateProblem(stale, profileB, first.shown), std::nullopt);
        QCOMPARE(settings.values.value(key), profileA);
    }
    {
        Launch second(settings);
        // The profile it was shown for stays quiet in later launches …
        QCOMPARE(second.reporter.reportResourceUpdateProblem(stale, profileA, second.shown), std::nullopt);
        QVERIFY(!second.reporter.resourceUpdateNoticeShown());
        // … until a profile is activated.
        second.reporter.profileActivated();
        QVERIFY(!settings.values.contains(key));
        QVERIFY(second.reporter.reportResourceUpdateProblem(stale, profileB, second.shown));
        QCOMPARE(settings.values.value(key), profileB);
    }
    {
        Launch third(settings);
        // Another profile than the stored one gets its notice.
        QVERIFY(third.reporter.reportResourceUpdateProblem(stale, profileA, third.shown));
        QCOMPARE(settings.values.value(key), profileA);
    }
}

void tst_ProblemReporter::resourceUpdateProblemText_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text"); // null: not a resource problem

    const QString stale = u"subscription HK: download failed, using stale cache"_s;
    const QString database = u"geoip: using stale database cache"_s;
    const QString refresh = u"startup cache refresh failed: rules.dat timed out"_s;
    QTest::newRow("stale cache") << u"WARN"_s << stale << stale;
    QTest::newRow("stale database cache") << u"WARN"_s << database << database;
    QTest::newRow("startup refresh") << u"WARN"_s << refresh << u"后台更新未完成\n"_s + refresh;
    QTest::newRow("stale wins over refresh")
        << u"WARN"_s << u"startup cache refresh failed, using stale cache"_s
        << u"startup cache refresh failed, using stale cache"_s;
    QTest::newRow("other level") << u"INFO"_s << stale << QString();
    QTest::newRow("level is exact") << u"warn"_s << stale << QString();
    QTest::newRow("message is case-sensitive") << u"WARN"_s << u"Using Stale Cache"_s << QString();
    QTest::newRow("other warning") << u"WARN"_s << u"slow upstream"_s << QString();
}

void tst_ProblemReporter::resourceUpdateProblemText()
{
    QFETCH(QString, level);
    QFETCH(QString, message);
    QFETCH(QString, text);
    const std::optional<QString> found = ProblemReporter::resourceUpdateProblemText(level, message);
    QCOMPARE(found.has_value(), !text.isNull());
    if (found)
        QCOMPARE(*found, text);
}

void tst_ProblemReporter::startupRefreshNoticeHeadline()
{
    // No rule knows the refresh failure, so the Chinese first line heads the notice.
    FakeSettings settings;
    Launch launch(settings);
    const auto text
        = ProblemReporter::resourceUpdateProblemText(u"WARN", u"startup cache refresh failed: bad data"_s);
    QVERIFY(text);
    const Notice notice = launch.reporter.reportResourceUpdateProblem(*text, u"/p/A.conf"_s, launch.shown);
    QVERIFY(notice);
    QCOMPARE(notice->error.headline, u"后台更新未完成"_s);
    QCOMPARE(notice->error.detail, text);
}

PALVEX_TEST_GUILESS_MAIN(tst_ProblemReporter)
#include "tst_problemreporter.moc"
