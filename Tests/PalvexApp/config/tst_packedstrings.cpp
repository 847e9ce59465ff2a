/*
 * Checks PackedStrings, which hands out QStrings through add() whose storage sits in shared
 * blocks. Each string must read back equal to its source, end in '\0', and stay usable after the
 * packer is destroyed. Each ordinary QString write must change only the string it is made on.
 * samples() supplies inputs of many lengths. The write test runs each Write row in six layouts:
 * whether the target opens its block, crossed with who else still holds that block.
 */
#include "config/PackedStrings.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using Write = std::function<void(QString &)>;

// Strings of every length up to past the packing limit, in turn, so that several blocks fill up and
// some strings take their own allocation.
QStringList samples()
{
    QStringList out;
    // Mixes ASCII, a comma, quotes, CJK and a character that takes two UTF-16 units, so the packed
    // data is not plain Latin-1; lengths below count UTF-16 units.
    const QString alphabet = u"ab,香港😀 \"x\""_s;
    // Lengths step by 7 from 0, and the bound comes from PackedStrings::kBlockSize so the largest
    // samples keep passing the limit if the constant changes.
    for (qsizetype length = 0; length <= PackedStrings::kBlockSize / 8 + 40; length += 7) {
        QString s;
        // The alphabet is repeated until the string is long enough and then cut with left(), so
        // each sample has exactly the requested length.
        while (s.size() < length)
            s += alphabet;
        out.append(s.left(length));
    }
    return out;
}

} // namespace

// Registers the lambda type so it can serve as a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(Write)

class PackedStringsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each string reads back as its source, ends in '\0' as every QString does, and stays valid after
    // the packer is gone.
    void stringsReadBackAndAreTerminated()
    {
        const QStringList sources = samples();
        QStringList packed;
        {
            // The packer is scoped to this block, so every comparison below runs after it is
            // destroyed and only the returned strings keep the data alive.
            PackedStrings strings;
            // Twenty rounds of every sample add enough data to fill several blocks, not just the
            // first one.
            for (int round = 0; round < 20; ++round)
                for (const QString &source : sources)
                    packed.append(strings.add(source));
            // A null view is added last; the loop below stops one short of it, and it is checked
            // on its own for staying null.
            packed.append(strings.add(QStringView()));
        }
        for (qsizetype i = 0; i + 1 < packed.size(); ++i) {
            // Rounds append the samples in the same order, so index i modulo the sample count
            // gives the source of packed[i].
            const QString &expected = sources[i % sources.size()];
            QCOMPARE(packed[i], expected);
            // Null-ness must match as well as contents; an empty string and a null string compare
            // equal, so this is checked separately.
            QCOMPARE(packed[i].isNull(), expected.isNull());
            // Reads the UTF-16 unit just past the last character, where a QString keeps its
            // terminator.
            QCOMPARE(packed[i].utf16()[packed[i].size()], u'\0');
        }
        QVERIFY(packed.last().isNull());
    }

    // A write changes its own string only: while the packer or a neighbour shares the block, and once
    // the string is its block's last holder and may grow in place.
    void writesStayInTheirString_data()
    {
        QTest::addColumn<Write>("write");
        QTest::newRow("append") << Write([](QString &s) { s.append(u"-tail-that-is-longer-than-the-rest"_s); });
        QTest::newRow("prepend") << Write([](QString &s) { s.prepend(u"head-"_s); });
        QTest::newRow("character") << Write([](QString &s) { s[1] = u'Z'; });
        QTest::newRow("grow") << Write([](QString &s) { s.resize(s.size() + 3000, u'g'); });
        QTest::newRow("shrink") << Write([](QString &s) { s.chop(2); });
        QTest::newRow("replace") << Write([](QString &s) { s.replace(u"b"_s, u"BBBB"_s); });
        QTest::newRow("insert") << Write([](QString &s) { s.insert(2, u"in"_s); });
        // The rvalue overload of toUpper may convert the buffer in place when nothing else shares
        // it, which is the path this row exercises.
        QTest::newRow("upper case in place") << Write([](QString &s) { s = std::move(s).toUpper(); });
        // Reserving far beyond the size and then squeezing forces the storage to be reallocated
        // twice around a small write.
        QTest::newRow("reserve and squeeze") << Write([](QString &s) {
            s.reserve(5000);
            s += u'!';
            s.squeeze();
        });
    }
    void writesStayInTheirString()
    {
        QFETCH(Write, write);
        const QString before = u"before"_s, target = u"abcb"_s, after = u"after"_s;
        // The expected value comes from running the same write on an ordinary QString that shares
        // nothing.
        QString expected = target;
        write(expected);
        for (const bool atBlockStart : {true, false}) {
            for (const QString &holders : {u"packer and neighbours"_s, u"neighbours"_s, u"nobody else"_s}) {
                const QByteArray where = (holders + (atBlockStart ? u", first in its block"_s : u""_s)).toUtf8();
                auto strings = std::make_unique<PackedStrings>();
                // When atBlockStart is true, nothing is added before the target, so it is the
                // first string in a fresh block.
                QString first = atBlockStart ? QString() : strings->add(before);
                QString middle = strings->add(target);
                QString last = strings->add(after);
                // The two later layouts drop the packer before the write, so only the returned
                // strings hold the block.
                if (holders != u"packer and neighbours")
                    strings.reset();
                // With the neighbours cleared too, middle is the block's last holder, the case
                // where the test comments allow growing in place.
                if (holders == u"nobody else") {
                    first = QString();
                    last = QString();
                }
                write(middle);
                QVERIFY2(middle == expected, where.constData());
                QCOMPARE(middle.utf16()[middle.size()], u'\0');
                // Neighbours still exist in the first two layouts and must keep their contents
                // after the write.
                if (holders != u"nobody else") {
                    QCOMPARE(first, atBlockStart ? QString() : before);
                    QCOMPARE(last, after);
                }
                // Only while the packer lives: a further add must not reuse storage that the
                // written string still occupies.
                if (strings) {
                    QCOMPARE(strings->add(u"next"), u"next"_s);
                    QVERIFY2(middle == expected, where.constData());
                }
            }
        }
    }
};

// The test class is declared in this .cpp file with Q_OBJECT, so its moc output is included at the
// end.
PALVEX_TEST_GUILESS_MAIN(PackedStringsTest)
#include "tst_packedstrings.moc"
