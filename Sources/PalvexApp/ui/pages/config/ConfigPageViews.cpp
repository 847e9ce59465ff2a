/*
 * Builds the configuration page's views and returns each one as a plain QWidget. The profile list
 * and the editors are created without a parent, so the caller places and owns them. The two sheets
 * are parented to `parent`, opened and deleted when they close.
 */
#include "ConfigPageViews.h"

#include "ConfigProfileList.h"
#include "ConfigTexts.h"
#include "IndependentProfileImportSheet.h"
#include "ProfileNameSheet.h"

#include "ui/pages/editors/StructuredConfigEditors.h"
#include "ui/pages/editors/SubscriptionsEditor.h"


namespace ConfigPageViews {

QWidget *profileList(UiContext &context, ConfigDraft &draft, ProfileListCallbacks callbacks)
{
    return new ConfigProfileList(context, draft, std::move(callbacks));
}

QWidget *subscriptionsEditor(UiContext &context, ConfigDraft &draft)
{
    return new SubscriptionsEditor(context, draft);
}

QWidget *structuredEditor(UiContext &context, ConfigDraft &draft, const QString &section)
{
    return new StructuredConfigEditors(context, draft, section);
}

QWidget *nameSheet(UiContext &context, ProfileEdit edit, std::function<QCoro::Task<>(QString)> submit,
    std::function<void()> closed, QWidget *parent)
{
    auto *sheet = new ProfileNameSheet(context, std::move(edit), std::move(submit), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // finished fires on accept and on reject. The sheet is the connection's context, so the
    // connection ends with the sheet, and `closed` may be empty.
    QObject::connect(sheet, &QDialog::finished, sheet, [closed = std::move(closed)](int) {
        if (closed)
            closed();
    });
    // open() returns at once, so the returned sheet is still showing.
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
