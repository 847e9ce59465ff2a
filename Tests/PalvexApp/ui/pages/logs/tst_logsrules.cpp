// What the logs page derives from lines: severities, the filter, its counts and texts, and the
// copied and exported text.
#include "ui/pages/logs/LogSeverity.h"
#include "ui/pages/logs/LogsRules.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Registers LogSeverity as a metatype so QTest::addColumn<LogSeverity> and QFETCH can carry it in
// the data table's QVariants.
Q_DECLARE_METATYPE(LogSeverity)

namespace {

// Builds a LogLine in its field order (id, time, level, message); the default time is what the
// copy and export expectations below assume.
LogLine line(qint64 id, const QString &level, const QString &message, const QString &time = u"10:00:00"_s)
{
    return LogLine { id, time, level, message };
}

} // namespace

class TestLogsRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A level counts only as a whole word in any letter case: a shortened word ("Err"), a longer
    // one ("WARNINGS") and a padded one (" WARN") all stay normal, as do unknown and empty levels.
    void severityFromLevel_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<LogSeverity>("severity");
        QTest::newRow("WARN") << u"WARN"_s << LogSeverity::warning;
        QTest::newRow("warning, lower case") << u"warning"_s << LogSeverity::warning;
        QTest::newRow("Error, mixed case") << u"Error"_s << LogSeverity::error;
        QTest::newRow("FATAL") << u"FATAL"_s << LogSeverity::error;
        QTest::newRow("critical") << u"critical"_s << LogSeverity::error;
        QTest::newRow("ALERT") << u"ALERT"_s << LogSeverity::error;
        QTest::newRow("emerg") << u"emerg"_s << LogSeverity::error;
        QTest::newRow("PANIC") << u"PANIC"_s << LogSeverity::error;
        QTest::newRow("Err is no level word") << u"Err"_s << LogSeverity::normal;
        QTest::newRow("WARNINGS") << u"WARNINGS"_s << LogSeverity::normal;
        QTest::newRow("padded") << u" WARN"_s << LogSeverity::normal;
        QTest::newRow("APP") << u"APP"_s << LogSeverity::normal;
        QTest::newRow("INFO") << u"INFO"_s << LogSeverity::normal;
        QTest::newRow("empty") << QString() << LogSeverity::normal;
    }
    void severityFromLevel()
    {
        QFETCH(QString, level);
        QFETCH(LogSeverity, severity);
        QCOMPARE(LogSeverities::fromLevel(level), severity);
        // isProblem must agree with fromLevel on every row: true exactly when the severity is
        // warning or error.
        QCOMPARE(LogSeverities::isProblem(level), severity != LogSeverity::normal);
    }

    void filter_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("problemsOnly");
        QTest::addColumn<QList<qint64>>("shown");
        QTest::newRow("no filter") << QString() << false << QList<qint64> { 1, 2, 3, 4, 5, 6 };
        QTest::newRow("problems") << QString() << true << QList<qint64> { 1, 2, 4, 6 };
        // Levels WARN and WARNING, and a message holding the letters in another case.
        QTest::newRow("warn matches levels and messages") << u"warn"_s << false << QList<qint64> { 1, 3, 6 };
        // The two filters combine: "warn" passes 1, 3 and 6, problems pass 1, 2, 4 and 6, so only
        // 1 and 6 remain.
        QTest::newRow("problems and a search") << u"warn"_s << true << QList<qint64> { 1, 6 };
        QTest::newRow("the time is not searched") << u"10:00"_s << false << QList<qint64> {};
        // The leading space is searched as typed, and it still matches inside "connection
        // refused".
        QTest::newRow("not trimmed") << u" refused"_s << false << QList<qint64> { 2 };
        QTest::newRow("case of the search") << u"REFUSED"_s << false << QList<qint64> { 2 };
        QTest::newRow("across a line break") << u"a\nb"_s << false << QList<qint64> { 5 };
        QTest::newRow("Chinese") << u"中文"_s << false << QList<qint64> { 5 };
    }
    void filter()
    {
        QFETCH(QString, search);
        QFETCH(bool, problemsOnly);
        QFETCH(QList<qint64>, shown);
        const QList<LogLine> lines {
            line(1, u"WARN"_s, u"stale cache"_s),
            line(2, u"error"_s, u"connection refused"_s),
            line(3, u"INFO"_s, u"a Warning about nothing"_s),
            line(4, u"FATAL"_s, u"gone"_s),
            line(5, u"APP"_s, u"a\nb 中文"_s),
            line(6, u"WARNING"_s, u"disk"_s),
        };
        // Ids are collected in the loop's order, so the comparison also checks that passing keeps
        // the source order.
        QList<qint64> passed;
        for (const LogLine &l : lines)
            if (LogsRules::passes(l, { search, problemsOnly }))
                passed.append(l.id);
        QCOMPARE(passed, shown);
    }

    // 1500 lines, 12 warnings and 3 errors among them.
    void countsAndTexts()
    {
        QList<LogLine> lines;
        for (qint64 i = 0; i < 1500; ++i) {
            QString level = u"INFO"_s;
            if (i > 0 && i % 100 == 0 && i <= 1200)
                level = i % 200 == 0 ? u"WARN"_s : u"warning"_s;
            else if (i >= 1300 && i < 1303)
                level = QList { u"ERROR"_s, u"FATAL"_s, u"error"_s }.at(i - 1300);
            lines.append(line(i, level, u"m"_s));
        }
        QCOMPARE(LogsRules::problemCount(lines), 15);
        QCOMPARE(LogsRules::problemCount({}), 0);
        // The subtitle takes a different text once the count is zero rather than printing "0".
        QCOMPARE(LogsRules::subtitle(15), u"内核输出 · 15 条警告或错误"_s);
        QCOMPARE(LogsRules::subtitle(0), u"内核输出 · 没有警告"_s);
        // shownText takes the shown count, then the total; the fixed 2000 stays the same even for
        // an empty log.
        QCOMPARE(LogsRules::shownText(15, 1500), u"显示 15 / 1500 条 · 最多保留 2000 条"_s);
        QCOMPARE(LogsRules::shownText(0, 0), u"显示 0 / 0 条 · 最多保留 2000 条"_s);
        QCOMPARE(LogsRules::exportMessage(3), u"导出当前显示的 3 条日志"_s);
    }

    void copiedAndExportedText()
    {
        const QList<LogLine> abc { line(1, u"APP"_s, u"a"_s), line(2, u"APP"_s, u"b"_s), line(3, u"APP"_s, u"c"_s) };
        // Export puts each time in brackets and joins lines with one line break, with none after
        // the last.
        QCOMPARE(LogsRules::exportText(abc), u"[10:00:00] APP a\n[10:00:00] APP b\n[10:00:00] APP c"_s);
        QCOMPARE(LogsRules::exportText({ abc.first() }), u"[10:00:00] APP a"_s);
        QCOMPARE(LogsRules::exportText({}), QString());
        const LogLine twoLines = line(4, u"ERROR"_s, u"first\nsecond"_s, u"09:41:05"_s);
        // Copy leaves the time without brackets; a message's own line break is kept in both copy
        // and export.
        QCOMPARE(LogsRules::copyText({ twoLines, abc.first() }), u"09:41:05 ERROR first\nsecond\n10:00:00 APP a"_s);
        QCOMPARE(LogsRules::exportText({ twoLines }), u"[09:41:05] ERROR first\nsecond"_s);
        QCOMPARE(LogsRules::cellMessage(twoLines.message), u"first  second"_s);
        // cellMessage turns each "\n" into two spaces ("a\n\nb\r" gives "a", four spaces, "b\r")
        // and leaves "\r" as it is.
        QCOMPARE(LogsRules::cellMessage(u"a\n\nb\r"_s), u"a    b\r"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestLogsRules)
#include "tst_logsrules.moc"
