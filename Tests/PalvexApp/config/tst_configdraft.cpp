/*
 * Exercises ConfigDraft, which holds an editor's text, the last saved text, a file path and a
 * StructuredConfig parsed from the text, and derives a state of clean, edited or
 * editedChangedOnDisk from them. Most tests first call refresh(path, savedText) to set the path
 * and saved text, then apply edits or flags before the call under test. Refresh, restore, setText
 * and setSaved are checked for which fields each one rewrites and which it leaves alone. Signal
 * spies show that the document is parsed again only when the text really changes.
 */
#include "config/ConfigDraft.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Registered so that the State enum can travel in a QTest data column.
Q_DECLARE_METATYPE(ConfigDraft::State)

namespace {

const QString path = u"/profiles/Home.conf"_s;
const QString other = u"/profiles/Work.conf"_s;
// savedText holds one rule and editedText holds two; sameTextIsNotParsedAgain counts on these
// numbers to tell which text was last parsed.
const QString savedText = u"[Rule]\nFINAL,DIRECT\n"_s;
const QString editedText = u"[Rule]\nDOMAIN,a.com,Proxy\nFINAL,DIRECT\n"_s;
// diskText differs from both savedText and editedText, so using it always counts as a change on
// disk.
const QString diskText = u"[Rule]\nFINAL,Proxy\n"_s;

} // namespace

class TestConfigDraft : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initialState_data();
    void initialState();
    void refresh_data();
    void refresh();
    void restore_data();
    void restore();
    void editsAndTypingBack();
    void sameTextIsNotParsedAgain();
    void exactComparison();
};

// The optional destination page chooses the starting editor mode: no destination gives the first
// mode, and an unknown page name such as "overview" falls back to the text mode.
void TestConfigDraft::initialState_data()
{
    QTest::addColumn<std::optional<QString>>("destination");
    QTest::addColumn<QString>("mode");
    QTest::newRow("normal launch") << std::optional<QString>() << u"订阅"_s;
    QTest::newRow("rules") << std::optional<QString>(u"editor-rules"_s) << u"规则"_s;
    QTest::newRow("policies") << std::optional<QString>(u"editor-policies"_s) << u"策略组"_s;
    QTest::newRow("other page") << std::optional<QString>(u"overview"_s) << u"文本"_s;
}

void TestConfigDraft::initialState()
{
    QFETCH(std::optional<QString>, destination);
    QFETCH(QString, mode);
    const ConfigDraft draft(destination);
    QCOMPARE(draft.editorMode(), mode);
    QVERIFY(draft.text().isEmpty());
    QVERIFY(draft.saved().isEmpty());
    QVERIFY(draft.path().isEmpty());
    // A fresh draft's document equals the parse of an empty text.
    QCOMPARE(draft.document(), StructuredConfig(u""));
    QCOMPARE(draft.message(), std::nullopt);
    QVERIFY(!draft.busy());
    QVERIFY(!draft.changedOnDisk());
    QCOMPARE(draft.state(), ConfigDraft::State::clean);
}

// Each row: the draft's state before, then refresh(path, disk), then the fields after.
void TestConfigDraft::refresh_data()
{
    QTest::addColumn<bool>("edited");
    QTest::addColumn<bool>("changedBefore");
    QTest::addColumn<QString>("newPath");
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("pathAfter");
    QTest::addColumn<bool>("changedOnDisk");
    QTest::addColumn<ConfigDraft::State>("state");

    using S = ConfigDraft::State;
    // Keeping the same path keeps the user's edits. changedOnDisk is worked out again from disk
    // against saved, so a stale true becomes false here because disk equals saved.
    QTest::newRow("edited, same path, disk as saved")
        << true << true << path << savedText << editedText << savedText << path << false << S::edited;
    QTest::newRow("edited, same path, disk changed")
        << true << false << path << diskText << editedText << savedText << path << true << S::editedChangedOnDisk;
    QTest::newRow("edited and changed, same path, disk changed again")
        << true << true << path << diskText << editedText << savedText << path << true << S::editedChangedOnDisk;
    // When the draft is clean, a refresh with the same path takes the disk text as both text and
    // saved, and drops any old flag.
    QTest::newRow("clean, same path, new disk text")
        << false << false << path << diskText << diskText << diskText << path << false << S::clean;
    QTest::newRow("clean with an old flag, same path")
        << false << true << path << diskText << diskText << diskText << path << false << S::clean;
    // Switching to another path always throws away the edits and the flag and starts clean on the
    // disk text.
    QTest::newRow("edited, other path") << true << false << other << diskText << diskText << diskText << other << false
                                        << S::clean;
    QTest::newRow("edited and changed, other path")
        << true << true << other << diskText << diskText << diskText << other << false << S::clean;
    QTest::newRow("clean, other path") << false << false << other << diskText << diskText << diskText << other
                                       << false << S::clean;
}

void TestConfigDraft::refresh()
{
    QFETCH(bool, edited);
    QFETCH(bool, changedBefore);
    QFETCH(QString, newPath);
    QFETCH(QString, disk);
    QFETCH(QString, text);
    QFETCH(QString, saved);
    QFETCH(QString, pathAfter);
    QFETCH(bool, changedOnDisk);
    QFETCH(ConfigDraft::State, state);

    ConfigDraft draft;
    draft.refresh(path, savedText);
    QCOMPARE(draft.path(), path);
    QCOMPARE(draft.text(), savedText);
    if (edited)
        draft.setText(editedText);
    // Message, busy and editor mode are given non-default values so that the checks below can
    // prove refresh leaves them alone.
    draft.setChangedOnDisk(changedBefore);
    draft.setMessage(ConfigDraft::Message { u"已保存"_s, true });
    draft.setBusy(true);
    draft.setEditorMode(u"文本"_s);

    draft.refresh(newPath, disk);
    QCOMPARE(draft.text(), text);
    QCOMPARE(draft.saved(), saved);
    QCOMPARE(draft.path(), pathAfter);
    QCOMPARE(draft.changedOnDisk(), changedOnDisk);
    QCOMPARE(draft.state(), state);
    // Whatever path refresh takes, the document must match the parse of the text it ends up with.
    QCOMPARE(draft.document(), StructuredConfig(text));
    // Never touched by refresh.
    QCOMPARE(draft.message(), (ConfigDraft::Message { u"已保存"_s, true }));
    QVERIFY(draft.busy());
    QCOMPARE(draft.editorMode(), u"文本"_s);
}

void TestConfigDraft::restore_data()
{
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QString>("restored");
    QTest::newRow("edits dropped for the disk text") << true << diskText;
    // Restoring the text the draft already holds still moves saved to it and clears the flag and
    // the message.
    QTest::newRow("same text as the draft") << true << editedText;
    QTest::newRow("clean, same text") << false << savedText;
}

void TestConfigDraft::restore()
{
    QFETCH(bool, edited);
    QFETCH(QString, restored);
    ConfigDraft draft;
    draft.refresh(path, savedText);
    if (edited)
        draft.setText(editedText);
    draft.setChangedOnDisk(true);
    draft.setMessage(ConfigDraft::Message { u"保存失败"_s, false });

    // Unlike refresh, restore keeps the path and always ends clean.
    draft.restore(restored);
    QCOMPARE(draft.text(), restored);
    QCOMPARE(draft.saved(), restored);
    QCOMPARE(draft.path(), path);
    QVERIFY(!draft.changedOnDisk());
    QCOMPARE(draft.message(), std::nullopt);
    QCOMPARE(draft.state(), ConfigDraft::State::clean);
    QCOMPARE(draft.document(), StructuredConfig(restored));
}

void TestConfigDraft::editsAndTypingBack()
{
    ConfigDraft draft;
    draft.refresh(path, savedText);
    draft.setText(editedText);
    QCOMPARE(draft.state(), ConfigDraft::State::edited);
    draft.refresh(path, diskText);
    QCOMPARE(draft.state(), ConfigDraft::State::editedChangedOnDisk);

    // Typing the saved text back is clean; the flag keeps its value until the next refresh.
    draft.setText(savedText);
    // The state compares text with saved, so a set changedOnDisk flag on its own does not make the
    // draft dirty.
    QCOMPARE(draft.state(), ConfigDraft::State::clean);
    QVERIFY(draft.changedOnDisk());
    draft.setText(editedText);
    QCOMPARE(draft.state(), ConfigDraft::State::editedChangedOnDisk);

    // A save by the page assigns the saved text.
    draft.setSaved(editedText);
    draft.setChangedOnDisk(false);
    QCOMPARE(draft.state(), ConfigDraft::State::clean);
}

void TestConfigDraft::sameTextIsNotParsedAgain()
{
    ConfigDraft draft;
    // documentChanged fires once per parse, so its count is the number of times the text was
    // parsed.
    QSignalSpy parsed(&draft, &ConfigDraft::documentChanged);
    QSignalSpy text(&draft, &ConfigDraft::textChanged);
    draft.setText(editedText);
    QCOMPARE(parsed.count(), 1);
    QCOMPARE(draft.document().rules().size(), 2);

    // None of these three calls changes the text. restore changes saved but not text, so neither
    // signal fires and the parse count stays at 1.
    draft.setText(editedText);
    draft.restore(editedText);
    draft.refresh(path, editedText);
    QCOMPARE(parsed.count(), 1);
    QCOMPARE(text.count(), 1);

    draft.setText(savedText);
    QCOMPARE(parsed.count(), 2);
    QCOMPARE(draft.document().rules().size(), 1);
}

void TestConfigDraft::exactComparison()
{
    // "é" precomposed and decomposed: canonically equal, yet other bytes on disk. The draft keeps
    // the bytes it was given, so its model never serialises a text the editor does not hold.
    const QString composed = u"[Proxy Group]\ncaf\u00e9 = select, DIRECT\n"_s;
    // U+00E9 written as e plus the combining U+0301: not equal as strings, so the draft treats the
    // new text as an edit.
    const QString decomposed = u"[Proxy Group]\ncafe\u0301 = select, DIRECT\n"_s;
    ConfigDraft draft;
    draft.refresh(path, composed);
    draft.setText(decomposed);
    // The model serialises the exact code units it was given, with no normalisation.
    QCOMPARE(draft.document().serialise(), decomposed);
    QCOMPARE(draft.state(), ConfigDraft::State::edited);
}

PALVEX_TEST_GUILESS_MAIN(TestConfigDraft)
#include "tst_configdraft.moc"
