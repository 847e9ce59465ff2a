/*
 * Tests PolicyGroupCollapseState: a map from profile path to the set of folded group names, kept
 * in memory and as JSON stored under its defaultsKey in Defaults. setCollapsed edits the map
 * directly. update reads the stored state, applies one change and writes it back. store, load,
 * encode and decode move the state to and from bytes. The stored() helper parses those bytes so
 * the tests can assert on a JSON object of profile paths mapped to name arrays.
 */
#include "config/PolicyGroupCollapseState.h"

#include "Platform/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString home = u"/home/u/.local/share/Palvex/profiles/Home.conf"_s;
// The second path holds non-ASCII characters, so JSON object keys are checked beyond ASCII.
const QString work = u"/home/u/.local/share/Palvex/profiles/工作.conf"_s;

// A missing key yields an empty array, which is not a JSON object and so stops the test with
// qFatal; it is only called after something has been stored.
QJsonObject stored(const Defaults &defaults)
{
    const QJsonDocument document = QJsonDocument::fromJson(defaults.data(PolicyGroupCollapseState::defaultsKey).value_or(QByteArray()));
    if (!document.isObject())
        qFatal("stored data is not a JSON object");
    return document.object();
}

} // namespace

class TestPolicyGroupCollapseState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void foldTwiceUnfoldAbsent();
    void unfoldLastRemovesProfile();
    void roundTripThroughDefaults();
    void garbageReadsEmpty_data();
    void garbageReadsEmpty();
};

void TestPolicyGroupCollapseState::foldTwiceUnfoldAbsent()
{
    PolicyGroupCollapseState state;
    // Folding the same group twice leaves one entry, since names are kept in a set.
    state.setCollapsed(true, u"Proxy"_s, home);
    state.setCollapsed(true, u"Proxy"_s, home);
    QCOMPARE(state.profiles.value(home), QSet<QString> { u"Proxy"_s });

    // The copy is compared afterwards to show that unfolding something absent changes nothing at
    // all.
    const PolicyGroupCollapseState before = state;
    state.setCollapsed(false, u"Media"_s, home); // not folded
    state.setCollapsed(false, u"Proxy"_s, work); // profile without entry
    QCOMPARE(state, before);
    // Unfolding in an unknown profile must not create an empty entry for it.
    QVERIFY(!state.profiles.contains(work));
}

void TestPolicyGroupCollapseState::unfoldLastRemovesProfile()
{
    const auto defaults = Defaults::inMemory();
    // Each update is a separate read, change and write on the in-memory Defaults.
    PolicyGroupCollapseState::update(*defaults, true, u"Proxy"_s, home);
    PolicyGroupCollapseState::update(*defaults, true, u"Media"_s, home);
    PolicyGroupCollapseState::update(*defaults, true, u"Auto"_s, work);
    // QJsonObject keeps its keys sorted, so the ASCII-named Home path comes before the CJK-named
    // one.
    QCOMPARE(stored(*defaults).keys(), (QStringList { home, work }));

    // Unfolding a profile's last folded group removes the profile key instead of leaving an empty
    // array.
    PolicyGroupCollapseState::update(*defaults, false, u"Proxy"_s, home);
    PolicyGroupCollapseState::update(*defaults, false, u"Media"_s, home);
    const QJsonObject object = stored(*defaults);
    QCOMPARE(object.keys(), QStringList { work });
    QCOMPARE(object.value(work).toArray().size(), 1);
    QCOMPARE(object.value(work).toArray().first().toString(), u"Auto"_s);
}

void TestPolicyGroupCollapseState::roundTripThroughDefaults()
{
    QTemporaryDir directory;
    PolicyGroupCollapseState state;
    // The group name holds CJK, a space and double quotes, so JSON escaping is exercised.
    state.setCollapsed(true, u"代理 \"1\""_s, work);
    state.setCollapsed(true, u"B"_s, home);
    state.setCollapsed(true, u"A"_s, home);
    {
        // This Defaults goes out of scope before a second instance reads the same directory, so
        // the state is read back from disk rather than from memory.
        Defaults defaults(directory.path(), Defaults::standardDomain);
        state.store(defaults);
    }
    Defaults reopened(directory.path(), Defaults::standardDomain);
    QCOMPARE(PolicyGroupCollapseState::load(reopened), state);
    // An unchanged state encodes to the same bytes, so storing it again announces nothing.
    QCOMPARE(state.encode(), PolicyGroupCollapseState::decode(state.encode()).encode());
}

void TestPolicyGroupCollapseState::garbageReadsEmpty_data()
{
    QTest::addColumn<QByteArray>("data");
    // The explicit length keeps the leading zero byte, which the char pointer constructor alone
    // would stop at; 1 + 1 + 8 bytes make 10.
    QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10);
    QTest::newRow("array") << QByteArray(R"([["/p.conf", ["A"]]])");
    // Each row breaks one part of the expected shape: a top-level object whose members are arrays
    // of strings.
    QTest::newRow("string member") << QByteArray(R"({"/p.conf": "A"})");
    QTest::newRow("number in array") << QByteArray(R"({"/p.conf": ["A", 1]})");
    QTest::newRow("trailing text") << QByteArray(R"({"/p.conf": ["A"]} x)");
    QTest::newRow("empty") << QByteArray();
}

void TestPolicyGroupCollapseState::garbageReadsEmpty()
{
    QFETCH(QByteArray, data);
    QCOMPARE(PolicyGroupCollapseState::decode(data), PolicyGroupCollapseState {});

    const auto defaults = Defaults::inMemory();
    // Garbage already sits under the key before the update.
    defaults->setData(PolicyGroupCollapseState::defaultsKey, data);
    // The update starts from an empty state instead of failing, and replaces the garbage with
    // valid JSON holding only the new fold.
    PolicyGroupCollapseState::update(*defaults, true, u"Proxy"_s, home);
    const QJsonObject object = stored(*defaults);
    QCOMPARE(object.keys(), QStringList { home });
    QCOMPARE(object.value(home).toArray().first().toString(), u"Proxy"_s);
}

// The class is declared with Q_OBJECT in this file, so its moc output is included below.
PALVEX_TEST_GUILESS_MAIN(TestPolicyGroupCollapseState)
#include "tst_policygroupcollapsestate.moc"
