#include "ConfigPageViews.h"

#include "ConfigTexts.h"

#include "ui/kit/Notices.h"

#include <QVBoxLayout>

namespace {

QWidget *comingSoon(const QString &symbol, const QString &title, const QString &objectName)
{
    auto *holder = new QWidget;
    holder->setObjectName(objectName);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    column->addWidget(new EmptyState(symbol, title, ConfigTexts::comingSoon));
    column->addStretch(2);
    return holder;
}

} // namespace

namespace ConfigPageViews {

QWidget *profileList(UiContext &, ConfigDraft &, ProfileListCallbacks)
{
    return comingSoon(QStringLiteral("doc.on.doc"), ConfigTexts::currentProfile, QStringLiteral("configProfileList"));
}

QWidget *subscriptionsEditor(UiContext &, ConfigDraft &)
{
    return comingSoon(QStringLiteral("link"), ConfigTexts::subscriptions, QStringLiteral("subscriptionsEditor"));
}

QWidget *structuredEditor(UiContext &, ConfigDraft &, const QString &section)
{
    const bool rules = section == QStringLiteral("Rule");
    return comingSoon(rules ? QStringLiteral("list.bullet") : QStringLiteral("square.stack.3d.up"),
        rules ? ConfigTexts::rules : ConfigTexts::groups, QStringLiteral("structuredEditor"));
}

QWidget *nameSheet(UiContext &, ProfileEdit, std::function<void()>, QWidget *)
{
    return nullptr;
}

QWidget *importSheet(UiContext &, std::function<void()>, QWidget *)
{
    return nullptr;
}

} // namespace ConfigPageViews
