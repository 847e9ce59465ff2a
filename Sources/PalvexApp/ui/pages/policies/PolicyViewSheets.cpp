// The policies page's sheets: the requests its group actions make from the profile read at that
// moment, and the sheets' presentation and dismissal.
#include "PolicyView.h"

#include "PolicyGroupSaveSheet.h"
#include "PolicyReferencesSheet.h"

#include "config/ConfigText.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Routing.h"
#include "ui/context/UiContext.h"

void PolicyView::newGroup()
{
    // An empty name finds no entry in edit's search, so the sheet opens on the blank select group.
    edit(QString());
}

void PolicyView::edit(const QString &group)
{
    Core &core = m_context.core;
    ConfigGroup blank;
    blank.type = QStringLiteral("select");
    // When no request can be made, nothing opens.
    std::optional<PolicyEditRequest> request = PolicyEditRequest::make(core, blank, std::nullopt);
    if (!request)
        return;
    request->knownGroups = core.routing().policyGroups();
    // Parsed once here and handed to the sheet, so the sheet does not parse the same text again.
    const StructuredConfig profile(request->text);
    if (!group.isEmpty()) {
        for (const StructuredConfig::GroupEntry &entry : profile.groups()) {
            // Takes the first entry with the name and records that name as the original. With no
            // match the blank group stays, so the sheet creates a new one.
            if (entry.value.name == group) {
                request->group = entry.value;
                request->originalName = group;
                break;
            }
        }
    }
    present(std::move(*request), profile);
}

void PolicyView::copy(const QString &group)
{
    Core &core = m_context.core;
    // The organization is rebuilt from the text just read rather than from the page's cached one,
    // so the copy reflects the file as it is now.
    std::optional<PolicyEditRequest> request = PolicyEditRequest::make(core, ConfigGroup(), std::nullopt);
    if (!request)
        return;
    request->knownGroups = core.routing().policyGroups();
    const StructuredConfig profile(request->text);
    const PolicyOrganization organization(profile, request->knownGroups, core.config().catalogNodes());
    const auto live = organization.byName().constFind(group);
    // The group may be missing when the file changed after its card was drawn.
    if (live == organization.byName().cend())
        return; // the card outlived its group
    // Names both in the file and among the live groups are taken, so the copy's name collides with
    // neither.
    QSet<QString> taken = ConfigText::names(request->text);
    for (const PolicyGroup &known : std::as_const(request->knownGroups))
        taken.insert(known.group);
    request->group = organization.ownedCopy(*live, PolicyPageRules::copyName(group, taken));
    present(std::move(*request), profile);
}

void PolicyView::references(const QString &group, bool linkRule)
{
    // Uses the page's cached organization and passes linkRule through. If no request can be made,
    // nothing opens.
    std::optional<PolicyReferenceRequest> request
        = PolicyReferenceRequest::make(m_context.core, group, *m_organization, linkRule);
    if (request)
        present(std::move(*request));
}

void PolicyView::present(PolicyEditRequest request, const StructuredConfig &profile)
{
    // A second request while a sheet is open is dropped, with no queue.
    if (m_sheet)
        return; // one sheet at a time
    // Copied before the move, so editing() reports the request for as long as the sheet is open.
    m_editing = request;
    auto *sheet = new PolicyGroupSaveSheet(m_context, std::move(request), profile, this);
    // The sheet frees itself when closed, which is why m_sheet is a QPointer and is cleared
    // without a delete.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet) // once per sheet, however often it reports its end
            sheetClosed();
    });
    // Set before open so the finished guard matches this sheet.
    m_sheet = sheet;
    sheet->open();
}

void PolicyView::present(PolicyReferenceRequest request)
{
    if (m_sheet)
        return;
    m_reference = request;
    auto *sheet = new PolicyReferencesSheet(m_context, std::move(request), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet) // once per sheet, however often it reports its end
            sheetClosed();
    });
    m_sheet = sheet;
    sheet->open();
}

void PolicyView::sheetClosed()
{
    m_sheet = nullptr; // deleted once closed
    m_editing.reset();
    m_reference.reset();
    // Reads the file again so that a save made in the sheet shows on the page.
    refreshText();
}
