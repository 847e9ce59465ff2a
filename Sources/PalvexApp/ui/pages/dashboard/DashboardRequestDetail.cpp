/*
 * Shows one dashboard row in the inspector pane: an icon and application heading, the target, then
 * the route, request and traffic groups that `groups` lists, and a close button for open
 * connections. `show` compares the new value with the one shown: an equal value only updates
 * whether the close button is enabled, while any other value rebuilds the whole content or
 * switches to the empty state. Field and group names stay untranslated in `groups` and are
 * translated when they are laid out.
 */
#include "DashboardRequestDetail.h"

#include "DashboardRequestsTexts.h"

#include "api/NodeReference.h"
#include "engine/FormatBytes.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/TextMeaning.h"
#include "ui/pages/lists/ListTexts.h"
#include "ui/pages/lists/DetailText.h"
#include "ui/pages/lists/RequestApplicationHeader.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Values are formatted here: the outbound through its node label, the protocol in upper case, a
// missing process as the absent text, and the counters as byte sizes.
QList<DashboardRequestDetail::Group> DashboardRequestDetail::groups(const DashboardRequest &r)
{
    using namespace DashboardRequestsTexts;
    return {
        { routeGroup, { { rule, r.rule }, { policyChain, r.policy }, { outbound, subscriptionNodeLabel(r.outbound) } } },
        { requestGroup,
            { { timeField, r.time }, { protocol, r.network.toUpper() }, { process, r.process.value_or(absent) },
                { source, r.source } } },
        { trafficGroup, { { upload, formatBytes(double(r.up)) }, { download, formatBytes(double(r.down)) } } },
    };
}

DashboardRequestDetail::DashboardRequestDetail(AppNames &names, bool active, QWidget *parent)
    : ListDetailPane(Variant::dashboard, DashboardRequestsTexts::noSelectionTitle, DashboardRequestsTexts::noSelectionDetail,
          parent),
      m_names(names), m_active(active)
{
    setObjectName(u"dashboardRequestDetail"_s);
}

void DashboardRequestDetail::show(const std::optional<DashboardRequest> &request, bool canClose)
{
    // An equal row keeps the built widgets; only the close button follows `canClose`.
    if (request == m_request) {
        if (m_close)
            m_close->setEnabled(canClose);
        return;
    }
    // True when the new row is the same connection with new values, and handed on to showContent
    // as such.
    const bool same = request && m_request && request->id == m_request->id;
    m_request = request;
    // Cleared before any branch, so on the empty path closeButton() returns null.
    m_close = nullptr;
    if (!request) {
        showEmpty();
        return;
    }
    const auto [content, column] = makeContent();

    auto *heading = new QHBoxLayout;
    heading->setSpacing(10);
    const QIcon icon = RequestApplicationHeader::icon(request->process, m_names);
    auto *iconLabel = new QLabel;
    iconLabel->setFixedSize(32, 32);
    // With no icon the label is hidden, so the heading text starts at the left edge instead of
    // after an empty 32-pixel box.
    if (!icon.isNull())
        iconLabel->setPixmap(icon.pixmap(32, 32));
    else
        iconLabel->hide();
    heading->addWidget(iconLabel);
    heading->addWidget(
        new DetailText(Localization::translate(request->application), DS::FontToken::heading, DS::ColorToken::ink), 1);
    column->addLayout(heading);

    auto *target = new DetailText(request->target, DS::FontToken::labelStrong, DS::ColorToken::ink);
    target->setObjectName(u"dashboardDetailTarget"_s);
    column->addWidget(target);

    for (const Group &group : groups(*request)) {
        auto *block = new QVBoxLayout;
        block->setSpacing(12);
        block->addWidget(new TokenLabel(TextMeaning::translateIn(ListTexts::detailContext, group.title),
            DS::FontToken::labelStrong, DS::ColorToken::ink));
        for (const Field &field : group.fields)
            block->addLayout(stackedField(field.name, field.value));
        column->addLayout(block);
    }
    if (m_active) {
        m_close = makeCloseButton(u"dashboardDetailClose"_s, canClose);
        // The number is copied into the handler, so a click emits the connection this content was
        // built for.
        const quint64 number = request->number;
        connect(m_close, &QAbstractButton::clicked, this, [this, number] { Q_EMIT closeRequested(number); });
        column->addWidget(m_close, 0, Qt::AlignLeft);
    }
    // The stretch keeps the groups and the button at the top of the column.
    column->addStretch(1);
    showContent(content, same);
}
