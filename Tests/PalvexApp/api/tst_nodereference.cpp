/*
 * Checks that subscriptionNodeReference builds "@source/name" with each part percent-encoded, and
 * that subscriptionNodeLabel and subscriptionShortLabel read that text back. encoding tests both
 * directions on the same rows by decoding every non-empty reference it builds. labels also covers
 * imported groups written "@source/group/name", plain node names, and broken escapes. When the
 * escapes are broken, the full label falls back to the text unchanged, while the short label keeps
 * the name part undecoded.
 */
#include "api/NodeReference.h"

#include <QTest>

using namespace Qt::StringLiterals;

class NodeReferenceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encoding_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reference");
        QTest::newRow("slash, comma, space") << u"A/B,C"_s << u"HK 01"_s << u"@A%2FB%2CC/HK%2001"_s;
        // Each of % / , = | " @ becomes an upper-case %XX escape, while the rows below leave other
        // punctuation untouched.
        QTest::newRow("the seven characters") << u"S"_s << u"%/,=|\"@"_s << u"@S/%25%2F%2C%3D%7C%22%40"_s;
        QTest::newRow("Chinese stays") << u"机场"_s << u"香港 01"_s << u"@机场/香港%2001"_s;
        QTest::newRow("one-scalar emoji stays") << u"S"_s << u"🇭🇰 HK 🚀"_s << u"@S/🇭🇰%20HK%20🚀"_s;
        // Invisible and format characters are escaped as their UTF-8 bytes, so U+200D becomes
        // %E2%80%8D even inside an emoji sequence.
        QTest::newRow("zero-width joiner escaped") << u"S"_s << u"👨‍👩"_s << u"@S/👨%E2%80%8D👩"_s;
        QTest::newRow("zero-width space escaped") << u"S"_s << u"a\u200Bb"_s << u"@S/a%E2%80%8Bb"_s;
        // U+0085 takes two UTF-8 bytes, so it gives %C2%85.
        QTest::newRow("controls and DEL") << u"S"_s << u"\t\n\u007f\u0085"_s << u"@S/%09%0A%7F%C2%85"_s;
        QTest::newRow("BOM is a format character") << u"S"_s << u"\uFEFFx"_s << u"@S/%EF%BB%BFx"_s;
        QTest::newRow("plus, colon and tilde stay") << u"S"_s << u"a+b:c~d#e?f&g"_s << u"@S/a+b:c~d#e?f&g"_s;
        QTest::newRow("no-break space stays") << u"S"_s << u"a\u00A0b"_s << u"@S/a\u00A0b"_s;
        // An empty name still gives the prefix with its trailing slash.
        QTest::newRow("empty name is the prefix") << u"A/B"_s << QString() << u"@A%2FB/"_s;
        QTest::newRow("empty source") << QString() << u"Node"_s << u"@/Node"_s;
    }
    void encoding()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(QString, reference);
        QCOMPARE(subscriptionNodeReference(source, name), reference);
        // The round trip is checked only for non-empty names; the "empty name" row in labels
        // covers "@A/", which gives a null short label.
        if (!name.isEmpty()) {
            // Every reference built decodes back to its parts.
            QCOMPARE(subscriptionShortLabel(reference), name);
            QCOMPARE(subscriptionNodeLabel(reference), source + u" / "_s + name);
        }
    }

    void labels_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shortLabel");
        QTest::newRow("reference") << u"@A%2FB%2CC/HK%2001"_s << u"A/B,C / HK 01"_s << u"HK 01"_s;
        // The segment "group" after the source marks an imported group; its full label adds " ·
        // 策略组" after the group name.
        QTest::newRow("imported group")
            << u"@A%2FB%2CC/group/Auto"_s << u"A/B,C / Auto · 策略组"_s << u"Auto"_s;
        // Lower-case hex escapes such as %e6 decode the same as upper-case ones.
        QTest::newRow("group with encoded name")
            << u"@S/group/%E9%A6%99%e6%b8%af"_s << u"S / 香港 · 策略组"_s << u"香港"_s;
        QTest::newRow("DIRECT") << u"DIRECT"_s << u"DIRECT"_s << u"DIRECT"_s;
        // Text that does not start with "@" is no reference and is returned unchanged, slash and
        // all.
        QTest::newRow("plain node with slash") << u"HK/01"_s << u"HK/01"_s << u"HK/01"_s;
        QTest::newRow("@ without slash") << u"@Sub"_s << u"@Sub"_s << u"@Sub"_s;
        QTest::newRow("empty source") << u"@/Node"_s << u" / Node"_s << u"Node"_s;
        // A bad escape in the source spoils only the full label; the name part still decodes to
        // "HK 01".
        QTest::newRow("bad escape in source") << u"@A%ZZ/HK%2001"_s << u"@A%ZZ/HK%2001"_s << u"HK 01"_s;
        QTest::newRow("bad escape in name") << u"@A/HK%2G01"_s << u"@A/HK%2G01"_s << u"HK%2G01"_s;
        QTest::newRow("bad escape in group name") << u"@A/group/x%"_s << u"@A/group/x%"_s << u"x%"_s;
        QTest::newRow("truncated escape") << u"@A/x%2"_s << u"@A/x%2"_s << u"x%2"_s;
        QTest::newRow("escape of invalid UTF-8") << u"@A/x%FF"_s << u"@A/x%FF"_s << u"x%FF"_s;
        // Escapes that decode to incomplete UTF-8 are treated like bad escapes.
        QTest::newRow("truncated UTF-8") << u"@A/%E9%A6"_s << u"@A/%E9%A6"_s << u"%E9%A6"_s;
        QTest::newRow("plus is no space") << u"@A+B/C+D"_s << u"A+B / C+D"_s << u"C+D"_s;
        // Only the first slash splits source from name.
        QTest::newRow("second slash belongs to the name") << u"@A/B/C"_s << u"A / B/C"_s << u"B/C"_s;
        QTest::newRow("empty name") << u"@A/"_s << u"A / "_s << QString();
    }
    void labels()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QFETCH(QString, shortLabel);
        QCOMPARE(subscriptionNodeLabel(text), label);
        QCOMPARE(subscriptionShortLabel(text), shortLabel);
    }
};

PALVEX_TEST_GUILESS_MAIN(NodeReferenceTest)
#include "tst_nodereference.moc"
