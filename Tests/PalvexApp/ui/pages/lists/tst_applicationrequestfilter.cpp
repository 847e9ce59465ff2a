// The application key of a request, the picker's counts and the sections' grouping: pure
// functions over process names, tested without widgets.
#include "ui/pages/lists/ApplicationRequestFilter.h"
#include "ui/pages/lists/RequestApplicationGroup.h"

#include "api/ActiveConnection.h"
#include "api/Connection.h"

#include "FakeRunningApps.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Process = std::optional<QString>;

// Two programs of one application, and one with a Chinese name.
QList<RunningApp> desktop()
{
    // Two program paths belong to the application Firefox, and wechat belongs to 微信. The tests
    // look these up by the bare program name.
    return {
        FakeRunningApps::app(u"/usr/lib/firefox/firefox"_s, u"Firefox"_s),
        FakeRunningApps::app(u"/usr/lib/firefox-esr/firefox-esr"_s, u"Firefox"_s),
        FakeRunningApps::app(u"/usr/bin/wechat"_s, u"微信"_s),
    };
}

// Formats each entry as "id=count" and keeps the list's order, so comparing the string also checks
// the sort. An empty list gives an empty string.
QString names(const QList<ApplicationRequestCount> &counts)
{
    QStringList parts;
    for (const ApplicationRequestCount &c : counts)
        parts << c.id + u'=' + QString::number(c.count);
    return parts.join(u", "_s);
}

// Sets only the id and the process; grouping reads nothing else.
Connection request(qint64 id, Process process)
{
    Connection c;
    c.id = id;
    c.process = std::move(process);
    return c;
}

} // namespace

// Registers std::optional<QString> so it can be used as a QTest data column.
Q_DECLARE_METATYPE(Process)

class ApplicationRequestFilterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The Chinese collation: Han before Latin.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }

    // A missing, empty, or whitespace-only name falls to 未识别应用, and the ideographic space U+3000
    // counts as whitespace too. Other names are trimmed at both ends, then mapped to their
    // application, and a name with no application is its own key.
    void key_data()
    {
        QTest::addColumn<Process>("process");
        QTest::addColumn<QString>("key");
        QTest::newRow("none") << Process() << u"未识别应用"_s;
        QTest::newRow("empty") << Process(u""_s) << u"未识别应用"_s;
        QTest::newRow("white space and line breaks") << Process(u"  \n\t\u3000"_s) << u"未识别应用"_s;
        QTest::newRow("trimmed") << Process(u" webapp "_s) << u"webapp"_s;
        QTest::newRow("trimmed line break") << Process(u"webapp\r\n"_s) << u"webapp"_s;
        QTest::newRow("application") << Process(u"firefox"_s) << u"Firefox"_s;
        QTest::newRow("its second program") << Process(u" firefox-esr"_s) << u"Firefox"_s;
        QTest::newRow("Chinese name") << Process(u"wechat"_s) << u"微信"_s;
        QTest::newRow("unknown is itself") << Process(u"curl"_s) << u"curl"_s;
        // Inside white space stays: only the ends are trimmed.
        QTest::newRow("inner space kept") << Process(u" my tool "_s) << u"my tool"_s;
    }
    void key()
    {
        QFETCH(Process, process);
        QFETCH(QString, key);
        FakeAppNames apps(desktop());
        QCOMPARE(ApplicationRequestFilter::key(process, *apps), key);
    }

    // The key is the same Chinese text in English; only its display translates.
    void unknownKeyIsNeverTranslated()
    {
        FakeAppNames apps(desktop(), true);
        QCOMPARE(ApplicationRequestFilter::key(std::nullopt, *apps), u"未识别应用"_s);
        QCOMPARE(ApplicationRequestFilter::key(u" "_s, *apps), u"未识别应用"_s);
    }

    // Entries are sorted by count, largest first, and ties follow the Chinese collation set in
    // initTestCase. For example, x1, x2 and x10 come in numeric order, and Foo comes before foo
    // whichever arrives first. Trimming and the application map merge counts, so firefox,
    // firefox-esr and " firefox " count as Firefox=3.
    void counts_data()
    {
        QTest::addColumn<QList<Process>>("processes");
        QTest::addColumn<QString>("counts");
        QTest::newRow("none") << QList<Process>() << QString();
        QTest::newRow("larger first") << QList<Process> { u"b"_s, u"a"_s, u"b"_s, u"c"_s, u"b"_s, u"c"_s }
                                      << u"b=3, c=2, a=1"_s;
        QTest::newRow("equal counts by value") << QList<Process> { u"x10"_s, u"x2"_s, u"x1"_s } << u"x1=1, x2=1, x10=1"_s;
        QTest::newRow("case ties in a fixed order") << QList<Process> { u"foo"_s, u"Foo"_s } << u"Foo=1, foo=1"_s;
        QTest::newRow("case ties, other input order") << QList<Process> { u"Foo"_s, u"foo"_s } << u"Foo=1, foo=1"_s;
        QTest::newRow("collating equal keys") << QList<Process> { u"app2"_s, u"app02"_s } << u"app02=1, app2=1"_s;
        QTest::newRow("one application's programs summed")
            << QList<Process> { u"firefox"_s, u"curl"_s, u"firefox-esr"_s, u" firefox "_s } << u"Firefox=3, curl=1"_s;
        QTest::newRow("unknown summed") << QList<Process> { Process(), u""_s, u" \n"_s, u"git"_s }
                                        << u"未识别应用=3, git=1"_s;
    }
    void counts()
    {
        QFETCH(QList<Process>, processes);
        QFETCH(QString, counts);
        FakeAppNames apps(desktop());
        QCOMPARE(names(ApplicationRequestFilter::counts(processes, *apps)), counts);
    }

    // With no selection every row shows. Otherwise the row's key must equal the selection.
    void shows()
    {
        FakeAppNames apps(desktop());
        QVERIFY(ApplicationRequestFilter::shows(std::nullopt, std::nullopt, *apps));
        QVERIFY(ApplicationRequestFilter::shows(std::nullopt, u"git"_s, *apps));
        QVERIFY(ApplicationRequestFilter::shows(u"Firefox"_s, u"firefox-esr"_s, *apps));
        QVERIFY(ApplicationRequestFilter::shows(u"未识别应用"_s, u"  "_s, *apps));
        QVERIFY(!ApplicationRequestFilter::shows(u"Firefox"_s, u"git"_s, *apps));
        // Exactly the key: neither the process name nor another letter case.
        QVERIFY(!ApplicationRequestFilter::shows(u"firefox"_s, u"firefox"_s, *apps));
        QVERIFY(!ApplicationRequestFilter::shows(u"Git"_s, u"git"_s, *apps));
    }

    // Groups by key whatever their sizes; rows keep the list's order inside a group.
    void grouping()
    {
        FakeAppNames apps(desktop());
        // zsh and Zsh give two keys, and app9 and app10 test numeric collation. Rows 3 and 8 have
        // no name and an empty name respectively.
        const QList<Connection> rows { request(1, u"zsh"_s), request(2, u"firefox"_s), request(3, std::nullopt),
            request(4, u"zsh"_s), request(5, u"firefox-esr"_s), request(6, u"zsh"_s), request(7, u"Zsh"_s),
            request(8, u""_s), request(9, u"app10"_s), request(10, u"app9"_s) };
        const auto groups = RequestApplicationGroup<Connection>::group(rows, [](const Connection &c) { return c.process; }, *apps);
        QStringList shape;
        for (const auto &g : groups) {
            QStringList ids;
            for (const Connection &c : g.rows)
                ids << QString::number(c.id);
            shape << g.id + u':' + ids.join(u',');
        }
        // Groups are ordered by key, unknown first, then app9, app10, Firefox, Zsh and zsh. zsh
        // comes last even though it has three rows, and its rows stay in the order 1, 4, 6.
        QCOMPARE(shape.join(u" | "_s), u"未识别应用:3,8 | app9:10 | app10:9 | Firefox:2,5 | Zsh:7 | zsh:1,4,6"_s);
    }

    void groupingEmptyAndCustomKey()
    {
        using Group = RequestApplicationGroup<ActiveConnection>;
        const auto process = [](const ActiveConnection &c) { return c.process; };
        // An empty input gives no groups, whatever the key function returns.
        QVERIFY(Group::group({}, process, [](const Process &) { return u"x"_s; }).isEmpty());

        ActiveConnection a;
        // The largest unsigned 64-bit id, which must come back unchanged in the group's rows.
        a.id = 18446744073709551615ULL;
        a.process = u"b"_s;
        ActiveConnection b;
        b.id = 2;
        b.process = u"a"_s;
        int asked = 0;
        // The key function upper-cases the name and counts its calls. With rows a, b, a the keys
        // are B, A, B.
        const auto groups = Group::group({ a, b, a }, process, [&asked](const Process &p) {
            ++asked;
            return p.value_or(QString()).toUpper();
        });
        // That gives two groups, with A sorted before B, and B holds both a rows in input order.
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].id, u"A"_s);
        QCOMPARE(groups[1].rows, (QList<ActiveConnection> { a, a }));
        // One question per process name, not per row.
        QCOMPARE(asked, 2);
    }
};

PALVEX_TEST_GUILESS_MAIN(ApplicationRequestFilterTest)
#include "tst_applicationrequestfilter.moc"
