// The view tests' recording operations: calls in order, and coroutines that wait for the answer
// the test releases, oldest first.
#include "ScriptedCoreActions.h"

#include "api/APIError.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Coroutines are free functions: a lambda's captures die with the lambda, before it resumes.
QCoro::Task<> update(ScriptedCoreActions *actions, std::optional<std::optional<QString>> *updated)
{
    // The nested optional tells "not answered yet" (outer empty) from an answer with no error text
    // (inner empty); it is set only after the test releases this call.
    const std::optional<QString> answer = co_await actions->config.updateSubscriptions();
    *updated = answer;
}

// The name is taken by value, so the coroutine frame holds its own copy after the caller's
// temporary is gone.
QCoro::Task<> switchTo(ScriptedCoreActions *actions, QString name, QStringList *switched)
{
    // A release that makes the awaited call throw APIError is recorded as the name plus the
    // message; a plain release is recorded as the name plus " ok".
    try {
        co_await actions->config.switchProfile(name);
        *switched << name + u" ok"_s;
    } catch (const APIError &e) {
        *switched << name + u' ' + e.message;
    }
}

} // namespace

class ScriptedCoreActionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsInOrderAndHoldsAnswers()
    {
        ScriptedCoreActions actions;
        std::optional<std::optional<QString>> updated;
        QStringList switched;
        auto updating = update(&actions, &updated);
        auto home = switchTo(&actions, u"Home"_s, &switched);
        // This call is recorded in calls but not awaited, so it never shows in waiting(); the
        // largest 64-bit unsigned id must come out in full decimal digits.
        actions.live.closeConnection(18446744073709551615ULL);
        auto work = switchTo(&actions, u"Work"_s, &switched);

        QCOMPARE(actions.calls, (QStringList { u"updateSubscriptions"_s, u"switchProfile Home"_s,
                                    u"closeConnection 18446744073709551615"_s, u"switchProfile Work"_s }));
        QCOMPARE(actions.waiting(), (QStringList { u"updateSubscriptions"_s, u"switchProfile Home"_s, u"switchProfile Work"_s }));
        QVERIFY(!updated);

        // Releasing answers the oldest waiting call, here updateSubscriptions; QTRY_VERIFY lets
        // the event loop run in case the coroutine resumes from it.
        QVERIFY(actions.release(u"订阅更新失败"_s));
        QTRY_VERIFY(updated.has_value());
        QCOMPARE(*updated, std::optional(u"订阅更新失败"_s));
        // Home is still waiting, because each release answers only one call.
        QVERIFY(switched.isEmpty());

        QVERIFY(actions.release());
        QTRY_COMPARE(switched, QStringList { u"Home ok"_s });
        // Given text, the switchProfile release throws an APIError carrying it, as the Work line
        // below shows.
        QVERIFY(actions.release(u"配置没有切换"_s));
        QTRY_COMPARE(switched, (QStringList { u"Home ok"_s, u"Work 配置没有切换"_s }));
        QVERIFY(actions.waiting().isEmpty());
        // release() returns false once nothing waits.
        QVERIFY(!actions.release());
    }
};

PALVEX_TEST_GUILESS_MAIN(ScriptedCoreActionsTest)
#include "tst_scriptedcoreactions.moc"
