/*
 * Builds the chain sheet and keeps its hop rows in step with m_hops, a list of hops identified by
 * QUuid. Every action (add, remove, choose, drag, load finished, save started or ended) changes
 * m_hops or a flag and then calls refresh(), which makes the rows match the list. The node choices
 * begin with the snapshot's local nodes and are extended by the subscription catalogue once load()
 * runs. Saving copies the hops' nodes into the group, checks it locally, and hands it to the edits
 * command with the original name, path and snapshot text; the sheet is accepted only when no
 * message comes back. Both coroutines hold the sheet by QPointer.
 */
#include "ProxyChainEditor.h"

#include "ChainEditorTexts.h"
#include "ProxyChainHopRow.h"

#include "api/APIError.h"
#include "api/SubscriptionModels.h"
#include "config/ProxyChainChanges.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A one-pixel divider across the sheet.
class SheetDivider : public QWidget {
public:
    // The fixed height of one pixel keeps the layout from ever stretching the divider beyond a
    // single line.
    explicit SheetDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), DS::color(DS::ColorToken::hairline, this));
    }
};

// Turns a caught exception into text. An APIError gives its own message and a standard exception
// gives what() read as UTF-8. Anything else gives an empty string, so callers always have a string
// to show.
QString describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        return error.message;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return {};
}

// Puts a translated title, 64 wide, beside a translated value that wraps and takes the rest of the
// width. Both are top-aligned, so a value of several lines hangs beside the title's first line.
QWidget *protocolScope(const QString &title, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *name = new TokenLabel(Localization::translate(title), DS::FontToken::smallStrong, DS::ColorToken::ink2, row);
    name->setFixedWidth(64);
    layout->addWidget(name, 0, Qt::AlignTop);
    auto *text = new TokenLabel(Localization::translate(value), DS::FontToken::small, DS::ColorToken::ink3, row);
    text->setWordWrap(true);
    layout->addWidget(text, 1, Qt::AlignTop);
    return row;
}

} // namespace

// The request's group, path, text and original name are moved in. Each existing member becomes a
// hop with a fresh QUuid, so rows can follow hops by id even when two hops name the same node.
// m_loading stays true until runLoad finishes.
ProxyChainEditor::ProxyChainEditor(UiContext &context, ChainEditorRequest request, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_group(std::move(request.group))
    , m_path(std::move(request.path))
    , m_snapshot(std::move(request.text))
    , m_originalName(std::move(request.originalName))
{
    setObjectName(u"proxyChainEditor"_s);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(Localization::translate(ChainEditorTexts::title));
    for (const QString &member : std::as_const(m_group.members))
        m_hops.append(ProxyChainHop { QUuid::createUuid(), member });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget(this);
    outer->addWidget(m_body);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    header->setSpacing(14);
    header->addWidget(new TokenLabel(Localization::translate(ChainEditorTexts::title), DS::FontToken::title,
        DS::ColorToken::ink, m_body));
    auto *detail = new TokenLabel(Localization::translate(ChainEditorTexts::detail), DS::FontToken::small,
        DS::ColorToken::ink2, m_body);
    detail->setWordWrap(true);
    header->addWidget(detail);
    m_name = new SheetField(ChainEditorTexts::nameLabel, ChainEditorTexts::namePrompt, false, m_body);
    m_name->setText(m_group.name);
    header->addWidget(m_name);
    column->addLayout(header);
    column->addWidget(new SheetDivider(m_body));

    auto *hops = new QVBoxLayout;
    hops->setContentsMargins(0, 16, 0, 16);
    hops->setSpacing(12);
    auto *hint = new TokenLabel(Localization::translate(ChainEditorTexts::dragHint), DS::FontToken::small,
        DS::ColorToken::ink3, m_body);
    hint->setContentsMargins(24, 0, 24, 0);
    hops->addWidget(hint);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(u"proxyChainHops"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_hopsContent = new QWidget(m_scroll);
    m_hopsContent->setAutoFillBackground(false);
    auto *centred = new QVBoxLayout(m_hopsContent);
    centred->setContentsMargins(8, 0, 8, 0);
    centred->setSpacing(0);
    m_hopsColumn = new QVBoxLayout;
    m_hopsColumn->setSpacing(4);
    centred->addLayout(m_hopsColumn);
    // The stretch below the hop column keeps the rows packed at the top when they are fewer than
    // the scroll area can show.
    centred->addStretch(1);
    m_scroll->setWidget(m_hopsContent);
    m_scroll->setMinimumHeight(160);
    hops->addWidget(m_scroll, 1);

    // Shown only while m_loading is true; refresh() sets its visibility.
    m_loadingRow = new QWidget(m_body);
    auto *loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->setContentsMargins(24, 0, 24, 0);
    loadingLayout->setSpacing(8);
    loadingLayout->addWidget(new SmallSpinner(m_loadingRow));
    loadingLayout->addWidget(new TokenLabel(Localization::translateKey(ChainEditorTexts::loading), DS::FontToken::small,
        DS::ColorToken::ink2, m_loadingRow));
    loadingLayout->addStretch(1);
    hops->addWidget(m_loadingRow);

    auto *addRow = new QHBoxLayout;
    addRow->setContentsMargins(24, 0, 24, 0);
    m_add = new CapsuleButton(Localization::translateKey(ChainEditorTexts::addHop), CapsuleButton::Kind::secondary, m_body);
    m_add->setObjectName(u"proxyChainAddHop"_s);
    m_add->setSymbol(u"plus"_s);
    addRow->addWidget(m_add);
    addRow->addStretch(1);
    hops->addLayout(addRow);
    auto *hopSection = new QWidget(m_body);
    hopSection->setLayout(hops);
    // No fixed minimum: the section's own (the list's three rows and the lines around them, above
    // 240) is what the sheet's layout must keep.
    column->addWidget(hopSection, 1);
    column->addWidget(new SheetDivider(m_body));

    m_footer = new QVBoxLayout;
    m_footer->setContentsMargins(24, 24, 24, 24);
    m_footer->setSpacing(12);
    m_disclosure = new QToolButton(m_body);
    m_disclosure->setObjectName(u"proxyChainProtocols"_s);
    m_disclosure->setText(Localization::translateKey(ChainEditorTexts::protocols));
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setCheckable(true);
    m_disclosure->setFont(DS::font(DS::FontToken::small));
    m_footer->addWidget(m_disclosure, 0, Qt::AlignLeft);
    auto *scopes = new QWidget(m_body);
    auto *scopesColumn = new QVBoxLayout(scopes);
    scopesColumn->setContentsMargins(0, 6, 0, 0);
    scopesColumn->setSpacing(8);
    scopesColumn->addWidget(protocolScope(ChainEditorTexts::anyHop, ChainEditorTexts::anyHopProtocols, scopes));
    // The protocol notes stay hidden until the disclosure button is checked; the toggle below also
    // flips the arrow.
    scopes->setVisible(false);
    m_footer->addWidget(scopes);
    connect(m_disclosure, &QToolButton::toggled, this, [this, scopes](bool open) {
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        scopes->setVisible(open);
    });
    auto *udp = new TokenLabel(Localization::translate(ChainEditorTexts::udpNote), DS::FontToken::small,
        DS::ColorToken::ink3, m_body);
    udp->setWordWrap(true);
    m_footer->addWidget(udp);
    auto *buttons = new QHBoxLayout;
    m_cancel = new CapsuleButton(Localization::translate(ChainEditorTexts::cancel), CapsuleButton::Kind::secondary, m_body);
    m_save = new CapsuleButton(Localization::translate(ChainEditorTexts::save), CapsuleButton::Kind::primary, m_body);
    m_save->setObjectName(u"proxyChainSave"_s);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    m_footer->addLayout(buttons);
    column->addLayout(m_footer);

    // Name edits go straight into m_group, so save() sends the latest text without reading the
    // field.
    connect(m_name, &SheetField::textChanged, this, [this] { m_group.name = m_name->text(); });
    connect(m_add, &QAbstractButton::clicked, this, &ProxyChainEditor::addHop);
    connect(m_cancel, &QAbstractButton::clicked, this, &ProxyChainEditor::reject);
    connect(m_save, &QAbstractButton::clicked, this, &ProxyChainEditor::save);

    // The first refresh() creates the rows for the initial hops and sets the scroll area's
    // three-row minimum before the sheet's sizing is set up.
    refresh();
    m_sizing = SheetSizing::resizableSheet(this, idealWidth, minimumWidth, minimumHeight, idealHeight);
}

QList<ProxyChainHopRow *> ProxyChainEditor::rows() const
{
    return m_rows;
}

// Only the first show starts the load; later shows find m_loadStarted set.
void ProxyChainEditor::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (!m_loadStarted)
        load();
}

void ProxyChainEditor::load()
{
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    // The task is started and not awaited. It runs on its own until its first co_await, and the
    // guard above keeps it from being started twice.
    runLoad(this, m_snapshot);
}

// The local choices are taken first. If the catalogue read fails, its message is kept and the
// sheet still gets the local choices. The sheet is used before the co_await because load() starts
// the task from a live sheet.
QCoro::Task<> ProxyChainEditor::runLoad(QPointer<ProxyChainEditor> editor, QString snapshot)
{
    QList<ChainNodeChoice> choices = ChainNodeChoices::local(snapshot);
    std::optional<QString> failure;
    try {
        auto reading = editor->m_context.commands.subscriptions.subscriptionCatalog(snapshot);
        const SubscriptionCatalog catalog = co_await reading;
        choices += ChainNodeChoices::catalogue(catalog);
    } catch (...) {
        failure = describe(std::current_exception());
    }
    // The sheet may have closed meanwhile.
    if (!editor)
        co_return;
    // In the list given to firstOfEachId, the local choices come before the catalogue's.
    editor->m_choices = ChainNodeChoices::firstOfEachId(choices);
    if (failure)
        editor->setError(*failure);
    editor->m_loading = false;
    editor->refresh();
}

// Does nothing while saving or once maximumHops is reached. The new hop has an empty node until
// one is chosen, and ChainNodeChoices::insertIndex decides where it goes.
void ProxyChainEditor::addHop()
{
    if (m_saving || m_hops.size() >= ChainNodeChoices::maximumHops)
        return;
    m_hops.insert(ChainNodeChoices::insertIndex(m_hops.size()), ProxyChainHop {});
    refresh();
}

// Refused while saving or when there are fewer than minimumRemovable hops, the same rule that
// enables the rows' remove buttons. An unknown id removes nothing but still refreshes.
void ProxyChainEditor::removeHop(const QUuid &hop)
{
    if (m_saving || m_hops.size() < ChainNodeChoices::minimumRemovable)
        return;
    m_hops.removeIf([&](const ProxyChainHop &h) { return h.id == hop; });
    refresh();
}

// This is reached through a queued connection from the row's picker. Every hop with a matching id
// takes the node.
void ProxyChainEditor::chooseNode(const QUuid &hop, const QString &node)
{
    for (ProxyChainHop &h : m_hops)
        if (h.id == hop)
            h.node = node;
    refresh();
}

// The hovered row is the first one, in hop order, whose vertical span contains position.y(), both
// edges included. The 4-point spacing between rows means a point in a gap hovers nothing. For
// example, with rows 60 high at tops 0 and 64, y = 60 hovers the first row and y = 62 hovers none.
void ProxyChainEditor::dragMoved(const QUuid &hop, QPointF position)
{
    const std::optional<QUuid> wasDragged = m_draggedHop;
    const std::optional<QUuid> wasHovered = m_hoveredHop;
    m_draggedHop = hop;
    m_hoveredHop.reset();
    for (const ProxyChainHop &h : std::as_const(m_hops)) {
        const auto row = std::find_if(m_rows.cbegin(), m_rows.cend(), [&](ProxyChainHopRow *r) { return r->hop() == h.id; });
        if (row == m_rows.cend())
            continue;
        const QRect frame = (*row)->geometry();
        if (position.y() >= frame.top() && position.y() <= frame.top() + frame.height()) {
            m_hoveredHop = h.id;
            break;
        }
    }
    // Most mouse moves stay over the same row: the hop menus need no rebuild for them.
    if (m_draggedHop == wasDragged && m_hoveredHop == wasHovered)
        return;
    refresh();
}

// A drop over a row moves the dragged hop there. A drop in a gap or outside the rows leaves the
// order alone. The refresh afterwards clears the highlight and the fade.
void ProxyChainEditor::dragEnded(const QUuid &hop)
{
    if (m_hoveredHop)
        ProxyChainReorder::move(hop, *m_hoveredHop, m_hops);
    m_draggedHop.reset();
    m_hoveredHop.reset();
    refresh();
}

// Members are rebuilt from the hops in their current order, including the empty node of any hop
// never chosen. validate() reports a bad group as an APIError. That error is shown and the save
// stops with m_saving still false.
void ProxyChainEditor::save()
{
    if (m_saving)
        return;
    m_group.members.clear();
    for (const ProxyChainHop &hop : std::as_const(m_hops))
        m_group.members.append(hop.node);
    try {
        ProxyChainChanges::validate(m_group);
    } catch (const APIError &error) {
        setError(error.message);
        return;
    }
    // Setting m_saving and refreshing before the task starts disables the body and blocks Escape,
    // Cancel and closing before the first await.
    m_saving = true;
    refresh();
    runSave(this, m_group, m_originalName, m_path, m_snapshot);
}

// A returned message, or the text of a thrown exception, counts as failure. The error is shown and
// the sheet stays open for another try; an exception of unknown type gives an empty message that
// still counts as failure. With no message, the sheet is accepted.
QCoro::Task<> ProxyChainEditor::runSave(QPointer<ProxyChainEditor> editor, ConfigGroup chain,
    std::optional<QString> originalName, QString path, QString expected)
{
    std::optional<QString> message;
    try {
        auto saving = editor->m_context.commands.edits.saveProxyChain(std::move(chain), std::move(originalName),
            std::move(path), std::move(expected));
        message = co_await saving;
    } catch (...) {
        message = describe(std::current_exception());
    }
    if (!editor)
        co_return;
    // m_saving is cleared first, so the refresh re-enables the body when the sheet stays open.
    editor->m_saving = false;
    if (message) {
        editor->setError(*message);
        editor->refresh();
        co_return;
    }
    editor->refresh();
    editor->accept();
}

// Nothing changes when the error is the same and its view still exists, or when there is no error
// either way. If the same error's view has been destroyed, it is created again. The new view goes
// just before the footer's last item, the button row, so it sits above Cancel and Save.
void ProxyChainEditor::setError(const std::optional<QString> &error)
{
    if (error == m_error && (m_errorView || !error))
        return;
    m_error = error;
    delete m_errorView;
    if (!error)
        return;
    m_errorView = new ErrorText(m_context.clipboard, *error, std::nullopt, m_body);
    m_footer->insertWidget(m_footer->count() - 1, m_errorView);
}

// By the time the base class has handled a LayoutRequest, the layout's minimum sizes are up to
// date, so fitContent() reads current values.
bool ProxyChainEditor::event(QEvent *e)
{
    const bool handled = QDialog::event(e);
    // The layout has just taken in a change (an error line shown, its text wrapped anew).
    if (e->type() == QEvent::LayoutRequest)
        fitContent();
    return handled;
}

// This only ever raises sizes. For example, if an error line brings the layout's minimum to 580,
// the sizing observer's minimum, the widget's minimum height and its height each go up to 580
// where lower. A minimum below 540 still leaves 540.
void ProxyChainEditor::fitContent()
{
    // Below its layout's minimum a sheet's widgets overlap rather than shrink further.
    const int needed = std::max(minimumHeight, layout()->totalMinimumSize().height());
    if (m_sizing && m_sizing->minimum().height() < needed)
        m_sizing->setMinimum({ m_sizing->minimum().width(), needed });
    if (QWidget::minimumHeight() < needed)
        setMinimumHeight(needed);
    if (height() < needed)
        resize(width(), needed);
}

void ProxyChainEditor::refresh()
{
    // Rows follow the hops by id: new ones made, gone ones dropped, the rest kept and reordered.
    QList<ProxyChainHopRow *> ordered;
    for (const ProxyChainHop &hop : std::as_const(m_hops)) {
        const auto found = std::find_if(m_rows.cbegin(), m_rows.cend(), [&](ProxyChainHopRow *r) { return r->hop() == hop.id; });
        if (found != m_rows.cend()) {
            ordered.append(*found);
            continue;
        }
        auto *row = new ProxyChainHopRow(hop.id, m_hopsContent);
        // Queued: the picker that reported the choice may be rebuilt by it.
        connect(row, &ProxyChainHopRow::nodeChosen, this, &ProxyChainEditor::chooseNode, Qt::QueuedConnection);
        connect(row, &ProxyChainHopRow::removeRequested, this, &ProxyChainEditor::removeHop);
        const QUuid id = hop.id;
        connect(row->handle(), &HopDragHandle::dragMoved, this,
            [this, id](QPoint global) { dragMoved(id, m_hopsContent->mapFromGlobal(QPointF(global))); });
        connect(row->handle(), &HopDragHandle::dragEnded, this, [this, id] { dragEnded(id); });
        ordered.append(row);
    }
    // Rows whose hop is gone are taken out of the layout, hidden and deleted later rather than at
    // once. The remove signal of such a row may still be on the call stack.
    for (ProxyChainHopRow *row : std::as_const(m_rows)) {
        if (!ordered.contains(row)) {
            m_hopsColumn->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
    }
    // m_hopsColumn holds only the rows, so a layout index equals the hop position. Only rows out
    // of place are moved, and an unchanged order moves nothing.
    for (int i = 0; i < ordered.size(); ++i) {
        if (m_hopsColumn->indexOf(ordered.at(i)) != i) {
            m_hopsColumn->removeWidget(ordered.at(i));
            m_hopsColumn->insertWidget(i, ordered.at(i));
        }
    }
    m_rows = ordered;

    const qsizetype count = m_hops.size();
    // Each row gets its position and count, a menu computed from all hops and the choices, its
    // node, and the same removal rule removeHop applies.
    for (qsizetype i = 0; i < count; ++i) {
        ProxyChainHopRow *row = m_rows.at(i);
        const ProxyChainHop &hop = m_hops.at(i);
        row->display(i, count, ChainNodeChoices::menu(m_hops, i, m_choices), hop.node,
            count >= ChainNodeChoices::minimumRemovable);
        row->setHovered(m_hoveredHop == hop.id);
        row->setDragged(m_draggedHop == hop.id);
    }

    // Three whole rows at least: an entry, a hop between and an exit stay in view however the
    // footer grows.
    if (!m_rows.isEmpty()) {
        // For example, rows 56 high with spacing 4 give 3 × 56 + 2 × 4 = 176 as the scroll area's
        // minimum.
        const int rows = 3 * m_rows.first()->sizeHint().height() + 2 * m_hopsColumn->spacing();
        if (m_scroll->minimumHeight() != rows)
            m_scroll->setMinimumHeight(rows);
    }

    m_loadingRow->setVisible(m_loading);
    m_add->setEnabled(count < ChainNodeChoices::maximumHops);
    // Cancel and Save are children of m_body, so disabling it during a save disables them too.
    m_body->setEnabled(!m_saving);
}

// Escape and the Cancel button both end here, and while a save runs they do nothing.
void ProxyChainEditor::reject()
{
    if (m_saving)
        return;
    QDialog::reject();
}

// Closing the window while a save runs is ignored, so runSave always finds the sheet open.
void ProxyChainEditor::closeEvent(QCloseEvent *e)
{
    if (m_saving) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Return or Enter with no modifier saves directly. Other keys, and those keys with a modifier, go
// to QDialog.
void ProxyChainEditor::keyPressEvent(QKeyEvent *e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        save();
        return;
    }
    QDialog::keyPressEvent(e);
}
