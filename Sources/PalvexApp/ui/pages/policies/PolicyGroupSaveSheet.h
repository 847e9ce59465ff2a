// The group editor as the policies page hosts it: a new, edited or copied group is written into
// the active profile at once, over the text the page read when the user asked for the editor, and
// the node catalogue is reloaded before the sheet closes. Refused once another profile is active
// or Core is busy; relay groups are managed on the home and node pages.
#pragma once

#include "GroupConfigSheet.h"
#include "PolicyRequests.h"

#include "ui/context/UiContext.h"

class StructuredConfig;

class PolicyGroupSaveSheet : public GroupConfigSheet {
    Q_OBJECT
public:
    PolicyGroupSaveSheet(UiContext &context, PolicyEditRequest request, QWidget *parent = nullptr);
    // The same with the request's text already parsed.
    PolicyGroupSaveSheet(UiContext &context, PolicyEditRequest request, const StructuredConfig &profile,
                         QWidget *parent = nullptr);

    const PolicyEditRequest &request() const { return m_request; }

    // The save: none once written and the catalogue reloaded, else the message to show.
    static QCoro::Task<std::optional<QString>> save(UiContext &context, PolicyEditRequest request, PolicyGroupUse usage,
                                                    ConfigGroup group);

private:
    PolicyEditRequest m_request;
};
