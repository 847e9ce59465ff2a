// The kit's Core-bound controls fed from Core: each widget shows the values the page hands it and
// reports a click as a request; these keep the values current while the widget lives and turn its
// requests into the engine's commands.
#pragma once

#include "ui/kit/AddSheets.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/KitRules.h"
#include "ui/kit/StatusControls.h"

#include "engine/ProfileEditCommands.h"
#include "engine/SubscriptionCommands.h"

class Core;
class CoreState;
struct UiContext;

namespace KitFeeds {

// The run state Core publishes, as the status controls show it (a failure's message left out).
RunState runState(const CoreState &state);
TakeoverGate takeoverGate(const Core &core);
GroupCardState groupCardState(const Core &core);

void feed(SystemProxyButton *button, UiContext &context);
void feed(EnhancedModePill *pill, UiContext &context);
void feed(TestAllLatencyButton *button, UiContext &context);
void feed(GroupSection *card, UiContext &context);

// A policy-group card fed from the context.
GroupSection *groupCard(UiContext &context, const PolicyGroup &group, QWidget *parent = nullptr);

// What the add sheets hand their input to: Core adds the node or the subscription.
AddNodeSheet::Submit addNode(ProfileEditCommands &edits);
AddSubscriptionSheet::Submit addSubscription(SubscriptionCommands &subscriptions);

} // namespace KitFeeds
