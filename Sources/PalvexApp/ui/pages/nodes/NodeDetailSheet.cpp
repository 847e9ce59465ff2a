/*
 * A window-modal dialog showing one node record. Its info card is a grid that refresh rebuilds
 * when Core signals latency or status changes, skipping the rebuild when a key built from the rows
 * is unchanged. Deletion runs in order: confirmDelete opens a confirmation, its destructive button
 * calls remove, remove marks the sheet working and starts the runDelete coroutine, and
 * finishDelete either shows the error or accepts the dialog. Imported nodes get no delete button,
 * so a null m_delete stops every delete path.
 */
#include "NodeDetailSheet.h"

#include "NodeBrowserRules.h"
#include "NodeRowDelegate.h"
#include "NodesTexts.h"

#include "api/NodeReference.h"
#include "engine/Core.h"
#include "engine/Latency.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/KitRules.h"
#include "ui/kit/NamedTitle.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetSizing.h"
#include "ui/kit/StatusControls.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;

namespace {

QString milliseconds(std::optional<qint64> value)
{
    // For example 42 gives "42" followed by the milliseconds suffix; no value gives the missing
    // text.
    return value ? QString::number(*value) + NodesTexts::milliseconds : NodesTexts::missing;
}

} // namespace

NodeDetailSheet::NodeDetailSheet(UiContext &context, NodeRecord node, std::optional<qint64> latency,
                                 std::function<void()> changed, QWidget *parent)
    : QDialog(parent), m_context(context), m_node(std::move(node)), m_latency(latency), m_changed(std::move(changed))
{
    setObjectName(u"nodeDetailSheet"_s);
    setWindowModality(Qt::WindowModal);
    // A name may be megabytes long: the title bar and the header hold both of its ends.
    const QString shownName = BoundedElide::name(subscriptionShortLabel(m_node.reference));
    setWindowTitle(shownName);
    // Imported nodes decide whether the delete button exists at all.
    const bool imported = NodeBrowserRules::kindOf(m_node) == NodeBrowserRules::RecordKind::imported;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    // The header: the name is shown as it is, never translated.
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new IconTile(u"server.rack"_s, true, 36, ColorToken::accentSolid, this), 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    auto *title = new TokenLabel(shownName, FontToken::sheetTitle, ColorToken::ink, this);
    title->setObjectName(u"nodeDetailTitle"_s);
    title->setElideMode(Qt::ElideMiddle);
    lines->addWidget(title);
    lines->addWidget(new TokenLabel(Localization::translate(NodesTexts::detail), FontToken::small, ColorToken::ink2, this));
    header->addLayout(lines, 1);
    column->addLayout(header);

    auto *card = new CardSurface(this);
    card->setRadius(16);
    card->setMaterial(true);
    m_card = card;
    m_grid = new QGridLayout(card);
    // The grid's margins add the shadow margin so contents sit 20 inside the card's visible edge,
    // and cardRow's negative margins pull the card out by the same amount so that edge lines up
    // with the column.
    m_grid->setContentsMargins(20 + Surfaces::shadowMargin, 20 + Surfaces::shadowMargin, 20 + Surfaces::shadowMargin,
                               20 + Surfaces::shadowMargin);
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(12);
    m_grid->setColumnStretch(1, 1);
    auto *cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(-Surfaces::shadowMargin, -Surfaces::shadowMargin, -Surfaces::shadowMargin,
                                -Surfaces::shadowMargin);
    cardRow->addWidget(card);
    column->addLayout(cardRow);

    // The note is computed only here; refresh does not update it.
    m_note = new TokenLabel(note(), FontToken::small, ColorToken::ink2, this);
    m_note->setObjectName(u"nodeDetailNote"_s);
    m_note->setWordWrap(true);
    column->addWidget(m_note);

    m_errorSlot = new QVBoxLayout;
    m_errorSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_errorSlot);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // For imported nodes m_delete stays null, which refresh and both delete methods check.
    if (!imported) {
        m_delete = new CapsuleButton(Localization::translate(NodesTexts::remove), CapsuleButton::Kind::secondary, this);
        m_delete->setObjectName(u"nodeDetailDelete"_s);
        m_delete->setSymbol(u"trash"_s);
        m_delete->setForeground(ColorToken::fail);
        connect(m_delete, &QAbstractButton::clicked, this, &NodeDetailSheet::confirmDelete);
        buttons->addWidget(m_delete);
    }
    m_copy = new CapsuleButton(Localization::translate(NodesTexts::copyServer), CapsuleButton::Kind::secondary, this);
    m_copy->setObjectName(u"nodeDetailCopy"_s);
    // Copies the endpoint as stored in the record.
    connect(m_copy, &QAbstractButton::clicked, this, [this] { m_context.clipboard.setText(m_node.endpoint); });
    m_test = new CapsuleButton(Localization::translate(NodesTexts::testNode), CapsuleButton::Kind::secondary, this);
    m_test->setObjectName(u"nodeDetailTest"_s);
    // The result arrives later through Core's signals connected below, which refresh the button
    // and rows.
    connect(m_test, &QAbstractButton::clicked, this, [this] { m_context.commands.latency.testNode(m_node.reference); });
    m_done = new CapsuleButton(Localization::translate(NodesTexts::done), CapsuleButton::Kind::primary, this);
    m_done->setObjectName(u"nodeDetailDone"_s);
    // Escape rejects the dialog: the same as "完成".
    connect(m_done, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_test);
    buttons->addStretch(1);
    buttons->addWidget(m_done);
    column->addLayout(buttons);

    // Connected before the first refresh so no change between building and showing is missed.
    connect(&m_context.core, &Core::latencyChanged, this, &NodeDetailSheet::refresh);
    connect(&m_context.core, &Core::statusChanged, this, &NodeDetailSheet::refresh);
    // Rows are filled before fittedSheet sizes the sheet.
    refresh();
    SheetSizing::fittedSheet(this, sheetWidth);
}

QString NodeDetailSheet::shownError(const QString &message) const
{
    // A refusal names the node, and perhaps a chain, whole: the node's name is cut as the title
    // shows it, any other long run in the middle, so the words around the names stay.
    QString shown = message;
    // Only names longer than the limit are replaced, and every occurrence in the message is cut
    // the same way the title cuts it.
    if (m_node.name.size() > BoundedElide::nameLimit)
        shown.replace(m_node.name, BoundedElide::name(m_node.name));
    // Any other run without a space that exceeds errorRunLimit is then cut in its middle.
    return BoundedElide::words(shown, errorRunLimit);
}

QString NodeDetailSheet::note() const
{
    if (NodeBrowserRules::kindOf(m_node) == NodeBrowserRules::RecordKind::imported)
        return Localization::translate(NodesTexts::importedNotePrefix + BoundedElide::name(m_node.transport)
                                       + NodesTexts::importedNoteSuffix);
    return Localization::translate(NodesTexts::localNote);
}

QList<std::pair<QString, QString>> NodeDetailSheet::rows() const
{
    return m_rows;
}

void NodeDetailSheet::refresh()
{
    const Core &core = m_context.core;
    const bool testing = core.latency().isTestingNode(m_node.reference);
    m_test->setText(Localization::translate(testing ? NodesTexts::testing : NodesTexts::testNode));
    // A running test both relabels and disables the button, so a node cannot be tested twice at
    // once.
    m_test->setEnabled(core.latency().canTestNodes() && !testing);
    if (m_delete)
        m_delete->setEnabled(!m_working);
    rebuildRows();
}

void NodeDetailSheet::rebuildRows()
{
    const Core &core = m_context.core;
    const QString &reference = m_node.reference;
    const auto measured = core.latency().nodeLatencies().constFind(reference);
    // A live measurement beats the latency the page passed at construction; that value is only the
    // fallback.
    const std::optional<qint64> latency = measured != core.latency().nodeLatencies().constEnd()
        ? std::optional<qint64>(*measured) : m_latency;
    const bool testing = core.latency().isTestingNode(reference);
    const auto result = core.latency().nodeTests().constFind(reference);
    const bool hasResult = result != core.latency().nodeTests().constEnd();

    QList<std::pair<QString, QString>> rows;
    const bool imported = NodeBrowserRules::kindOf(m_node) == NodeBrowserRules::RecordKind::imported;
    rows.append({ NodesTexts::kind, NodeBrowserRules::shownKind(m_node) });
    rows.append({ NodesTexts::server, m_node.endpoint });
    rows.append({ imported ? NodesTexts::source : NodesTexts::transport, m_node.transport });
    rows.append({ NodesTexts::lastLatency, Localization::translate(KitRules::latencyBadge(latency, testing).text) });
    std::optional<QString> resultError;
    if (hasResult) {
        rows.append({ NodesTexts::connectTime,
                      milliseconds(result->connectMs ? std::optional<qint64>(qint64(*result->connectMs)) : std::nullopt) });
        rows.append({ NodesTexts::responseTime, milliseconds(result->latencyMs) });
        if (result->outbound)
            rows.append({ NodesTexts::outbound, *result->outbound });
        if (result->status)
            rows.append({ NodesTexts::httpStatus, QString::number(*result->status) });
        if (result->testURL)
            rows.append({ NodesTexts::testURL, *result->testURL });
        // The error is not a row: it feeds the key and appears under the grid.
        resultError = result->error;
    }
    QString key;
    for (const auto &[label, value] : rows)
        key += label + u'\x1f' + value + u'\x1e';
    // "-" stands for no error, and the final letter records the testing flag.
    key += resultError.value_or(u"-"_s) + (testing ? u"t"_s : u"f"_s);
    // An unchanged key returns early, leaving both the widgets and m_rows as they were.
    if (key == m_rowsKey)
        return;
    m_rowsKey = key;
    m_rows = rows;

    // Each item is taken until the grid is empty; its widget is deleted first, and deleting a null
    // widget of a spacer does nothing.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int line = 0;
    for (const auto &[label, value] : std::as_const(rows)) {
        auto *name = new TokenLabel(Localization::translate(label), FontToken::label, ColorToken::ink2, m_card);
        m_grid->addWidget(name, line, 0, Qt::AlignLeft | Qt::AlignTop);
        // The latency row shows a live badge widget, while m_rows keeps the badge's text for
        // rows().
        if (label == NodesTexts::lastLatency) {
            auto *badge = new LatencyBadge(m_card);
            badge->setObjectName(u"nodeDetailLatency"_s);
            badge->setLatency(latency, testing);
            m_grid->addWidget(badge, line, 1, Qt::AlignRight | Qt::AlignVCenter);
        } else {
            auto *shown = new TokenLabel(value, FontToken::label, ColorToken::ink, m_card);
            shown->setWordWrap(true);
            shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
            // Values are selectable so an endpoint or URL can be copied by hand.
            shown->setSelectable(true);
            m_grid->addWidget(shown, line, 1);
        }
        ++line;
    }
    if (resultError) {
        // The test error spans both columns on the row after the last value.
        auto *error = new ErrorText(m_context.clipboard, *resultError, std::nullopt, m_card);
        error->setObjectName(u"nodeDetailTestError"_s);
        m_grid->addWidget(error, line, 0, 1, 2);
    }
}

void NodeDetailSheet::confirmDelete()
{
    // An open confirmation, a running delete or an imported node stops a second box.
    if (m_confirmation || m_working || !m_delete)
        return;
    auto *box = new QMessageBox(this);
    // Deleted on close, so the QPointer m_confirmation turns null and a later confirmation can
    // open.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"nodeDeleteConfirmation"_s);
    box->setWindowModality(Qt::WindowModal);
    NamedTitle::apply(box, Localization::translateKey(NodesTexts::confirmTitle), m_node.name);
    box->setInformativeText(Localization::translate(NodesTexts::confirmMessage));
    QPushButton *remove = box->addButton(Localization::translate(NodesTexts::confirmRemove), QMessageBox::DestructiveRole);
    remove->setObjectName(u"confirmNodeDelete"_s);
    QPushButton *cancel = box->addButton(Localization::translate(NodesTexts::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(u"cancelNodeDelete"_s);
    // Cancel is both default and escape button, so Enter or Escape never deletes.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // finished fires for every way of closing; only the destructive button leads to remove.
    connect(box, &QDialog::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove)
            this->remove();
    });
    m_confirmation = box;
    // open() returns at once rather than running a nested loop like exec().
    box->open();
}

void NodeDetailSheet::remove()
{
    // Repeats during a running delete, or on a sheet without the button, do nothing.
    if (m_working || !m_delete)
        return;
    m_working = true;
    // Refresh now so the delete button is disabled before the delete starts.
    refresh();
    // The coroutine gets a guarded pointer plus copies of the name and callback, so it never reads
    // members of a destroyed sheet.
    runDelete(this, &m_context.commands.edits, m_node.name, m_changed);
}

// The delete finishes even when the sheet was closed meanwhile: a success still reloads the page.
QCoro::Task<> NodeDetailSheet::runDelete(QPointer<NodeDetailSheet> sheet, ProfileEditCommands *edits, QString name,
                                         std::function<void()> changed)
{
    const std::optional<QString> error = co_await edits->removeEntry(std::move(name), false);
    // The copied callback reloads the page on success even if the sheet is gone.
    if (!error && changed)
        changed();
    // The QPointer is null once the sheet has been destroyed, so finishDelete is then skipped.
    if (sheet)
        sheet->finishDelete(error);
}

void NodeDetailSheet::finishDelete(std::optional<QString> error)
{
    m_error = std::move(error);
    m_working = false;
    // Any previous error view is deleted first, so at most one shows; deleting null does nothing.
    delete m_errorView;
    m_errorView = nullptr;
    if (m_error) {
        m_errorView = new ErrorText(m_context.clipboard, shownError(*m_error), std::nullopt, this);
        m_errorView->setObjectName(u"nodeDetailError"_s);
        m_errorSlot->addWidget(m_errorView);
    }
    // Refresh re-enables the delete button now that m_working is false.
    refresh();
    // A successful delete closes the sheet with accept; a failure keeps it open showing the error.
    if (!m_error)
        accept();
}

QMessageBox *NodeDetailSheet::confirmation() const
{
    // Null once the box has closed, because the box deletes itself on close.
    return m_confirmation;
}
