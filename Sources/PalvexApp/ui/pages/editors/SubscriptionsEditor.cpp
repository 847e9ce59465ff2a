/*
 * Builds the configuration page's card of subscriptions and keeps it in step with the draft,
 * rebuilding its rows each time the draft's text changes. records() reads the [Subscription]
 * section and then the [Proxy Group] section through ConfigText and NodeRecord, keeping only lines
 * NodeRecord marks as subscriptions; refresh() turns them into rows. A row's delete button calls
 * requestDelete, which remembers the record and which same-named line it is, then opens a
 * confirmation dialog. Confirming runs confirmDelete, which rewrites the draft; the draft's
 * textChanged signal then brings control back to refresh. manage() asks the core to show the
 * subscriptions pane.
 */
#include "SubscriptionsEditor.h"

#include "EditorTexts.h"

#include "config/ConfigDraft.h"
#include "config/ConfigText.h"
#include "engine/Core.h"
#include "engine/Pane.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/FilledText.h"
#include "ui/kit/Notices.h"
#include "ui/kit/StatusControls.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QHash>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A value of the profile may be megabytes long: a row measures and elides a bounded start and end
// of it, never the whole.
QString bounded(const QString &text)
{
    // Text up to 401 characters is returned whole; a 1000-character value becomes its first 200,
    // "…" and its last 200, so 401 characters.
    constexpr qsizetype keep = 200;
    if (text.size() <= 2 * keep + 1)
        return text;
    qsizetype head = keep;
    // Stepping back keeps a surrogate pair from being cut in half, so the head may hold 199
    // characters.
    if (text[head - 1].isHighSurrogate())
        --head;
    qsizetype tail = text.size() - keep;
    // Likewise the tail starts after a stray low surrogate rather than on it.
    if (text[tail].isLowSurrogate())
        ++tail;
    return text.first(head) + u'\u2026' + text.sliced(tail);
}

// One subscription: its tile, name and detail line, and the delete button.
QWidget *subscriptionRow(const NodeRecord &record, std::function<void()> remove)
{
    auto *row = new FillSurface(DS::ColorToken::well, FillSurface::Shape::rounded, 11);
    row->setObjectName(u"draftSubscription"_s);
    // The accessible name is bounded too, so a huge name never reaches accessibility tools whole.
    row->setAccessibleName(bounded(record.name));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);
    line->addWidget(new IconTile(u"link"_s, false, 28, DS::ColorToken::accentSolid, row), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *name = new TokenLabel(bounded(record.name), DS::FontToken::labelStrong, DS::ColorToken::ink, row);
    // The name loses its end when too narrow, while the detail loses its middle, so both the start
    // and the end of a long host stay visible.
    name->setElideMode(Qt::ElideRight);
    // bounded is passed as the cutter, so only the host and filter values are shortened, never the
    // translated words around them.
    auto *detail = new TokenLabel(SubscriptionsEditor::shownDetail(record, bounded), DS::FontToken::small,
                                  DS::ColorToken::ink2, row);
    detail->setElideMode(Qt::ElideMiddle);
    texts->addWidget(name);
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    auto *button = new CapsuleButton(Localization::translate(EditorTexts::remove), CapsuleButton::Kind::secondary, row);
    button->setObjectName(u"draftSubscriptionDelete"_s);
    button->setSymbol(u"trash"_s);
    button->setForeground(DS::ColorToken::fail);
    // Using the row as the context drops this connection when refresh deletes the row.
    QObject::connect(button, &QAbstractButton::clicked, row, std::move(remove));
    line->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

SubscriptionsEditor::SubscriptionsEditor(UiContext &context, ConfigDraft &draft, QWidget *parent)
    : QWidget(parent), m_context(context), m_draft(draft)
{
    setObjectName(u"subscriptionsEditor"_s);
    // The page's editor row gives the card its margins.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new CardSurface(this);
    card->setRadius(16);
    card->setMaterial(true);
    outer->addWidget(card);
    auto *column = new QVBoxLayout(card);
    // The padding includes the card's shadow margin, so the content clears the drawn shadow by 20
    // pixels.
    const int padding = Surfaces::shadowMargin + 20;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new TokenLabel(Localization::translate(EditorTexts::subscriptions), DS::FontToken::heading,
                                     DS::ColorToken::ink, card), 0, Qt::AlignBaseline);
    // Left empty here; refresh fills in the number.
    m_count = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink3, card);
    header->addWidget(m_count, 0, Qt::AlignBaseline);
    header->addStretch(1);
    m_manage = new TextLink(Localization::translate(EditorTexts::manageSubscriptions), DS::FontToken::small, card);
    m_manage->setObjectName(u"draftSubscriptionsManage"_s);
    header->addWidget(m_manage, 0, Qt::AlignBaseline);
    column->addLayout(header);
    column->addWidget(new TokenLabel(Localization::translate(EditorTexts::subscriptionsHint), DS::FontToken::small,
                                     DS::ColorToken::ink2, card));

    // The empty state and the scroll list below both take stretch 1 in the same column; refresh
    // shows exactly one of them.
    m_empty = new QWidget(card);
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new EmptyState(u"link"_s, EditorTexts::noSubscriptions, EditorTexts::noSubscriptionsDetail,
                                          EmptyState::Action{EditorTexts::goToSubscriptions, [this] { manage(); }},
                                          std::nullopt, m_empty));
    emptyColumn->addStretch(1);
    column->addWidget(m_empty, 1);

    auto *scroll = new QScrollArea(card);
    scroll->setObjectName(u"draftSubscriptionList"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent; setWidget gives the scroll area ownership of it.
    auto *content = new QWidget;
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // after setWidget, which turns it on: the card shows through
    m_scroll = scroll;
    column->addWidget(scroll, 1);

    connect(m_manage, &QAbstractButton::clicked, this, &SubscriptionsEditor::manage);
    // Every text change rebuilds the card, including the change confirmDelete itself makes.
    connect(&m_draft, &ConfigDraft::textChanged, this, &SubscriptionsEditor::refresh);
    // The first call always builds, because the row layout is still empty.
    refresh();
}

QList<NodeRecord> SubscriptionsEditor::records(const QString &text)
{
    QList<NodeRecord> records;
    // [Subscription] lines are listed before [Proxy Group] lines, and within each section in the
    // order ConfigText returns them.
    for (const QString &section : {u"Subscription"_s, u"Proxy Group"_s}) {
        for (const QString &line : ConfigText::lines(section, text)) {
            const QStringList pieces = NodeRecord::splitOnce(line);
            // When splitOnce gives no pieces, the whole line serves as the name in the
            // "section:name" id.
            const QString name = pieces.isEmpty() ? line : pieces.first();
            NodeRecord record = NodeRecord::fromLine(line, section + u':' + name, section);
            // Lines NodeRecord does not mark as subscriptions, such as ordinary groups, are
            // dropped.
            if (record.isSubscription)
                records.append(std::move(record));
        }
    }
    return records;
}

QString SubscriptionsEditor::detail(const NodeRecord &record)
{
    // Plain concatenation with no translation and no cutting; shownDetail builds the displayed
    // form.
    return record.endpoint + EditorTexts::filterPart + record.filter + EditorTexts::intervalPart + record.interval
        + EditorTexts::intervalTail;
}

QString SubscriptionsEditor::shownDetail(const NodeRecord &record, const std::function<QString(const QString &)> &value)
{
    // The data stands as "%@" while the line is translated and is put in afterwards.
    QStringList values;
    // A value equal to its marker word (the local-file endpoint or the no-filter word) stays
    // literal in the pattern and is translated with it; any other value is cut by `value`, if
    // given, stored in `values` and replaced by "%@".
    const auto data = [&values, &value](const QString &text, const QString &word) {
        if (text == word)
            return text;
        values.append(value ? value(text) : text);
        return u"%@"_s;
    };
    // With an ordinary host and no filter, the pattern holds one "%@" followed by the literal
    // no-filter word, and `values` holds only the host.
    QString pattern = data(record.endpoint, NodeRecord::localFileEndpoint);
    pattern += EditorTexts::filterPart + data(record.filter, NodeRecord::noFilter);
    // The interval goes straight into the pattern, not through a placeholder, so it is never cut
    // down.
    pattern += EditorTexts::intervalPart + record.interval + EditorTexts::intervalTail;
    return FilledText::filled(pattern, values);
}

void SubscriptionsEditor::refresh()
{
    const QList<NodeRecord> records = SubscriptionsEditor::records(m_draft.text());
    // The count and visibility are updated on every call, even when the rows themselves stay.
    m_count->setText(QString::number(records.size()));
    m_empty->setVisible(records.isEmpty());
    m_scroll->setVisible(!records.isEmpty());
    // Unchanged records keep the existing rows. The count check makes the very first call build,
    // since the list and m_records both start empty; after that, the stretch added below keeps the
    // count above zero.
    if (records == m_records && m_rows->count() > 0)
        return;
    m_records = records;
    // Removes every item, including the trailing stretch, whose widget() is null, so deleting it
    // does nothing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Two lines of one name are two rows: each deletes its own line.
    QHash<QString, int> seen;
    for (const NodeRecord &record : m_records) {
        // The key holds both section and name, so two [Subscription] lines named A get 0 and 1,
        // while an A under [Proxy Group] gets 0 of its own.
        const int occurrence = seen[record.section + u'\n' + record.name]++;
        // The record is captured by value, so the button still knows its line after m_records is
        // replaced.
        m_rows->addWidget(subscriptionRow(record, [this, record, occurrence] { requestDelete(record, occurrence); }));
    }
    // The stretch pushes the rows to the top of the list.
    m_rows->addStretch(1);
}

void SubscriptionsEditor::requestDelete(const NodeRecord &record, int occurrence)
{
    // While a dialog is open, further delete clicks are ignored; m_dialog becomes null once the
    // dialog, which deletes itself on close, is gone.
    if (m_dialog && m_dialog->isVisible())
        return;
    // The pending record and occurrence are what confirmDelete acts on, not the row that was
    // clicked.
    m_pendingDelete = record;
    m_pendingOccurrence = occurrence;
    // The name goes into the headline bounded, so the dialog cannot be stretched by a huge name.
    auto *box = new QMessageBox(QMessageBox::Warning, QString(),
        FilledText::filled(EditorTexts::deleteSubscriptionHead + u"%@"_s + EditorTexts::deleteSubscriptionTail, bounded(record.name)),
        QMessageBox::NoButton, this);
    box->setObjectName(u"draftSubscriptionDeleteDialog"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(Localization::translate(EditorTexts::deleteSubscriptionMessage));
    QPushButton *remove = box->addButton(Localization::translate(EditorTexts::deleteSubscription),
                                         QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(Localization::translate(EditorTexts::cancel), QMessageBox::RejectRole);
    remove->setObjectName(u"confirmDraftSubscriptionDelete"_s);
    cancel->setObjectName(u"cancelDraftSubscriptionDelete"_s);
    // As every other confirmation: Return keeps the subscription.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Only the destructive button deletes; the cancel button and Escape just close the dialog.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *clicked) {
        if (clicked == remove)
            confirmDelete();
    });
    // However the dialog closes, nothing waits any more.
    connect(box, &QDialog::finished, this, [this] { m_pendingDelete.reset(); });
    m_dialog = box;
    // open() returns at once; the answer arrives through the connections above.
    box->open();
}

void SubscriptionsEditor::confirmDelete()
{
    // Nothing pending, for example after a cancel, makes this a no-op.
    if (!m_pendingDelete)
        return;
    // Clearing the pending record before setText means the refresh that setText triggers finds
    // nothing waiting.
    const NodeRecord record = *std::exchange(m_pendingDelete, std::nullopt);
    // The removal works on the draft's text at confirmation time and uses the occurrence to pick
    // which of several same-named lines to remove.
    m_draft.setText(ConfigText::remove(record.name, record.section, m_draft.text(), m_pendingOccurrence));
}

void SubscriptionsEditor::manage()
{
    // Only records the request on the core; the card itself does not switch panes.
    m_context.core.setRequestedPane(Pane::subscriptions);
}
