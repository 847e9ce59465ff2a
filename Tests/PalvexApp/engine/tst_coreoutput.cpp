/*
 * Checks how CoreOutput turns a core's text output into log lines. Chunks are buffered until a
 * line feed. Each complete line is sorted into a timestamped log line, a plain OUT line or an
 * ERROR line, and handed to a Sink of four callbacks, which the Recorder supplies and records.
 * Further tests cover the size cap on one line, the remembered startup error, the static parsers
 * for core times and error line numbers, and the Utf8Stream decoder that turns byte chunks split
 * anywhere into text.
 */
#include "engine/CoreOutput.h"
#include "engine/Utf8Stream.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One call of the sink's append callback, with its four arguments; the defaulted == lets QCOMPARE
// compare whole lists of them.
struct Appended {
    std::optional<QString> time;
    QString level;
    QString message;
    // In the rows below this is true for OUT lines and every level except the exact upper-case
    // "ERROR", and false for error lines.
    bool coalesce = false;
    bool operator==(const Appended &) const = default;
};

// Records what the pipeline hands on, with the switches Core would answer.
struct Recorder {
    QList<Appended> lines;
    QList<LogLine> connectionLines;
    bool eventsConnected = false;
    bool usesConnectionAPI = true;
    // Id given to the next appended line, counting from 0 for each recorder; the connection test
    // expects id 2 because two lines were appended before the one it checks.
    qint64 nextId = 0;
    // Handed to CoreOutput's constructor together with startupError; the tests read them back
    // through output.pending() and output.startupError().
    CoreOutput::Pending pending;
    std::optional<QString> startupError;

    CoreOutput::Sink sink()
    {
        // The four callbacks, in order: append a line, ask whether the event stream is connected,
        // ask whether Core uses the connection API, and take a connection line. They capture this,
        // so the Recorder must outlive any CoreOutput built from it; each test declares the
        // recorder first so it is destroyed last.
        return {
            [this](std::optional<QString> time, QString level, QString message, bool coalesce) {
                lines.append({ time, level, message, coalesce });
                // The returned LogLine gets "00:00:00" when no time was parsed, while the recorded
                // Appended keeps the empty optional.
                return LogLine { nextId++, time.value_or(u"00:00:00"_s), level, message };
            },
            [this] { return eventsConnected; },
            [this] { return usesConnectionAPI; },
            [this](const LogLine &line) { connectionLines.append(line); },
        };
    }
};

} // namespace

class CoreOutputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chunkSplitMidLineIsParsedOnce()
    {
        Recorder recorder;
        CoreOutput output(recorder.sink(), recorder.pending, recorder.startupError);
        output.ingest(u"first\nsec"_s);
        QCOMPARE(recorder.lines.size(), 1);
        QCOMPARE(output.pending(), u"sec"_s);
        // "sec" from the first chunk and "ond" join into "second"; the "\n\n" yields nothing for
        // the empty line; "four" has no line feed yet and stays pending.
        output.ingest(u"ond\n\nthird\nfour"_s);
        QCOMPARE(recorder.lines.size(), 3); // the empty line between is ignored
        QCOMPARE(recorder.lines[1].message, u"second"_s);
        QCOMPARE(recorder.lines[2].message, u"third"_s);
        QCOMPARE(output.pending(), u"four"_s);
        // The end of a run hands on whatever is still pending as a last line.
        output.finishRun();
        QCOMPARE(recorder.lines.size(), 4);
        QCOMPARE(recorder.lines[3].message, u"four"_s);
        QVERIFY(output.pending().isEmpty());
    }

    void linesAreSorted_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("eventsConnected");
        QTest::addColumn<QList<Appended>>("expected");

        const auto none = std::optional<QString>();
        QTest::newRow("plain") << u"hello world"_s << false
                               << QList<Appended> { { none, u"OUT"_s, u"hello world"_s, true } };
        // A plain line beginning "error:" becomes ERROR and is not coalesced, so it is shown at
        // once.
        QTest::newRow("error line") << u"error: listen on 127.0.0.1:6252: AddrInUse"_s << false
                                    << QList<Appended> { { none, u"ERROR"_s,
                                           u"error: listen on 127.0.0.1:6252: AddrInUse"_s, false } };
        QTest::newRow("log line") << u"[2025-01-02T03:04:05Z INFO] control API listening"_s << false
                                  << QList<Appended> { { u"2025-01-02T03:04:05Z"_s, u"INFO"_s,
                                         u"control API listening"_s, true } };
        QTest::newRow("ERROR level is immediate")
            << u"[t ERROR] boom"_s << false << QList<Appended> { { u"t"_s, u"ERROR"_s, u"boom"_s, false } };
        QTest::newRow("lower-case error level is coalesced")
            << u"[t error] boom"_s << false << QList<Appended> { { u"t"_s, u"error"_s, u"boom"_s, true } };
        // Blanks before the closing bracket are trimmed off the level; the one blank after it only
        // separates, so the message is empty.
        QTest::newRow("blanks before bracket, empty message")
            << u"[t WARN  ] "_s << false << QList<Appended> { { u"t"_s, u"WARN"_s, QString(), true } };
        QTest::newRow("no blank after bracket is plain")
            << u"[t INFO]x"_s << false << QList<Appended> { { none, u"OUT"_s, u"[t INFO]x"_s, true } };
        QTest::newRow("CR before the line feed is dropped")
            << u"[t INFO] msg\r"_s << false << QList<Appended> { { u"t"_s, u"INFO"_s, u"msg"_s, true } };
        // While the event stream is connected it delivers the log-format lines itself, so only
        // those are dropped; plain and error lines still come through stdout.
        QTest::newRow("log line dropped while events connected") << u"[t INFO] msg"_s << true << QList<Appended> {};
        QTest::newRow("plain line kept while events connected")
            << u"plain"_s << true << QList<Appended> { { none, u"OUT"_s, u"plain"_s, true } };
        QTest::newRow("error line kept while events connected")
            << u"error: x"_s << true << QList<Appended> { { none, u"ERROR"_s, u"error: x"_s, false } };
        // The "error:" test applies to plain lines only; inside a log-format line it is part of
        // the message.
        QTest::newRow("error: inside a log line is not an error line")
            << u"[t INFO] error: x"_s << false << QList<Appended> { { u"t"_s, u"INFO"_s, u"error: x"_s, true } };
    }

    void linesAreSorted()
    {
        QFETCH(QString, line);
        QFETCH(bool, eventsConnected);
        QFETCH(QList<Appended>, expected);
        Recorder recorder;
        recorder.eventsConnected = eventsConnected;
        CoreOutput output(recorder.sink(), recorder.pending, recorder.startupError);
        // The line feed makes each row a complete line after a single ingest, with nothing left
        // pending.
        output.ingest(QString(line + u"\n"_s));
        QCOMPARE(recorder.lines, expected);
    }

    void lastErrorLineOfARunWins()
    {
        Recorder recorder;
        CoreOutput output(recorder.sink(), recorder.pending, recorder.startupError);
        // Only the plain error lines compete; the last one of the run, "error: second", is kept.
        output.ingest(u"error: first\nnoise\nerror: second\n[t INFO] error: not this\n"_s);
        QCOMPARE(output.startupError(), std::optional(u"error: second"_s));
        output.beginRun();
        QCOMPARE(output.startupError(), std::nullopt);
        // "half" has no line feed; the next beginRun discards it, so finishRun finds nothing and
        // the count stays at the four lines of the first ingest.
        output.ingest(u"half"_s);
        output.beginRun();
        QVERIFY(output.pending().isEmpty());
        output.finishRun();
        QCOMPARE(recorder.lines.size(), 4);
    }

    void connectionLinesOnlyWithoutTheAPI()
    {
        Recorder recorder;
        CoreOutput output(recorder.sink(), recorder.pending, recorder.startupError);
        const QString lines = u"[t INFO] a:443 -> Proxy [FINAL] via n\nplain a:443 -> Proxy [FINAL] via n\n"_s;
        // With usesConnectionAPI true no connection line is produced, though both lines are
        // appended (ids 0 and 1).
        output.ingest(lines);
        QVERIFY(recorder.connectionLines.isEmpty());

        recorder.usesConnectionAPI = false;
        // The two lines now get ids 2 and 3; only the log-format one, id 2, is passed on as a
        // connection line, with the time and level parsed from its brackets.
        output.ingest(lines);
        // Only the line in log format, with the id the log gave it.
        QCOMPARE(recorder.connectionLines.size(), 1);
        QCOMPARE(recorder.connectionLines[0], (LogLine { 2, u"t"_s, u"INFO"_s, u"a:443 -> Proxy [FINAL] via n"_s }));

        recorder.eventsConnected = true; // the stream reports connections itself
        output.ingest(lines);
        QCOMPARE(recorder.connectionLines.size(), 1);
    }

    // A line past the cap stays one line: its start is kept, the rest is counted up to its line feed
    // (over as many chunks as it takes) and named at its end.
    void longLineStaysOneLine()
    {
        Recorder recorder;
        CoreOutput output(recorder.sink(), recorder.pending, recorder.startupError);
        const QString prefix = u"[2025-01-02T03:04:05Z WARN] unknown [General] key "_s;
        // A multi-byte character straddles the cap: it is dropped whole, never cut in two.
        const qsizetype fill = CoreOutput::maxLineBytes - prefix.size() - 1;
        output.ingest(QString(prefix + QString(fill, u'k')));
        output.ingest(u"é😀"_s);
        QVERIFY(recorder.lines.isEmpty()); // no line feed yet: nothing is handed on
        QCOMPARE(CoreOutput::utf8Length(output.pending()), CoreOutput::maxLineBytes - 1);
        for (int i = 0; i < 3; ++i)
            output.ingest(QString(40000, u'k'));
        // The CR is removed before counting, so "tail" adds 4; the second line starts after the
        // line feed and is parsed normally.
        output.ingest(u"tail\r\n[2025-01-02T03:04:06Z INFO] next\n"_s);
        QCOMPARE(recorder.lines.size(), 2);
        const Appended &first = recorder.lines[0];
        QCOMPARE(first.level, u"WARN"_s);
        QCOMPARE(first.time, std::optional(u"2025-01-02T03:04:05Z"_s));
        // 2 + 4 + 120000 + 4 = 120010 bytes dropped.
        const qint64 dropped = 2 + 4 + 3 * 40000 + 4; // é, 😀, the chunks and "tail"; not the CR
        const QString kept = u"unknown [General] key "_s + QString(fill, u'k');
        // The message is the kept text minus the "[time WARN] " bracket, followed by the mark
        // naming how many bytes were dropped.
        QCOMPARE(first.message, QString(kept + CoreOutput::droppedMark(dropped)));
        QCOMPARE(recorder.lines[1].message, u"next"_s);
        QVERIFY(output.pending().isEmpty());

        // Exactly at the cap nothing is dropped; a line feed starts the count afresh.
        Recorder exact;
        CoreOutput second(exact.sink(), exact.pending, exact.startupError);
        // maxLineBytes 'b's fit exactly, so that line is handed on without a mark; maxLineBytes -
        // 1 'c's remain pending.
        second.ingest(QString(QString(CoreOutput::maxLineBytes, u'b') + u"\n"_s + QString(CoreOutput::maxLineBytes - 1, u'c')));
        QCOMPARE(exact.lines.size(), 1);
        QCOMPARE(exact.lines[0].message, QString(CoreOutput::maxLineBytes, u'b'));
        QCOMPARE(exact.lines[0].level, u"OUT"_s);
        // "d" fills the last free byte and "e" is one over, so the last line ends in
        // droppedMark(1).
        second.ingest(u"de"_s);
        // The end of the run hands on the last line, cut or not.
        second.finishRun();
        QCOMPARE(exact.lines.size(), 2);
        QCOMPARE(exact.lines[1].message, QString(QString(CoreOutput::maxLineBytes - 1, u'c') + u"d"_s + CoreOutput::droppedMark(1)));
        QVERIFY(second.pending().isEmpty());
    }

    // Only a date and time to the second with "Z" or a numeric offset are core times; a msecs of
    // -1 means parseCoreTime must return nothing.
    void coreTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("msecs"); // -1: not a core time
        const qint64 base = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("utc") << u"2025-01-02T03:04:05Z"_s << base;
        // 11:04:05 at +08:00 is 03:04:05 UTC, so it has the same milliseconds as base.
        QTest::newRow("offset") << u"2025-01-02T11:04:05+08:00"_s << base;
        QTest::newRow("fractions") << u"2025-01-02T03:04:05.123Z"_s << qint64(-1);
        QTest::newRow("no zone") << u"2025-01-02T03:04:05"_s << qint64(-1);
        QTest::newRow("no seconds") << u"2025-01-02T03:04Z"_s << qint64(-1);
        QTest::newRow("blank") << u"2025-01-02 03:04:05Z"_s << qint64(-1);
        QTest::newRow("bad month") << u"2025-13-02T03:04:05Z"_s << qint64(-1);
        // Digits other than ASCII are refused even where QString would read them as numbers.
        QTest::newRow("arabic-indic digits") << u"٢٠٢٥-01-02T03:04:05Z"_s << qint64(-1);
    }

    void coreTimes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, msecs);
        const std::optional<QDateTime> parsed = CoreOutput::parseCoreTime(text);
        QCOMPARE(parsed.has_value(), msecs >= 0);
        if (parsed)
            QCOMPARE(parsed->toMSecsSinceEpoch(), msecs);
    }

    void errorLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("line"); // -1: none
        // The rows require lower-case "line", exactly one blank and at least one digit; the first
        // match wins.
        QTest::newRow("check error") << u"error: line 12: unknown policy"_s << qint64(12);
        QTest::newRow("at line, column") << u"at line 12, column 3"_s << qint64(12);
        QTest::newRow("first match") << u"line 3 and line 4"_s << qint64(3);
        QTest::newRow("capitalised") << u"Line 5"_s << qint64(-1);
        QTest::newRow("two blanks") << u"line  5"_s << qint64(-1);
        QTest::newRow("no digits") << u"line x"_s << qint64(-1);
        // A number that does not fit in qint64 yields nothing rather than a wrapped value;
        // 9223372036854775807 is the largest qint64 and is still accepted.
        QTest::newRow("too large") << u"line 99999999999999999999"_s << qint64(-1);
        QTest::newRow("largest") << u"line 9223372036854775807"_s << qint64(9223372036854775807);
    }

    void errorLine()
    {
        QFETCH(QString, text);
        QFETCH(qint64, line);
        const std::optional<qint64> found = CoreOutput::errorLine(text);
        QCOMPARE(found.value_or(-1), line);
    }

    void splitCharactersSurviveTheDecoder()
    {
        const QByteArray bytes = u"中文 é 😀 end"_s.toUtf8();
        // Every cut position splits the UTF-8 bytes into two chunks, so each multi-byte character
        // is split at every possible inner point at least once.
        for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
            Utf8Stream stream;
            QString text = stream.decode(bytes.left(cut)).value();
            text += stream.decode(bytes.mid(cut)).value();
            QCOMPARE(text, u"中文 é 😀 end"_s);
            // Nothing may stay held once the second chunk has completed the last character.
            QCOMPARE(stream.heldBytes(), 0);
        }
        // Byte by byte, too.
        Utf8Stream stream;
        QString text;
        for (char byte : bytes)
            text += stream.decode(QByteArrayView(&byte, 1)).value();
        QCOMPARE(text, u"中文 é 😀 end"_s);
    }

    void invalidBytes()
    {
        Utf8Stream replacing;
        // In the default mode an invalid byte becomes U+FFFD and decoding goes on.
        QCOMPARE(replacing.decode("a\xff" "b").value(), u"a\uFFFDb"_s);
        // An incomplete sequence at the end of a chunk is held, not replaced, because the next
        // chunk may complete it.
        QCOMPARE(replacing.decode("x\xe4\xb8").value(), u"x"_s); // held: may still complete
        // finish turns the held incomplete sequence into a single replacement character.
        QCOMPARE(replacing.finish(), QString(QChar::ReplacementCharacter));
        // Here the second byte already rules out every valid sequence, so nothing is held and each
        // byte gets its own replacement.
        QCOMPARE(replacing.decode("\xe0\x80").value(), u"\uFFFD\uFFFD"_s); // can never complete: not held

        // In reject mode a chunk that contains an invalid sequence yields no text at all, while
        // bytes held from one chunk still complete in the next.
        Utf8Stream rejecting(Utf8Stream::Invalid::reject);
        QCOMPARE(rejecting.decode("ok\xe4").value(), u"ok"_s);
        QCOMPARE(rejecting.decode("\xb8\xad\n").value(), u"中\n"_s);
        QCOMPARE(rejecting.decode("bad\xff\n"), std::nullopt);
        // A rejected chunk does not spoil the next one; decoding starts afresh.
        QCOMPARE(rejecting.decode("next\n").value(), u"next\n"_s);
        QCOMPARE(rejecting.decode("\xed\xa0\x80"), std::nullopt); // a surrogate is no character
        rejecting.decode("\xf0\x9f");
        // In reject mode finish returns empty text for held incomplete bytes instead of a
        // replacement character.
        QCOMPARE(rejecting.finish(), QString());
    }
};

PALVEX_TEST_GUILESS_MAIN(CoreOutputTest)
#include "tst_coreoutput.moc"
