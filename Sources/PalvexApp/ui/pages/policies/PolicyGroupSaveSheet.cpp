#include "PolicyGroupSaveSheet.h"

#include "GroupEditorTexts.h"

#include "api/APIError.h"
#include "config/StructuredConfig.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString profileChanged = u"当前配置已切换或正在应用修改，请重新打开编辑器"_s;
const QString relayElsewhere = u"链路节点请在首页或节点页管理"_s;

} // namespace

PolicyGroupSaveSheet::PolicyGroupSaveSheet(UiContext &context, PolicyEditRequest request, QWidget *parent)
    : PolicyGroupSaveSheet(context, request, StructuredConfig(request.text), parent)
{
}

PolicyGroupSaveSheet::PolicyGroupSaveSheet(UiContext &context, PolicyEditRequest request,
                                           const StructuredConfig &profile, QWidget *parent)
    : GroupConfigSheet(
          context.clipboard,
          GroupEditorState::inputsFor(profile, request.group, !request.originalName.has_value(),
                                      context.core.config().catalogNodes()),
          [&subscriptions = context.commands.subscriptions, text = request.text] { return subscriptions.subscriptionCatalog(text); },
          Host{// How the group is to be used is never chosen here: it stays available.
               [&context, request](ConfigGroup group) {
                   return save(context, request,
                               PolicyGroupUse{PolicyGroupUse::Mode::available, u"DOMAIN-SUFFIX"_s, QString()},
                               std::move(group));
               },
               {}, GroupEditorTexts::save},
          parent),
      m_request(std::move(request))
{
}

QCoro::Task<std::optional<QString>> PolicyGroupSaveSheet::save(UiContext &context, PolicyEditRequest request,
                                                               PolicyGroupUse usage, ConfigGroup group)
{
    // Checked when the user saves: an editor left open across a profile switch can no longer write.
    if (!context.core.config().canChangeProfile() || context.core.config().configPath() != request.path)
        co_return profileChanged;
    static const QStringList saveable{u"select"_s, u"url-test"_s, u"fallback"_s, u"load-balance"_s, u"smart"_s,
                                      u"subnet"_s};
    if (!saveable.contains(group.type.toLower()))
        co_return relayElsewhere;
    QString changed;
    try {
        changed = PolicyChanges::upsert(group, request.originalName, usage, request.text, request.knownGroups);
    } catch (const APIError &error) {
        co_return error.message;
    }
    // Written only over the text the editor was opened with.
    auto saving = context.commands.profiles.saveConfig(changed, request.text);
    const std::optional<QString> message = co_await saving;
    // The configuration page's sentence for this refusal names its own buttons, which the editor
    // does not have.
    if (message == ConfigOperations::changedOnDiskMessage)
        co_return GroupEditorTexts::changedOnDisk;
    if (message)
        co_return message;
    auto loading = context.commands.subscriptions.loadNodeCatalog(true);
    co_await loading;
    co_return std::nullopt;
}
