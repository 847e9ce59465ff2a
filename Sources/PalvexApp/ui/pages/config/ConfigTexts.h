// Texts of the configuration page and its overview strip. Shown through Localization::translate
// unless a comment says translateKey (help texts, dialog titles) or that they stand as written.
#pragma once

#include "engine/ConfigOperations.h"

#include <QString>

namespace ConfigTexts {

inline const QString title = QStringLiteral("配置");
inline const QString savedSuffix = QStringLiteral(" · 已保存");
inline const QString unsavedSuffix = QStringLiteral(" · 有未保存的修改");

// Header buttons; their help texts are translateKey.
inline const QString importProfile = QStringLiteral("导入配置…");
inline const QString importHelp = QStringLiteral("导入配置文件或地址，创建一份新的本地配置");
inline const QString createProfile = QStringLiteral("新建配置…");
inline const QString createHelp = QStringLiteral("复制当前配置为一份新配置，便于分场景切换");
inline const QString reveal = QStringLiteral("在 Finder 中显示");

// The notice of a file changed on disk.
inline const QString diskTitle = QStringLiteral("磁盘上的配置已更新");
inline const QString diskDetail = QStringLiteral("当前草稿已保留，载入磁盘版本前，可以复制草稿保留修改");
inline const QString copyDraft = QStringLiteral("复制草稿");
inline const QString loadDisk = QStringLiteral("载入磁盘版本");

// The notice of unsaved edits left behind by a switch made elsewhere: the profile now active in
// the title, the draft's own profile (twice) in the detail; names stand as written.
inline const QString leftTitle = QStringLiteral("当前配置已切换到「%@」");
inline const QString leftDetail = QStringLiteral("未保存的修改仍属于「%@」，保存会写回「%@」，不会改动当前配置");
inline const QString switchBack = QStringLiteral("切换回「%@」");
inline const QString discardEdits = QStringLiteral("放弃修改");
// Such edits saved into their own profile; the page shows the active one again.
inline const QString savedToLeftHead = QStringLiteral("已保存到「");
inline const QString savedToLeftTail = QStringLiteral("」，现在显示当前配置");
// The profile holding such edits was deleted: nothing to write them back to or switch back to.
inline const QString deletedTitle = QStringLiteral("「%@」已删除");
inline const QString deletedDetail = QStringLiteral("未保存的修改已没有可以写回的配置，可以复制草稿，或另存为新配置");
inline const QString saveAsNew = QStringLiteral("另存为新配置…");
inline const QString deletedSaveHead = QStringLiteral("「");
inline const QString deletedSaveTail = QStringLiteral("」已删除，请另存为新配置");

// The profile bar of the narrow layout.
inline const QString currentProfile = QStringLiteral("当前配置");
inline const QString manageProfiles = QStringLiteral("管理配置…");

// The action bar; help texts are translateKey.
inline const QString unsaved = QStringLiteral("有未保存的修改");
inline const QString restore = QStringLiteral("还原");
inline const QString nothingToRestore = QStringLiteral("没有修改可还原");
inline const QString restoreHelp = QStringLiteral("放弃修改，恢复到磁盘上的版本");
inline const QString check = QStringLiteral("检查");
inline const QString checking = QStringLiteral("检查中…");
inline const QString save = QStringLiteral("保存");
inline const QString saveAndApply = QStringLiteral("保存并应用");
inline const QString working = QStringLiteral("处理中…");
inline const QString nothingToSave = QStringLiteral("没有修改需要保存");
inline const QString saveHelp = QStringLiteral("检查通过后保存，并让运行中的内核重新加载 (⌘S)");

// Results.
inline const QString valid = QStringLiteral("配置有效");
inline const QString saved = QStringLiteral("已保存");
inline const QString savedAndApplied = QStringLiteral("已保存并应用");
inline const QString savedSubmitted = QStringLiteral("已保存提交的版本，仍有新的修改");
inline const QString unreadablePrefix = QStringLiteral("无法读取配置：");
// Load Version on Disk, when the file was written elsewhere while the core runs.
inline const QString restoredNotApplied
    = QStringLiteral("已载入磁盘版本；运行中的内核仍使用之前的版本，在活动页或托盘菜单中选择「重载配置」后生效");
// A failed switch leads with the profile it was for (the name between the two parts, as written);
// a later success takes the banner back by this headline.
inline const QString switchFailedHead = ConfigOperations::switchFailedHead;
inline const QString switchFailedTail = ConfigOperations::switchFailedTail;
// After a draft was copied over another profile: the profile's name, then where its previous
// file is kept (both as written).
inline const QString previousKeptHead = QStringLiteral("已切换到「");
inline const QString previousKeptMiddle = QStringLiteral("」，它原来的内容保存在 ");
// What a save refused over a changed file offers: the disk version, or the draft as a new profile.
inline const QString copyAsNewProfile = QStringLiteral("复制草稿为新配置…");

// Dialogs: titles are translateKey; a name stands as written between 「 and 」.
inline const QString restoreTitle = QStringLiteral("放弃当前未保存的修改？");
inline const QString cancel = QStringLiteral("取消");
inline const QString switchTitle = QStringLiteral("切换配置会放弃当前未保存的修改");
inline const QString switchMessage = QStringLiteral("复制草稿会覆盖目标配置，原配置文件保持不变");
inline const QString discardAndSwitch = QStringLiteral("放弃修改并切换到「%@」");
inline const QString copyAndSwitch = QStringLiteral("复制草稿并切换到「%@」");
inline const QString deleteTitle = QStringLiteral("删除「%@」？");
inline const QString deleteMessage = QStringLiteral("配置文件将从本地永久删除");
// Deleting the profile that unsaved edits left behind by a switch belong to.
inline const QString deleteKeepsEditsMessage
    = QStringLiteral("配置文件将从本地永久删除；它未保存的修改会留在页面上，可以复制草稿或另存为新配置");
inline const QString deleteProfile = QStringLiteral("删除配置");

// The views still to come.

// The overview strip: titles, notes, measure words and modes.
inline const QString subscriptions = QStringLiteral("订阅");
inline const QString groups = QStringLiteral("策略组");
inline const QString rules = QStringLiteral("规则");
inline const QString fallback = QStringLiteral("默认出口");
inline const QString text = QStringLiteral("文本");
inline const QString subscriptionsNote = QStringLiteral("提供节点");
inline const QString groupsNote = QStringLiteral("挑选节点");
inline const QString rulesNote = QStringLiteral("分配流量");
inline const QString fallbackNote = QStringLiteral("未命中规则时");
inline const QString notSet = QStringLiteral("未设置");
inline const QString countUnit = QStringLiteral(" 个");
inline const QString ruleUnit = QStringLiteral(" 条");
inline const QString textHelp = QStringLiteral("直接编辑整个配置文件");
inline const QString stepHelpSeparator = QStringLiteral("：");

} // namespace ConfigTexts
