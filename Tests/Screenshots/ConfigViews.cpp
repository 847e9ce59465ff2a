// Pictures of the configuration page on the showcase Core: the narrow layout in text mode with a
// failed check marking line 3, the wide layout with its profile side pane, a file changed on disk
// under unsaved edits, a refused save with its two ways on, a refused switch, a folded line, and
// unsaved edits left with their own profile by a switch made elsewhere, then with that profile deleted.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "config/ConfigDraft.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/context/UiContext.h"
#include "ui/pages/config/ConfigPageFlows.h"
#include "ui/pages/config/ConfigTexts.h"
#include "ui/pages/config/ConfigView.h"
#include "IdleUiParts.h"

#include "Platform/FileReveal.h"

#include <QFileInfo>
#include <QVBoxLayout>

namespace {

struct NoReveal : FileReveal {
    void reveal(const QString &) override { }
};

struct ConfigPictures {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;

    ConfigPictures() { context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard }); }
};

ConfigPictures &pictures()
{
    static ConfigPictures instance;
    return instance;
}

// A page with a draft and flows of its own, which the page outlives in no picture.
ConfigView *place(QWidget *page, const QStringList &profiles = { QStringLiteral("Work") })
{
    CoreStateInjector(*pictures().showcase.core).setProfileNames(profiles);
    auto *draft = new ConfigDraft(std::nullopt, page);
    draft->setEditorMode(QStringLiteral("文本"));
    auto *flows = new ConfigPageFlows(*pictures().context, *draft, page);
    auto *view = new ConfigView(*flows, std::make_shared<NoReveal>(), page);
    // Gone after the page's own widgets.
    draft->setParent(view);
    flows->setParent(view);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return view;
}

void failedCheck(QWidget *page)
{
    ConfigView *view = place(page);
    Q_UNUSED(view);
    ConfigDraft &draft = *page->findChild<ConfigDraft *>(QString(), Qt::FindChildrenRecursively);
    draft.setMessage(ConfigDraft::Message { QStringLiteral("line 3: unknown key \"http-listen\""), false });
}

void wide(QWidget *page)
{
    ConfigView *view = place(page);
    ConfigDraft &draft = *page->findChild<ConfigDraft *>(QString(), Qt::FindChildrenRecursively);
    draft.setText(draft.text() + QStringLiteral("\n# 家里的网络\n"));
    Q_UNUSED(view);
}

void diskChanged(QWidget *page)
{
    place(page);
    // The draft was loaded before someone changed the log level on disk, and has edits of its own.
    ConfigDraft &draft = *page->findChild<ConfigDraft *>(QString(), Qt::FindChildrenRecursively);
    const QString older = draft.text().replace(QStringLiteral("loglevel = info"), QStringLiteral("loglevel = warning"));
    draft.setSaved(older);
    draft.setText(older + QStringLiteral("\n# 公司网络\n"));
    draft.setChangedOnDisk(true);
}

// A save refused because the file changed: the two ways on beside the message.
void refusedSave(QWidget *page)
{
    place(page);
    ConfigDraft &draft = *page->findChild<ConfigDraft *>(QString(), Qt::FindChildrenRecursively);
    draft.setText(draft.text() + QStringLiteral("\n# 公司网络\n"));
    draft.setMessage(ConfigDraft::Message {
        QStringLiteral("配置文件已被其他操作修改，没有覆盖，请先载入磁盘版本，或复制当前草稿保留修改"), false });
}

// A switch the core refused: the result line names the profile, no line of this one is marked.
void switchFailed(QWidget *page)
{
    place(page);
    ConfigDraft &draft = *page->findChild<ConfigDraft *>(QString(), Qt::FindChildrenRecursively);
    draft.setMessage(ConfigDraft::Message {
        QStringLiteral("没有切换到「旅行」，仍在使用当前配置\nline 11: unknown policy \"Nowhere\""), false, false });
}

// Load Version on Disk while the core runs the earlier version: the page says how it applies.
void restoredWhileRunning(QWidget *page)
{
    place(page);
    ConfigDraft &draft = *page->findChild<ConfigDraft *>(QString(), Qt::FindChildrenRecursively);
    draft.setMessage(ConfigDraft::Message { ConfigTexts::restoredNotApplied, true });
}

// Unsaved edits of "家里" while the tray made "Work" the active profile: the notice names both,
// the header names the draft's own file, and the save applies nothing to the running core.
void switchedElsewhere(QWidget *page)
{
    place(page, { QStringLiteral("Work"), QStringLiteral("家里") });
    ConfigDraft &draft = *page->findChild<ConfigDraft *>(QString(), Qt::FindChildrenRecursively);
    const QString home = QFileInfo(pictures().showcase.core->config().configPath()).path() + QStringLiteral("/家里.conf");
    draft.setPath(home);
    draft.setText(draft.text() + QStringLiteral("\n# 家里的网络\n"));
}

// The same edits once "家里" was deleted: nothing to write them back to or switch back to, so the
// notice offers copying and discarding, and the save button keeps them as a new profile.
void leftProfileDeleted(QWidget *page)
{
    place(page);
    ConfigDraft &draft = *page->findChild<ConfigDraft *>(QString(), Qt::FindChildrenRecursively);
    const QString home = QFileInfo(pictures().showcase.core->config().configPath()).path() + QStringLiteral("/家里.conf");
    draft.setPath(home);
    draft.setText(draft.text() + QStringLiteral("\n# 家里的网络\n"));
}

// A pasted blob of a megabyte on one comment line, shown folded.
void foldedLine(QWidget *page)
{
    place(page);
    ConfigDraft &draft = *page->findChild<ConfigDraft *>(QString(), Qt::FindChildrenRecursively);
    QString text = draft.text();
    const qsizetype general = text.indexOf(QStringLiteral("\n")) + 1;
    text.insert(general, QStringLiteral("# ") + QString(1024 * 1024, QLatin1Char('A')) + QStringLiteral("==\n"));
    draft.restore(text);
}

} // namespace

std::vector<ShowcaseView> configViews()
{
    return {
        { QStringLiteral("config-narrow"), { 908, 860 }, failedCheck },
        { QStringLiteral("config-wide"), { 1000, 860 }, wide },
        { QStringLiteral("config-disk-changed"), { 908, 860 }, diskChanged },
        { QStringLiteral("config-refused-save"), { 1000, 860 }, refusedSave },
        { QStringLiteral("config-switch-failed"), { 1000, 860 }, switchFailed },
        { QStringLiteral("config-restored-running"), { 1000, 860 }, restoredWhileRunning },
        { QStringLiteral("config-folded-line"), { 1000, 860 }, foldedLine },
        { QStringLiteral("config-switched-elsewhere"), { 908, 860 }, switchedElsewhere },
        { QStringLiteral("config-switched-elsewhere-wide"), { 1100, 860 }, switchedElsewhere },
        { QStringLiteral("config-left-profile-deleted"), { 908, 860 }, leftProfileDeleted },
    };
}
