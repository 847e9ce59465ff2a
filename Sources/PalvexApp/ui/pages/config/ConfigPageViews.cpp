#include "ConfigPageViews.h"

#include "ConfigProfileList.h"
#include "ConfigTexts.h"
#include "IndependentProfileImportSheet.h"
#include "ProfileNameSheet.h"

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

QWidget *profileList(UiContext &context, ConfigDraft &draft, ProfileListCallbacks callbacks)
{
    return new ConfigProfileList(context, draft, std::move(callbacks));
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

QWidget *nameSheet(UiContext &context, ProfileEdit edit, std::function<QCoro::Task<>(QString)> submit,
    std::function<void()> closed, QWidget *parent)
{
    auto *sheet = new ProfileNameSheet(context, std::move(edit), std::move(submit), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(sheet, &QDialog::finished, sheet, [closed = std::move(closed)](int) {
        if (closed)
            closed();
    });
    sheet->open();
    return sheet;
}

QWidget *importSheet(UiContext &context, std::function<void()> closed, QWidget *parent)
{
    auto *sheet = new IndependentProfileImportSheet(context, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(sheet, &QDialog::finished, sheet, [closed = std::move(closed)](int) {
        if (closed)
            closed();
    });
    sheet->open();
    return sheet;
}

} // namespace ConfigPageViews
