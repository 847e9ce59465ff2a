// The English lookup behind Localization::translate: keys, lines, parts, templates, the cache.
#include "shell/Localizer.h"

#include "Platform/Localization.h"
#include "ui/kit/TextMeaning.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The table every Localizer here is built from: plain keys, a key with a context before "|",
// multi-line keys, and templates whose %@, %lld, %llu, %u and %.2f placeholders capture text,
// while braces in the English value hold a singular and a plural form that the captured count
// chooses between.
StringsFile::Entries fixtureEntries()
{
    return {
        {u"甲"_s, u"Alpha"_s},
        {u"开关|甲"_s, u"Alpha switch"_s},
        {u"乙"_s, u"Beta"_s},
        {u"找不到文件"_s, u"File not found"_s},
        {u"无法载入：%@"_s, u"Cannot load: %@"_s},
        {u"%lld 已选择"_s, u"%lld chosen"_s},
        {u"%lld 个节点已选择"_s, u"%lld nodes selected"_s},
        {u"%@ 和 %@"_s, u"%@ and %@ and %@"_s},
        {u"完成 %lld%%"_s, u"%lld%% done"_s},
        {u"进度 100%%"_s, u"Progress: all"_s},
        {u"第一行\n第二行\n\n乙"_s, u"Line one\nLine two\n\nNot beta"_s},
        {u"三行\n只有"_s, u"Three lines"_s}, // different line counts: derives nothing
        {u"设置  ⌘,"_s, u"Settings  ⌘,"_s},
        {u"共 %lld 个"_s, u"%lld in all"_s},
        {u"%@ · 合计"_s, u"%@ · total"_s},
        {u"「%@」"_s, u"“%@”"_s},
        {u"%lld 只猫"_s, u"%lld {cat|cats}"_s},
        {u"%lld 只新猫，%lld 只老猫"_s, u"%lld {new cat|new cats}, %lld {old one|old ones}"_s},
        {u"用时 %.2f 秒"_s, u"%.2f s taken"_s},
        {u"%llu 字节，%u 个文件"_s, u"%llu bytes in %u {file|files}"_s},
        {u"比例 %.f 倍"_s, u"Ratio %.f"_s}, // "%.f" holds no digits: no placeholder
    };
}

// Each call builds a separate English instance, so no cache or loaded table carries over from one
// test to the next; passing false instead, as the Chinese cases do, turns translation off.
std::shared_ptr<Localizer> english()
{
    return std::make_shared<Localizer>(true, fixtureEntries(), PlatformWords(u"/opt/palvex"_s));
}

} // namespace

class TestLocalizer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows pin the lookup order: the exact key, then each line, then each " · " part, then the
    // templates, with English framing around a known text kept as it is. For example, in "no part
    // known goes on to templates" neither part is a key, so the whole text falls through to the
    // "%@ · total" template, whose capture stays untranslated.
    void translates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exact key") << u"甲"_s << u"Alpha"_s;
        QTest::newRow("no CJK") << u"Alpha 42"_s << u"Alpha 42"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("unknown") << u"未知"_s << u"未知"_s;
        QTest::newRow("lines, final LF kept") << u"甲\n\n乙\n"_s << u"Alpha\n\nBeta\n"_s;
        QTest::newRow("line beside an unknown one") << u"未知\n甲"_s << u"未知\nAlpha"_s;
        QTest::newRow("parts") << u"甲 · 乙"_s << u"Alpha · Beta"_s;
        QTest::newRow("one part known") << u"甲 · 未知"_s << u"Alpha · 未知"_s;
        QTest::newRow("no part known goes on to templates") << u"未知 · 合计"_s << u"未知 · total"_s;
        QTest::newRow("lines then parts") << u"甲 · 乙\n乙"_s << u"Alpha · Beta\nBeta"_s;
        QTest::newRow("long template first") << u"3 个节点已选择"_s << u"3 nodes selected"_s;
        QTest::newRow("short template") << u"3 已选择"_s << u"3 chosen"_s;
        QTest::newRow("Chinese capture translated") << u"无法载入：找不到文件"_s << u"Cannot load: File not found"_s;
        QTest::newRow("Latin capture as is") << u"无法载入：config.conf"_s << u"Cannot load: config.conf"_s;
        // The English value has three %@ but the key has two, so the third placeholder is filled
        // with nothing: "x 和 y" becomes "x and y and ".
        QTest::newRow("missing placeholders get nothing") << u"x 和 y"_s << u"x and y and "_s;
        QTest::newRow("punctuation-only template") << u"「Home」"_s << u"“Home”"_s;
        QTest::newRow("punctuation-only template, Chinese capture") << u"「甲」"_s << u"“Alpha”"_s;
        // The template's head and tail are there, but a placeholder stands for one character at least.
        QTest::newRow("head and tail without a capture") << u"「」"_s << u"「」"_s;
        QTest::newRow("head alone without a capture") << u"无法载入："_s << u"无法载入："_s;
        QTest::newRow("one") << u"1 只猫"_s << u"1 cat"_s;
        QTest::newRow("none") << u"0 只猫"_s << u"0 cats"_s;
        QTest::newRow("many") << u"11 只猫"_s << u"11 cats"_s;
        QTest::newRow("each count its own form") << u"1 只新猫，3 只老猫"_s << u"1 new cat, 3 old ones"_s;
        QTest::newRow("each count its own form, other way") << u"2 只新猫，1 只老猫"_s << u"2 new cats, 1 old one"_s;
        QTest::newRow("percent in template") << u"完成 50%"_s << u"50% done"_s;
        QTest::newRow("percent-only key") << u"进度 100%"_s << u"Progress: all"_s;
        // The four-line entry has four lines on each side, so each Chinese line becomes a key of
        // its own, and the second line alone gives "Line two".
        QTest::newRow("derived line key") << u"第二行"_s << u"Line two"_s;
        // "乙" is also the fourth line of that multi-line entry, which would give "Not beta"; the
        // file's own entry takes precedence and gives "Beta".
        QTest::newRow("file key wins over derived line") << u"乙"_s << u"Beta"_s;
        // The "Three lines" entry has two Chinese lines but only one English line, so it yields no
        // per-line keys and "只有" stays as it is.
        QTest::newRow("unequal line counts derive nothing") << u"只有"_s << u"只有"_s;
        // Lines are split before templates are tried, so %lld captures only "5", never "5\n甲".
        QTest::newRow("template capture over line breaks stays one line each") << u"共 5 个\n甲"_s
                                                                             << u"5 in all\nAlpha"_s;
        QTest::newRow("decimal placeholder") << u"用时 1.50 秒"_s << u"1.50 s taken"_s;
        QTest::newRow("unsigned placeholders") << u"7 字节，1 个文件"_s << u"7 bytes in 1 file"_s;
        // "%.f" has no digits, so it is not a placeholder: the entry never matches as a template,
        // only as its literal key in the next row.
        QTest::newRow("not a placeholder: no template") << u"比例 3 倍"_s << u"比例 3 倍"_s;
        QTest::newRow("not a placeholder: the key itself") << u"比例 %.f 倍"_s << u"Ratio %.f"_s;
        QTest::newRow("known text after English framing") << u"uid 1000: 甲"_s << u"uid 1000: Alpha"_s;
        QTest::newRow("known text before an English remark") << u"甲 (uid 7)"_s << u"Alpha (uid 7)"_s;
        QTest::newRow("framing on both sides") << u"uid 7: 甲; retried"_s << u"uid 7: Alpha; retried"_s;
        QTest::newRow("framing around a template") << u"uid 7: 无法载入：找不到文件"_s << u"uid 7: Cannot load: File not found"_s;
        QTest::newRow("framing around an unknown text") << u"uid 7: 未知"_s << u"uid 7: 未知"_s;
        // Platform words are replaced after translation, so the translated "⌘," in the English
        // value comes out as "Ctrl+,".
        QTest::newRow("platform word after translation") << u"设置  ⌘,"_s << u"Settings  Ctrl+,"_s;
    }
    void translates()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        auto l = english();
        QCOMPARE(l->translate(text), expected);
        // The second call returns the answer stored by the first, so both the uncached path and
        // the cached path are checked against the same expected text.
        QCOMPARE(l->translate(text), expected); // the cached answer is the same
    }

    // With English off, translate and translateKey return their input unchanged and store nothing
    // in the cache, yet platform words are still replaced.
    void chineseRunPassesThroughAndCachesNothing()
    {
        Localizer l(false, fixtureEntries(), PlatformWords(u"/opt/palvex"_s));
        QCOMPARE(l.translate(u"甲"_s), u"甲"_s);
        QCOMPARE(l.translate(u"3 已选择"_s), u"3 已选择"_s);
        QCOMPARE(l.translateKey(u"甲"_s), u"甲"_s);
        QCOMPARE(l.cacheSize(), 0);
        // Platform words apply in both languages.
        QCOMPARE(l.translate(u"设置  ⌘,"_s), u"设置  Ctrl+,"_s);
    }

    // Only texts that contain CJK characters are cached: a Latin text and a null string leave the
    // size at 0, and the first Chinese text makes it 1.
    void textsWithoutCJKAreNotCached()
    {
        auto l = english();
        l->translate(u"Alpha"_s);
        l->translate(QString());
        QCOMPARE(l->cacheSize(), 0);
        l->translate(u"甲"_s);
        QCOMPARE(l->cacheSize(), 1);
    }

    // translateKey tries only the whole text as a key, with no lines, parts or templates; platform
    // words are still replaced in its result.
    void keyLookupIsExactOnly()
    {
        auto l = english();
        QCOMPARE(l->translateKey(u"甲"_s), u"Alpha"_s);
        QCOMPARE(l->translateKey(u"甲 · 乙"_s), u"甲 · 乙"_s);
        QCOMPARE(l->translateKey(u"3 已选择"_s), u"3 已选择"_s);
        QCOMPARE(l->translateKey(u"设置  ⌘,"_s), u"Settings  Ctrl+,"_s);
    }

    // One word with two meanings: the context's own entry where there is one, else the word's.
    void meaningsInAContext()
    {
        // install replaces the global localizer behind Localization::translate and
        // TextMeaning::translateIn; installing nullptr at the end stops this instance from leaking
        // into later tests. With context "开关", the "开关|甲" entry wins; an unknown context, or a
        // word with no entry in that context, falls back to the plain key.
        Localization::install(english());
        QCOMPARE(TextMeaning::translateIn(u"开关"_s, u"甲"_s), u"Alpha switch"_s);
        QCOMPARE(TextMeaning::translateIn(u"别处"_s, u"甲"_s), u"Alpha"_s);
        QCOMPARE(TextMeaning::translateIn(u"开关"_s, u"乙"_s), u"Beta"_s);
        QCOMPARE(Localization::translate(u"甲"_s), u"Alpha"_s);
        Localization::install(std::make_shared<Localizer>(false, fixtureEntries(), PlatformWords(u"/opt/palvex"_s)));
        QCOMPARE(TextMeaning::translateIn(u"开关"_s, u"甲"_s), u"甲"_s);
        Localization::install(nullptr);
    }

    // The loop runs from 0 to cacheLimit inclusive, so it caches cacheLimit + 1 distinct texts.
    // The cache is allowed to grow one past its limit, and the next new text empties it before
    // storing itself, which leaves a size of 1. Translation still works after the cache has been
    // emptied.
    void cacheIsEmptiedPastItsLimit()
    {
        auto l = english();
        for (int i = 0; i <= Localizer::cacheLimit; ++i) // 4001 texts
            QCOMPARE(l->translate(u"共 %1 个"_s.arg(i)), u"%1 in all"_s.arg(i));
        QCOMPARE(l->cacheSize(), Localizer::cacheLimit + 1);
        QCOMPARE(l->translate(u"共 x 个"_s), u"x in all"_s); // the 4002nd
        QCOMPARE(l->cacheSize(), 1);
        QCOMPARE(l->translate(u"共 7 个"_s), u"7 in all"_s);
    }

    // Entries read by a loader: read once, when the table is first built, by whichever comes
    // first (a preparing thread or a lookup), and never for Chinese.
    void entriesLoadedOnFirstBuild()
    {
        // The counter is atomic because the loader may be called from the preparing thread as well
        // as from the test's own thread.
        std::atomic<int> loads { 0 };
        const auto load = [&loads] {
            ++loads;
            return fixtureEntries();
        };
        auto l = std::make_shared<Localizer>(true, load, PlatformWords(u"/opt/palvex"_s));
        // No load has happened after construction, so the table is built lazily.
        QCOMPARE(loads.load(), 0);
        std::unique_ptr<QThread> preparing(QThread::create([l] { l->prepare(); }));
        preparing->start();
        // This lookup races with prepare() on the other thread, and whichever runs first builds
        // the table; the count of 1 afterwards shows the second one reuses it, and a further
        // prepare() loads nothing more.
        QCOMPARE(l->translate(u"无法载入：找不到文件"_s), u"Cannot load: File not found"_s);
        QCOMPARE(l->translateKey(u"甲"_s), u"Alpha"_s);
        QVERIFY(preparing->wait());
        l->prepare();
        QCOMPARE(loads.load(), 1);
        // A lazily loaded table ends up with as many templates as one built directly from the
        // entries.
        QCOMPARE(l->templateCount(), english()->templateCount());

        // A Chinese localizer never calls its loader, even from prepare() or translate, so the
        // count stays at 1.
        Localizer chinese(false, load, PlatformWords(u"/opt/palvex"_s));
        chinese.prepare();
        QCOMPARE(chinese.translate(u"甲"_s), u"甲"_s);
        QCOMPARE(loads.load(), 1);
    }

    // The expected answers come from a separate instance used on one thread. Then eight threads
    // share one instance, and each writes only its own results[t], so the test itself needs no
    // lock while they run.
    void threadsGetTheSameAnswers()
    {
        QStringList inputs;
        for (int i = 0; i < 300; ++i)
            inputs << u"共 %1 个"_s.arg(i) << u"甲 · 乙\n%1 个节点已选择"_s.arg(i) << u"无法载入：找不到文件"_s;
        QStringList expected;
        {
            auto reference = english();
            for (const QString &s : std::as_const(inputs))
                expected << reference->translate(s);
        }
        auto shared = english();
        std::vector<QStringList> results(8);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back(QThread::create([&, t] {
                for (const QString &s : std::as_const(inputs))
                    results[t] << shared->translate(s);
            }));
            threads.back()->start();
        }
        for (auto &t : threads)
            QVERIFY(t->wait());
        for (const QStringList &r : results)
            QCOMPARE(r, expected);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestLocalizer)
#include "tst_localizer.moc"
