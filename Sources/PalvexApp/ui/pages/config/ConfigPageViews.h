// The views of the profile list, its sheets and the structured editors that the configuration page
// hosts, one factory each. The page wires what they report to its own public operations
// (requestSwitch, requestDelete, requestEdit, ConfigPageFlows::submitName).
#pragma once

#include "ProfileEdit.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class ConfigDraft;
class QWidget;
struct UiContext;

namespace ConfigPageViews {

// What the profile list reports: a chosen profile, a duplicate or rename, a delete.
struct ProfileListCallbacks {
    std::function<void(QString)> switchProfile;
    std::function<void(ProfileEdit)> edit;
    std::function<void(QString)> remove;
};

// The local profiles, in the side pane or the popover.
QWidget *profileList(UiContext &context, ConfigDraft &draft, ProfileListCallbacks callbacks);
// The editor of the draft's [Subscription] lines.
QWidget *subscriptionsEditor(UiContext &context, ConfigDraft &draft);
// The table editor of the draft's [Rule] ("Rule") or [Proxy Group] ("Proxy Group") section.
QWidget *structuredEditor(UiContext &context, ConfigDraft &draft, const QString &section);
// The name sheet of a profile edit and the import sheet, opened window-modal over `parent` and
// deleted when closed (after `closed` ran); null while they are still to come.
QWidget *nameSheet(UiContext &context, ProfileEdit edit, std::function<QCoro::Task<>(QString)> submit,
    std::function<void()> closed, QWidget *parent);
QWidget *importSheet(UiContext &context, std::function<void()> closed, QWidget *parent);

} // namespace ConfigPageViews
