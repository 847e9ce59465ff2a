// The rows of the editor tables: which entries become rows and what their cells say, the policy
// group's summary above all.
#include "ui/pages/editors/EditorRows.h"

#include "ui/pages/editors/ConfigBatchEditSheet.h"

#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"

#include "Platform/Localization.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Data-driven checks of the text EditorRows builds from a config line. The Chinese cases run with
// no localizer installed. The English cases install one only around the call.
class TestEditorRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows cover each part of a group summary: members, subscription sources, node filter, legacy
    // subscription, test URL and interval. A subnet group shows only its default and a count of
    // its conditions. Parts join with "\n", and a missing members part still leaves its line
    // break.
    void groupSummary_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("summary");
        // The SSID, TYPE and ROUTER entries count as three ordered conditions, whatever their
        // targets.
        QTest::newRow("subnet with three conditions")
            << u"Env = subnet, default=DIRECT, SSID:home=Proxy, TYPE:wired=DIRECT, ROUTER:192.168.1.1=REJECT"_s
            << u"默认：DIRECT · 3 个有序条件"_s;
        // Without default=, the default label stays with nothing after it; the one home=Proxy
        // entry counts as one condition.
        QTest::newRow("older ssid without default") << u"Wifi = ssid, home=Proxy"_s << u"默认： · 1 个有序条件"_s;
        // Several use= sources are split on "|" and listed after the members line.
        QTest::newRow("two sources after members")
            << u"Pick = select, DIRECT, use=SubA|SubB"_s << u"DIRECT\n订阅节点：SubA、SubB"_s;
        QTest::newRow("sources alone") << u"Pick = select, use=SubA"_s << u"订阅节点：SubA"_s;
        QTest::newRow("node filter") << u"Pick = select, use=SubA, node-filter=\"HK|SG\""_s
                                     << u"订阅节点：SubA\n节点过滤：HK|SG"_s;
        // No members and no sources leave the first line empty, so the summary opens with "\n".
        QTest::newRow("node filter alone keeps its line break")
            << u"Pick = select, node-filter=HK"_s << u"\n节点过滤：HK"_s;
        // A legacy policy-path comes first and is shown by its label. Per sourceLabels below, that
        // is the host for https, the file name for file URLs and the raw text otherwise. Its
        // members follow.
        QTest::newRow("legacy https subscription")
            << u"Legacy = select, A, policy-path=https://sub.example.com/list?token=x"_s
            << u"订阅 · sub.example.com\nA"_s;
        QTest::newRow("legacy file subscription")
            << u"Legacy = select, policy-path=file:///home/u/nodes.conf"_s << u"订阅 · nodes.conf"_s;
        QTest::newRow("legacy non-URL with its filter")
            << u"Legacy = select, policy-path=not a url, policy-regex-filter=HK"_s << u"订阅 · not a url\n过滤：HK"_s;
        // An empty path still yields the prefix and separator.
        QTest::newRow("legacy empty path") << u"Legacy = select, policy-path="_s << u"订阅 · "_s;
        QTest::newRow("url and interval")
            << u"Auto = url-test, A, B, url=http://www.gstatic.com/generate_204, interval=600"_s
            << u"A、B\nhttp://www.gstatic.com/generate_204\n每 600 秒测试"_s;
        QTest::newRow("interval alone") << u"Auto = url-test, interval=600"_s << u"\n每 600 秒测试"_s;
        // Only the first three members are named and the rest are counted: 5 − 3 = 2 more. A
        // subscription-group reference "@Sub/group/Auto" is shown as its last segment.
        QTest::newRow("five members, a subscription group among them")
            << u"Pick = select, @Sub/group/Auto, B, C, D, E"_s << u"Auto、B、C · 另 2 个成员"_s;
        // "%20" decodes to a blank. "%zz" is not valid percent-encoding, so that segment is shown
        // as written.
        QTest::newRow("encoded reference and one that does not decode")
            << u"Pick = select, @My%20Sub/Node%20A, @Sub/bad%zz"_s << u"Node A、bad%zz"_s;
        // A group with nothing to summarize compares equal to an empty string.
        QTest::newRow("no members") << u"Pick = select"_s << QString();
    }
    void groupSummary()
    {
        QFETCH(QString, line);
        QFETCH(QString, summary);
        // Every line here must parse; a nullopt fails the row before the summary is built.
        const std::optional<ConfigGroup> group = ConfigGroup::fromLine(line);
        QVERIFY(group);
        QCOMPARE(EditorRows::groupSummary(*group), summary);
    }

    // An https source keeps only its host, dropping port and path. A file URL keeps its file name.
    // Anything else, blanks included, is returned unchanged, and empty stays empty.
    void sourceLabels_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("label");
        QTest::newRow("https") << u"https://sub.example.com:8443/a/b"_s << u"sub.example.com"_s;
        QTest::newRow("file") << u"file:///srv/lists/main.list"_s << u"main.list"_s;
        QTest::newRow("relative path") << u"lists/main.list"_s << u"lists/main.list"_s;
        QTest::newRow("blanks") << u"my list"_s << u"my list"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void sourceLabels()
    {
        QFETCH(QString, source);
        QFETCH(QString, label);
        QCOMPARE(EditorRows::subscriptionSourceLabel(source), label);
    }

    // In English the summary's words are translated and the names, filters and addresses stay as
    // written, even a name that reads like an interface word.
    void englishSummaries_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("summary");
        QTest::newRow("network conditions")
            << u"Env = subnet, default=DIRECT, SSID:home=Proxy, TYPE:wired=DIRECT, ROUTER:1.1.1.1=REJECT"_s
            << u"Default: DIRECT · 3 ordered conditions"_s;
        // Four members show three and "1 more member" in the singular; every other part follows on
        // its own line.
        QTest::newRow("every line")
            << u"Pick = select, A, B, C, D, use=SubA|SubB, node-filter=HK, interval=600"_s
            << u"A, B, C · 1 more member\nSubscription nodes: SubA, SubB\nNode filter: HK\nTested every 600 s"_s;
        QTest::newRow("a member named like an interface word")
            << u"Pick = select, 自动选择"_s << u"自动选择"_s;
        QTest::newRow("such a member among others")
            << u"Pick = select, 自动选择, 订阅, DIRECT, 当前：HK"_s << u"自动选择, 订阅, DIRECT · 1 more member"_s;
        QTest::newRow("such a default, source and filter")
            << u"Env = subnet, default=自动选择, SSID:home=Proxy"_s << u"Default: 自动选择 · 1 ordered condition"_s;
        QTest::newRow("such sources and filter")
            << u"Pick = select, use=自动选择|订阅, node-filter=自动选择"_s
            << u"Subscription nodes: 自动选择, 订阅\nNode filter: 自动选择"_s;
        QTest::newRow("such a legacy subscription")
            << u"Legacy = select, 自动选择, policy-path=自动选择, policy-regex-filter=订阅"_s
            << u"Subscription · 自动选择\n自动选择\nFilter: 订阅"_s;
    }
    // The localizer is removed before QCOMPARE, because a failing comparison returns from the slot
    // and would otherwise leave English installed for later tests.
    void englishSummaries()
    {
        QFETCH(QString, line);
        QFETCH(QString, summary);
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        const std::optional<ConfigGroup> group = ConfigGroup::fromLine(line);
        QVERIFY(group);
        const QString shown = EditorRows::groupSummary(*group);
        Localization::install(nullptr);
        QCOMPARE(shown, summary);
    }

    // The count passed to subtitle() appears in the translated sentence.
    void englishBatchSubtitle()
    {
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        const QString subtitle = ConfigBatchEditSheet::subtitle(3);
        Localization::install(nullptr);
        QCOMPARE(subtitle, u"3 items selected; only the ticked fields change, everything else stays as it is"_s);
    }

    // Every rule is a row, the final one too; every group but the chains; ids are line indices.
    void rowsOfADraft()
    {
        // Line indices: [Proxy] 0, HK 1, [Proxy Group] 2, Auto 3, Chain 4, "not a group" 5, [Rule]
        // 6, the comment 7, then the three rules at 8, 9 and 10.
        const StructuredConfig document(u"[Proxy]\nHK = http, 1.2.3.4, 80\n[Proxy Group]\n"
                                        "Auto = url-test, HK, interval=300\nChain = relay, HK, HK\nnot a group\n"
                                        "[Rule]\n# comment\nDOMAIN-SUFFIX,example.com,Auto,no-resolve\n"
                                        "AND,((DOMAIN,a.com),(DST-PORT,443)),DIRECT\nFINAL,Auto\n"_s);
        // Each rule row has four cells: type, value, policy and options. The AND value keeps its
        // inner commas as one cell. FINAL has no value cell text and no options.
        QCOMPARE(EditorRows::rules(document),
                 (QList<EditorRow>{{8, {u"DOMAIN-SUFFIX"_s, u"example.com"_s, u"Auto"_s, u"no-resolve"_s}},
                                   {9, {u"AND"_s, u"((DOMAIN,a.com),(DST-PORT,443))"_s, u"DIRECT"_s, QString()}},
                                   {10, {u"FINAL"_s, QString(), u"Auto"_s, QString()}}}));
        // A group row has three cells: name, kind and summary. The relay at 4 and the unparsable
        // line at 5 give no rows.
        QCOMPARE(EditorRows::groups(document),
                 (QList<EditorRow>{{3, {u"Auto"_s, u"url-test"_s, u"HK\n每 300 秒测试"_s}}}));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestEditorRows)
#include "tst_editorrows.moc"
