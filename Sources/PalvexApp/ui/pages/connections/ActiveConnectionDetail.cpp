/*
 * Fills the detail pane from one connection. show() gets the label/value pairs from
 * ActiveConnectionsRules::detailFields. When neither the connection nor its fields differ from
 * what is shown, it only updates the close button's enabled state. Otherwise it builds a new
 * content column (target heading, stacked fields, close button), or the empty state when there is
 * no connection. The close button emits closeRequested with the id of the connection it was built
 * for.
 */
#include "ActiveConnectionDetail.h"

#include "ActiveConnectionsRules.h"
#include "ActiveConnectionsTexts.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/pages/lists/DetailText.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ActiveConnectionDetail::ActiveConnectionDetail(AppNames &names, QWidget *parent)
    : ListDetailPane(Variant::activeConnection, ActiveConnectionsTexts::noSelectionTitle,
          ActiveConnectionsTexts::noSelectionDetail, parent),
      m_names(names)
{
    setObjectName(u"activeConnectionDetail"_s);
}

void ActiveConnectionDetail::show(const std::optional<ActiveConnection> &connection, const DisplayedRates &rates, bool canClose)
{
    const QList<std::pair<QString, QString>> fields
        = connection ? ActiveConnectionsRules::detailFields(*connection, rates, m_names) : QList<std::pair<QString, QString>>();
    // Nothing shown would change, so the existing widgets stay and only the button follows
    // canClose, which can change without the connection changing.
    if (connection == m_connection && fields == m_fields) {
        if (m_close)
            m_close->setEnabled(canClose);
        return;
    }
    // Read before m_connection is overwritten; showContent is told whether the same connection is
    // being redrawn or another one replaces it.
    const bool same = connection && m_connection && connection->id == m_connection->id;
    m_connection = connection;
    m_fields = fields;
    // The old button belongs to the content about to be replaced, so the pointer is dropped before
    // either branch.
    m_close = nullptr;
    if (!connection) {
        showEmpty();
        return;
    }
    const auto [content, column] = makeContent();
    column->addWidget(new DetailText(connection->target, DS::FontToken::heading, DS::ColorToken::ink));
    for (const auto &[label, value] : fields)
        column->addLayout(stackedField(label, value));
    m_close = makeCloseButton(u"activeConnectionClose"_s, canClose);
    // Copied by value so the click reports the connection this button was built for, whatever
    // m_connection holds later.
    const quint64 id = connection->id;
    connect(m_close, &QAbstractButton::clicked, this, [this, id] { Q_EMIT closeRequested(id); });
    column->addWidget(m_close, 0, Qt::AlignLeft);
    column->addStretch(1);
    showContent(content, same);
}
