// Texts of the profile list, the profile name sheet and the profile import. Shown through
// Localization::translate unless a comment says translateKey (help texts, accessibility labels).
// Profile names are never translated.
#pragma once

#include <QString>

namespace ProfileTexts {

// The list.
inline const QString title = QStringLiteral("本地配置");
inline const QString refresh = QStringLiteral("刷新配置列表"); // translateKey
inline const QString empty = QStringLiteral("没有可用的本地配置，请检查配置文件夹后刷新列表");
inline const QString active = QStringLiteral("当前使用");
inline const QString activeSuffix = QStringLiteral("，当前使用");
inline const QString switchSuffix = QStringLiteral("，切换配置");
inline const QString menuSuffix = QStringLiteral(" 的操作");
inline const QString duplicate = QStringLiteral("复制…");
inline const QString rename = QStringLiteral("重命名…");
inline const QString remove = QStringLiteral("删除…");
inline const QString footnote = QStringLiteral("点击切换配置");
inline const QString footnoteHelp = QStringLiteral(
    "文件夹中的 .conf 配置会自动加入列表；其他格式请使用「导入配置」。切换时恢复该配置的节点选择，监听地址或增强模式变化时会重启");

// The name sheet.
inline const QString duplicateTitle = QStringLiteral("复制配置");
// ProfileNameSheet::title picks one of these three by the edit's kind; createTitle also answers
// after the switch.
inline const QString renameTitle = QStringLiteral("重命名配置");
inline const QString createTitle = QStringLiteral("从当前新建配置");
// The name sheet's header detail, under the "doc.text" symbol, with nameLabel and namePrompt as
// the field's label and placeholder.
inline const QString nameDetail = QStringLiteral("配置保存在本地 profiles 文件夹中，文件扩展名 .conf 会自动添加");
inline const QString nameLabel = QStringLiteral("配置名称");
inline const QString namePrompt = QStringLiteral("例如 工作、家庭");
// Added only for a create edit, word-wrapped, through Localization::translate.
inline const QString createNote = QStringLiteral("包含编辑器中尚未保存的修改，新建后可在列表中切换");
inline const QString copySuffix = QStringLiteral(" 副本"); // a name stands as written before it
// The name sheet footer's primary title, set again by every refresh along with its enabled state.
inline const QString save = QStringLiteral("保存");

} // namespace ProfileTexts

namespace ProfileTexts {

// The import sheet.
inline const QString importTitle = QStringLiteral("导入配置");
inline const QString importDetail = QStringLiteral("导入节点、策略组和规则，生成一份新配置，当前配置保持不变");
inline const QString importNamePrompt = QStringLiteral("例如 工作、旅行");
inline const QString importNameNote = QStringLiteral("导入的订阅默认使用相同名称；之后可在订阅页修改，原生配置保留已有订阅名称");
inline const QString sourceLabel = QStringLiteral("订阅或配置地址");
inline const QString sourcePrompt = QStringLiteral("https://… 或 file://…");
inline const QString chooseFile = QStringLiteral("选择文件…");
inline const QString chooseFileTitle = QStringLiteral("选择配置或订阅文件"); // translateKey
inline const QString pointNodes = QStringLiteral("节点作为订阅导入，随来源自动更新");
inline const QString pointGroups = QStringLiteral("策略组和规则复制为你自己的，可以随意编辑");
inline const QString pointSettings = QStringLiteral("监听端口和增强模式沿用本机；DNS、Host、重写设置随配置导入");
inline const QString nodesSuffix = QStringLiteral(" 个节点");
inline const QString groupsSuffix = QStringLiteral(" 个策略组");
inline const QString rulesSuffix = QStringLiteral(" 条规则");
inline const QString checked = QStringLiteral("检查通过，创建后可在配置列表中切换使用");
// primaryTitle answers this whenever a step runs, whether or not a preview is held.
inline const QString working = QStringLiteral("处理中…");
// primaryTitle shows create once a preview is held and readAndCheck before that.
inline const QString create = QStringLiteral("创建配置");
inline const QString readAndCheck = QStringLiteral("读取并检查");

} // namespace ProfileTexts
