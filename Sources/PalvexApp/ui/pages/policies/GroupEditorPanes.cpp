/*
 * Builds the group editor's header, candidate library and member list as Qt widgets that mirror
 * one shared GroupEditorState. Each constructor lays out its controls, wires user actions straight
 * to the state's setters and operations, connects the state's change signals to a private refresh,
 * and calls refresh once so the first paint already matches the state. Refresh only reads the
 * state and sets widget properties. A text field is left untouched while it has focus, so typing
 * is never overwritten, and combo updates run under a QSignalBlocker. Event filters on list
 * viewports keep overlay labels sized to the viewport, and the library's error label re-fits its
 * two-line elision whenever it is resized.
 */
#include "GroupEditorPanes.h"

#include "GroupEditorDelegates.h"
#include "GroupEditorModels.h"
#include "GroupEditorTexts.h"
#include "LibraryNotice.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/TokenPalette.h"

#include "Platform/Localization.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;
namespace T = GroupEditorTexts;

namespace {

// Translates a literal source string through Localization, unlike aroundName, which looks up a
// key.
QString tx(const QString &text)
{
    return Localization::translate(text);
}

// At most `lines` lines of `text` at `width`, the last one elided when more would follow: a long
// sentence (English runs longer) shows its start and an ellipsis instead of being cut mid-line.
QString fitLines(const QString &text, const QFont &font, int width, int lines)
{
    // A non-positive width or line count disables fitting, and the text comes back unchanged.
    if (width <= 0 || lines <= 0)
        return text;
    const QFontMetrics metrics(font);
    const QStringList paragraphs = text.split(u'\n');
    QStringList out;
    // Each newline-separated paragraph is laid out on its own, and its wrapped lines are collected
    // in out until the line budget is reached.
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const int start = line.textStart();
            // More text follows if this paragraph continues past the current line or if any later
            // paragraph exists.
            const bool more = start + line.textLength() < paragraph.size() || p + 1 < paragraphs.size();
            // This triggers only when the line about to be added is the last one allowed and text
            // would still follow. For example, with lines = 2 and a paragraph that wraps to three
            // lines, the first line is stored and the second becomes the elided remainder. Text
            // that fills exactly two lines has more false on its last line, so it is never elided.
            if (out.size() + 1 == lines && more) {
                // The remainder joins the rest of this paragraph with every later paragraph using
                // spaces, so the ellipsis lands after the text that would have followed.
                QString rest = paragraph.mid(start);
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                    rest += u' ' + paragraphs[q];
                out.append(metrics.elidedText(rest, Qt::ElideRight, width));
                layout.endLayout();
                return out.join(u'\n');
            }
            out.append(paragraph.mid(start, line.textLength()));
        }
        layout.endLayout();
    }
    // Returns the original text rather than the collected lines, so a label with word wrap breaks
    // it at its real width.
    return text; // it fits: the label wraps it itself
}

// A fixed text around a name from the profile: the text is translated whole, the name never is.
QString aroundName(const QString &key, const QString &name)
{
    // Every "%@" in the translated text is replaced by the name after translation, so the name is
    // never passed through Localization.
    return Localization::translateKey(key).replace(u"%@"_s, name);
}

// Assumes the field's editor is a QLineEdit; for any other editor the cast yields null.
QLineEdit *lineOf(SheetField *field)
{
    return qobject_cast<QLineEdit *>(field->editor());
}

// Shows the state's text in a field unless the user is typing in it.
void showText(SheetField *field, const QString &text)
{
    // The window's focus widget, whether or not the window is active now.
    if (field->editor()->window()->focusWidget() != field->editor() && field->text() != text)
        field->setText(text);
}

QIcon symbolIcon(const QString &symbol, const QColor &color)
{
    // A 32×32 pixmap at device pixel ratio 2 is a 16×16 logical icon, and the painter works in
    // logical units, so the glyph is centred in a 16×16 rect.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setFont(Symbols::font(16));
    p.setPen(color);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, Symbols::glyph(symbol));
    return QIcon(pixmap);
}

QListView *plainList(QWidget *parent)
{
    // A frameless, non-selecting list with a transparent base and viewport, so the pane's own
    // painted background shows through the rows.
    auto *list = new QListView(parent);
    list->setFrameShape(QFrame::NoFrame);
    // Uniform item sizes let the view take one row's height for all rows instead of measuring
    // each.
    list->setUniformItemSizes(true);
    list->setMouseTracking(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    QPalette pal = list->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    list->setPalette(pal);
    return list;
}

// A chip: link symbol, "整个订阅 · name" and a remove cross, drawn on an accent capsule.
class SourceChip : public QWidget {
public:
    // m_text is built before the layout: the translated "whole subscription" text with the item's
    // name substituted.
    SourceChip(const QString &item, std::function<void()> remove, QWidget *parent)
        : QWidget(parent), m_text(aroundName(T::wholeSubscription, item))
    {
        // A 22 px height with a capsule radius of height/2 (11 px) gives fully round ends.
        setFixedHeight(22);
        auto *row = new QHBoxLayout(this);
        // The left margin of 8 + 10 + 4 = 22 px reserves the strip where paintEvent draws the link
        // glyph (x 8, width 10) plus a 4 px gap before the label.
        row->setContentsMargins(8 + 10 + 4, 0, 4, 0);
        row->setSpacing(4);
        auto *label = new TokenLabel(m_text, FontToken::caption, ColorToken::accent, this);
        row->addWidget(label);
        auto *cross = new MenuGlyphButton(u"xmark"_s, 9, this);
        cross->setAccessibleName(Localization::translateKey(T::remove));
        // The remove callback is moved into the lambda, so each chip owns its copy and calls it on
        // every click of the cross.
        connect(cross, &QAbstractButton::clicked, this, [remove = std::move(remove)] { remove(); });
        row->addWidget(cross);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(capsule, DS::color(ColorToken::accentFill, this));
        p.setFont(Symbols::font(10));
        p.setPen(DS::color(ColorToken::accent, this));
        // Only the capsule and the link glyph are painted here; the label and the cross are child
        // widgets drawn on top.
        p.drawText(QRectF(8, 0, 10, height()), Qt::AlignCenter, Symbols::glyph(u"link"_s));
    }

private:
    QString m_text;
};

// The dynamic toggle's and the sources' wash: a rounded fill of a token at an opacity.
class WashBox : public QWidget {
public:
    // The token is resolved to a colour at each paint, so the fill follows palette or theme
    // changes without being rebuilt.
    WashBox(ColorToken token, qreal radius, QWidget *parent) : QWidget(parent), m_token(token), m_radius(radius) { }
    // A multiplier on the token colour's alpha. Callers that change it must call update(), because
    // nothing repaints on assignment.
    qreal opacity = 1;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        QColor fill = DS::color(m_token, this);
        // For example, a fully opaque token with opacity 0.08 is filled at 8 % alpha; a token that
        // is already translucent gets fainter still.
        fill.setAlphaF(fill.alphaF() * opacity);
        p.fillPath(path, fill);
    }

private:
    ColorToken m_token;
    qreal m_radius;
};

} // namespace

// ---- FlowChips

FlowChips::FlowChips(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    // A 24 px height is the 22 px chip plus the layout's 1 px top and bottom margins.
    setFixedHeight(24);
    auto *content = new QWidget(this);
    content->setAutoFillBackground(false);
    m_row = new QHBoxLayout(content);
    m_row->setContentsMargins(0, 1, 0, 1);
    m_row->setSpacing(6);
    // This trailing stretch keeps the chips packed to the left, and it is the one layout item
    // setItems never removes.
    m_row->addStretch(1);
    setWidget(content);
    // Only the chips are drawn: the area lies on the sources' wash.
    for (QWidget *w : {static_cast<QWidget *>(this), viewport(), content}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, Qt::transparent);
        pal.setColor(QPalette::Base, Qt::transparent);
        w->setPalette(pal);
        w->setAutoFillBackground(false);
    }
}

void FlowChips::setItems(const QStringList &items)
{
    // An identical list leaves the existing chips alone, so repeated refreshes rebuild nothing.
    if (items == m_items)
        return;
    m_items = items;
    // Takes items from the front until only the trailing stretch remains, deleting each chip
    // widget and its layout item.
    while (m_row->count() > 1) {
        QLayoutItem *item = m_row->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString name = items[i];
        // Each chip goes in at index i, ahead of the stretch. Its lambda copies the name and reads
        // remove at click time, so the callback may be assigned after setItems.
        m_row->insertWidget(int(i), new SourceChip(name, [this, name] {
            if (remove)
                remove(name);
        }, widget()));
    }
}

QSize FlowChips::sizeHint() const
{
    // A fixed hint, so the surrounding layout does not size the row by how many chips it holds.
    return {200, 24};
}

// ---- Header

GroupEditorHeader::GroupEditorHeader(GroupEditorState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto *titleRow = new QHBoxLayout;
    // The title is chosen once, from isNew at construction; refresh never changes it.
    titleRow->addWidget(new TokenLabel(tx(state.isNew() ? T::newTitle : T::editTitle), FontToken::title,
                                       ColorToken::ink, this),
                        0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    m_summary = new TokenLabel(QString(), FontToken::small, ColorToken::ink2, this);
    titleRow->addWidget(m_summary, 0, Qt::AlignBaseline);
    column->addLayout(titleRow);

    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(16);
    m_name = new SheetField(T::nameLabel, T::namePrompt, false, this);
    m_name->setFixedWidth(220);
    nameRow->addWidget(m_name, 0, Qt::AlignBottom);
    auto *typeColumn = new QVBoxLayout;
    typeColumn->setSpacing(6);
    typeColumn->addWidget(new TokenLabel(tx(T::typeLabel), FontToken::caption, ColorToken::ink2, this));
    m_type = new QComboBox(this);
    m_type->setAccessibleName(tx(T::typeLabel));
    // Each kind becomes an item with a symbol icon, a translated label and kind.type as item data,
    // which is the value refresh looks up with findData.
    for (const GroupEditorState::Kind &kind : GroupEditorState::kinds())
        m_type->addItem(symbolIcon(kind.symbol, DS::color(ColorToken::ink2, this)), tx(kind.label), kind.type);
    // Matches the combo's height to the name field's input well so the two line up in the row.
    m_type->setMinimumHeight(m_name->well()->sizeHint().height());
    SheetSizing::flexibleWidth(m_type);
    typeColumn->addWidget(m_type);
    nameRow->addLayout(typeColumn, 1);
    column->addLayout(nameRow);

    m_testRow = new QWidget(this);
    auto *testRow = new QHBoxLayout(m_testRow);
    testRow->setContentsMargins(0, 0, 0, 0);
    testRow->setSpacing(16);
    m_url = new SheetField(T::urlLabel, T::urlPrompt, false, m_testRow);
    testRow->addWidget(m_url, 1, Qt::AlignBottom);
    m_interval = new SheetField(T::intervalLabel, T::intervalPrompt, false, m_testRow);
    m_interval->setFixedWidth(120);
    testRow->addWidget(m_interval, 0, Qt::AlignBottom);
    m_tolerance = new SheetField(T::toleranceLabel, T::tolerancePrompt, false, m_testRow);
    m_tolerance->setFixedWidth(120);
    testRow->addWidget(m_tolerance, 0, Qt::AlignBottom);
    column->addWidget(m_testRow);

    m_priorityRow = new QWidget(this);
    auto *priorityColumn = new QVBoxLayout(m_priorityRow);
    priorityColumn->setContentsMargins(0, 0, 0, 0);
    priorityColumn->setSpacing(6);
    m_priority = new SheetField(T::priorityLabel, T::priorityPrompt, false, m_priorityRow);
    priorityColumn->addWidget(m_priority);
    auto *hint = new TokenLabel(tx(T::smartHint), FontToken::caption, ColorToken::ink2, m_priorityRow);
    hint->setWordWrap(true);
    priorityColumn->addWidget(hint);
    column->addWidget(m_priorityRow);

    // Typing writes at once; the state's text comes back into a field only while it is not focused.
    connect(lineOf(m_name), &QLineEdit::textEdited, &state, &GroupEditorState::setName);
    connect(lineOf(m_url), &QLineEdit::textEdited, &state, &GroupEditorState::setURL);
    connect(lineOf(m_interval), &QLineEdit::textEdited, &state, &GroupEditorState::setInterval);
    connect(lineOf(m_tolerance), &QLineEdit::textEdited, &state, &GroupEditorState::setTolerance);
    connect(lineOf(m_priority), &QLineEdit::textEdited, &state, &GroupEditorState::setPriority);
    // activated fires only on user choice, never on setCurrentIndex, so refresh's own index
    // changes cannot feed back into changeType.
    connect(m_type, &QComboBox::activated, this, [this](int index) {
        m_state.changeType(m_type->itemData(index).toString());
    });
    // Every group change re-runs refresh, which is also what shows or hides the kind-specific
    // rows.
    connect(&state, &GroupEditorState::groupChanged, this, &GroupEditorHeader::refresh);
    refresh();
}

void GroupEditorHeader::refresh()
{
    const ConfigGroup &group = m_state.group();
    m_summary->setText(tx(m_state.summary()));
    {
        // The blocker silences the combo's signals while its index is set from the state.
        const QSignalBlocker blocker(m_type);
        const std::optional<QString> picked = m_state.pickedType();
        // With no picked type, or a type missing from the list (findData gives -1), the index is
        // -1 and the combo shows nothing selected.
        m_type->setCurrentIndex(picked ? m_type->findData(*picked) : -1);
    }
    showText(m_name, group.name);
    showText(m_url, group.url());
    showText(m_interval, group.interval());
    showText(m_tolerance, m_state.tolerance());
    showText(m_priority, m_state.priority());
    // The type is compared in lower case, so "URL-Test" counts as url-test. The tolerance field
    // sits inside the test row, so it can only appear when that row is shown.
    const QString lower = group.type.toLower();
    m_testRow->setVisible(GroupEditorState::hasTestURL(lower));
    m_tolerance->setVisible(lower == u"url-test");
    m_priorityRow->setVisible(lower == u"smart");
}

bool GroupEditorHeader::testRowShown() const
{
    // isHidden reflects the widget's own flag, so the answer holds even while the pane itself is
    // not on screen.
    return !m_testRow->isHidden();
}

bool GroupEditorHeader::priorityRowShown() const
{
    return !m_priorityRow->isHidden();
}

QString GroupEditorHeader::summaryText() const
{
    return m_summary->text();
}

// ---- Library

GroupEditorLibrary::GroupEditorLibrary(GroupEditorState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto *pickers = new QVBoxLayout;
    pickers->setSpacing(8);
    m_source = new QComboBox(this);
    SheetSizing::flexibleWidth(m_source);
    // The picker is filled once, here; later changes to the state's subscription names do not
    // reach it.
    fillSources();
    pickers->addWidget(m_source);
    m_search = new SearchField(T::searchPrompt, std::nullopt, this);
    pickers->addWidget(m_search);
    column->addLayout(pickers);

    // The wash's opacity is set in refresh from whether the current subscription is included.
    auto *dynamic = new WashBox(ColorToken::accent, 11, this);
    m_dynamic = dynamic;
    auto *dynamicRow = new QHBoxLayout(m_dynamic);
    dynamicRow->setContentsMargins(10, 10, 10, 10);
    auto *dynamicLabels = new QVBoxLayout;
    dynamicLabels->setSpacing(1);
    dynamicLabels->addWidget(new TokenLabel(tx(T::dynamicTitle), FontToken::labelStrong, ColorToken::ink, m_dynamic));
    auto *dynamicDetail = new TokenLabel(tx(T::dynamicDetail), FontToken::caption, ColorToken::ink2, m_dynamic);
    dynamicDetail->setWordWrap(true);
    dynamicLabels->addWidget(dynamicDetail);
    dynamicRow->addLayout(dynamicLabels, 1);
    m_switch = new Switch(m_dynamic);
    m_switch->setAccessibleName(tx(T::dynamicTitle));
    dynamicRow->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addWidget(m_dynamic);

    m_spinner = new SmallSpinner(this);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);

    m_errorRow = new QWidget(this);
    auto *errorRow = new QHBoxLayout(m_errorRow);
    errorRow->setContentsMargins(0, 0, 0, 0);
    m_error = new TokenLabel(QString(), FontToken::small, ColorToken::warn, m_errorRow);
    m_error->setWordWrap(true);
    // Caps the label at two lines of the small font plus 2 px, matching the two lines that
    // fitError asks fitLines for.
    m_error->setMaximumHeight(2 * QFontMetrics(DS::font(FontToken::small)).lineSpacing() + 2);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The filter re-runs fitError on each resize of the label, since the elision depends on its
    // width.
    m_error->installEventFilter(this);
    errorRow->addWidget(m_error, 1, Qt::AlignTop);
    m_retry = new TextLink(tx(T::retry), FontToken::small, m_errorRow);
    errorRow->addWidget(m_retry, 0, Qt::AlignTop);
    column->addWidget(m_errorRow);

    auto *countRow = new QHBoxLayout;
    m_count = new TokenLabel(QString(), FontToken::caption, ColorToken::ink3, this);
    countRow->addWidget(m_count, 0, Qt::AlignVCenter);
    countRow->addStretch(1);
    m_choose = new TextLink(tx(T::choose), FontToken::small, this);
    countRow->addWidget(m_choose);
    m_addAll = new TextLink(tx(T::addAll), FontToken::small, this);
    countRow->addWidget(m_addAll);
    column->addLayout(countRow);

    m_bar = new QWidget(this);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    m_selectAll = new TextLink(tx(T::selectAll), FontToken::small, m_bar);
    bar->addWidget(m_selectAll);
    bar->addStretch(1);
    m_addSelected = new TextLink(QString(), FontToken::small, m_bar);
    bar->addWidget(m_addSelected);
    column->addWidget(m_bar);

    m_list = plainList(this);
    m_model = new CandidateListModel(state, this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new CandidateDelegate(m_list));
    column->addWidget(m_list, 1);
    // The empty-state label is a child of the viewport, overlaying the rows; the viewport filter
    // keeps it covering the whole viewport.
    m_empty = new TokenLabel(QString(), FontToken::small, ColorToken::ink3, m_list->viewport());
    m_empty->setAlignment(Qt::AlignCenter);
    m_list->viewport()->installEventFilter(this);

    connect(m_source, &QComboBox::activated, this, [this](int index) {
        // Item data is an index into m_sources rather than a combo row, because the separator
        // takes a row. The bounds check keeps a bad value from indexing the list.
        const int at = m_source->itemData(index).toInt();
        if (at >= 0 && at < m_sources.size())
            m_state.setSource(m_sources[at]);
    });
    connect(m_search, &SearchField::textChanged, &state, &GroupEditorState::setSearch);
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        // The switch includes or excludes the subscription currently shown in the picker, by its
        // name.
        m_state.setSourceIncluded(m_state.source().name, on);
    });
    connect(m_retry, &QAbstractButton::clicked, this, &GroupEditorLibrary::retryRequested);
    connect(m_choose, &QAbstractButton::clicked, this, [this] { m_state.setChoosingNodes(!m_state.choosingNodes()); });
    connect(m_addAll, &QAbstractButton::clicked, &state, &GroupEditorState::addAll);
    connect(m_selectAll, &QAbstractButton::clicked, &state, &GroupEditorState::toggleAllNodes);
    connect(m_addSelected, &QAbstractButton::clicked, &state, &GroupEditorState::addSelectedNodes);
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        m_state.pick(index.data(CandidateListModel::IdRole).toString());
    });
    // Any of these four state signals triggers a full refresh of the pane.
    for (auto signal : {&GroupEditorState::groupChanged, &GroupEditorState::libraryChanged,
                        &GroupEditorState::catalogChanged, &GroupEditorState::selectionChanged})
        connect(&state, signal, this, &GroupEditorLibrary::refresh);
    refresh();
}

void GroupEditorLibrary::fillSources()
{
    // The three fixed kinds take indices 0–2 with empty names, matching the item data given to the
    // first three combo items.
    m_sources = {{GroupEditorState::Library::Kind::all, {}},
                 {GroupEditorState::Library::Kind::builtIn, {}},
                 {GroupEditorState::Library::Kind::local, {}}};
    m_source->addItem(tx(T::allSources), 0);
    m_source->addItem(tx(T::builtIn), 1);
    m_source->addItem(tx(T::localSource), 2);
    // A separator appears only when there are subscriptions; it carries no index data.
    if (!m_state.sourceNames().isEmpty())
        m_source->insertSeparator(m_source->count());
    for (const QString &name : m_state.sourceNames()) {
        // The data is the size before the append, which is the index the new entry is about to
        // take. For example, the first subscription gets 3.
        m_source->addItem(aroundName(T::subscriptionSource, name), int(m_sources.size()));
        m_sources.append({GroupEditorState::Library::Kind::subscription, name});
    }
}

void GroupEditorLibrary::refresh()
{
    const GroupEditorState::Library &source = m_state.source();
    {
        const QSignalBlocker blocker(m_source);
        // The current source's index in m_sources is mapped back to a combo item through its data;
        // a source not in the list gives -1 and no selection.
        m_source->setCurrentIndex(m_source->findData(int(m_sources.indexOf(source))));
    }
    // The dynamic toggle belongs only to subscription sources.
    const bool dynamic = source.kind == GroupEditorState::Library::Kind::subscription;
    m_dynamic->setVisible(dynamic);
    if (dynamic) {
        const bool on = m_state.includesSource(source.name);
        m_switch->setShown(on);
        // The wash is drawn at 8 % when the subscription is included and 3 % when not; update() is
        // needed because paintEvent reads opacity.
        static_cast<WashBox *>(m_dynamic)->opacity = on ? 0.08 : 0.03;
        m_dynamic->update();
    }
    m_spinner->setVisible(m_state.loadingNodes());
    m_errorRow->setVisible(m_state.nodesError().has_value());
    // The core's English stays out of the row; it is the detail, shown on hover with the whole
    // sentence when two lines cut it short.
    const LibraryNotice notice = LibraryNotice::of(m_state.nodesError().value_or(QString()), m_state.nodesFailed());
    // Without an error, all three texts are cleared, so the tooltip and the accessors report
    // nothing.
    m_errorFull = m_state.nodesError() ? tx(notice.text) : QString();
    m_errorDetail = m_state.nodesError() ? notice.detail : QString();
    m_error->setToolTip(m_state.nodesError() ? m_errorFull + u"\n\n"_s + m_errorDetail : QString());
    // Re-fitted here because the message may have changed even though the label's width did not.
    fitError();
    const QList<GroupEditorState::Candidate> visible = m_state.visibleCandidates();
    m_count->setText(tx(T::itemsCount.arg(visible.size())));
    const bool choosing = m_state.choosingNodes();
    m_choose->setText(tx(choosing ? T::doneChoosing : T::choose));
    m_addAll->setVisible(!choosing);
    m_addAll->setEnabled(m_state.canAddAll());
    m_bar->setVisible(choosing);
    m_selectAll->setText(tx(m_state.allNodesSelected() ? T::deselectAll : T::selectAll));
    m_addSelected->setText(tx(T::addSelected.arg(m_state.nodeSelection().size())));
    m_addSelected->setEnabled(!m_state.nodeSelection().isEmpty());
    const std::optional<QString> empty = m_state.emptyLibraryText();
    m_empty->setVisible(empty.has_value());
    m_empty->setText(empty ? tx(*empty) : QString());
    // Re-applied on every refresh as well as on resize, so a newly shown label already covers the
    // viewport.
    m_empty->setGeometry(m_list->viewport()->rect());
}

void GroupEditorLibrary::fitError()
{
    // Fits the full sentence into two lines at the label's content width less 2 px.
    const QString fitted = fitLines(m_errorFull, DS::font(FontToken::small), m_error->contentsRect().width() - 2, 2);
    // The text is set only when the fitted result differs, so repeated resizes at the same width
    // cause no updates.
    if (m_error->text() != fitted)
        m_error->setText(fitted);
}

bool GroupEditorLibrary::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        m_empty->setGeometry(m_list->viewport()->rect());
    if (watched == m_error && event->type() == QEvent::Resize)
        fitError();
    // The filter never consumes events; it only reacts to resizes and then passes everything on.
    return QWidget::eventFilter(watched, event);
}

void GroupEditorLibrary::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The pane fills itself with the well colour, which shows through the transparent list and its
    // viewport.
    p.fillRect(rect(), DS::color(ColorToken::well, this));
}

bool GroupEditorLibrary::dynamicShown() const
{
    return !m_dynamic->isHidden();
}

bool GroupEditorLibrary::spinnerShown() const
{
    return !m_spinner->isHidden();
}

bool GroupEditorLibrary::errorShown() const
{
    return !m_errorRow->isHidden();
}

QString GroupEditorLibrary::errorText() const
{
    // The whole translated sentence, even when the label shows an elided version.
    return m_errorFull;
}

QString GroupEditorLibrary::errorShownText() const
{
    return m_error->text();
}

QString GroupEditorLibrary::errorDetail() const
{
    return m_errorDetail;
}

QString GroupEditorLibrary::countText() const
{
    return m_count->text();
}

bool GroupEditorLibrary::choosingBarShown() const
{
    return !m_bar->isHidden();
}

QString GroupEditorLibrary::emptyText() const
{
    // Reads the visibility flag because the label keeps its last text after being hidden.
    return m_empty->isHidden() ? QString() : m_empty->text();
}

// ---- Members

GroupEditorMembers::GroupEditorMembers(GroupEditorState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new TokenLabel(tx(T::members), FontToken::heading, ColorToken::ink, this), 0, Qt::AlignVCenter);
    m_hint = new TokenLabel(tx(T::membersHint), FontToken::caption, ColorToken::ink3, this);
    header->addWidget(m_hint, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_choose = new TextLink(tx(T::choose), FontToken::small, this);
    header->addWidget(m_choose);
    m_clear = new TextLink(tx(T::clear), FontToken::small, this);
    header->addWidget(m_clear);
    column->addLayout(header);

    m_bar = new QWidget(this);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    m_selectAll = new TextLink(tx(T::selectAll), FontToken::small, m_bar);
    bar->addWidget(m_selectAll);
    bar->addStretch(1);
    m_removeSelected = new TextLink(QString(), FontToken::small, m_bar);
    bar->addWidget(m_removeSelected);
    column->addWidget(m_bar);

    // The sources block is a wash in the accentWash token at full opacity; refresh hides it when
    // no subscription is included whole.
    m_sources = new WashBox(ColorToken::accentWash, 10, this);
    auto *sources = new QVBoxLayout(m_sources);
    sources->setContentsMargins(10, 10, 10, 10);
    sources->setSpacing(8);
    m_chips = new FlowChips(m_sources);
    // A chip's cross excludes that subscription, which drops its chip on the next refresh.
    m_chips->remove = [this](const QString &name) { m_state.setSourceIncluded(name, false); };
    sources->addWidget(m_chips);
    auto *filterRow = new QHBoxLayout;
    filterRow->setSpacing(8);
    filterRow->addWidget(new TokenLabel(tx(T::nodeFilter), FontToken::caption, ColorToken::ink2, m_sources));
    m_filter = new QLineEdit(m_sources);
    m_filter->setPlaceholderText(tx(T::nodeFilterPrompt));
    m_filter->setAccessibleName(tx(T::nodeFilter));
    m_filter->setFont(DS::font(FontToken::small));
    filterRow->addWidget(m_filter, 1);
    sources->addLayout(filterRow);
    column->addWidget(m_sources);

    m_list = plainList(this);
    m_model = new MemberListModel(state, this);
    m_list->setModel(m_model);
    m_delegate = new MemberDelegate(m_list);
    // Row callbacks find the member through MemberRole. Toggle flips that member's selection based
    // on the state's current selection set.
    m_delegate->onRemove = [this](const QModelIndex &index) {
        m_state.remove(index.data(MemberListModel::MemberRole).toString());
    };
    m_delegate->onToggle = [this](const QModelIndex &index) {
        const QString member = index.data(MemberListModel::MemberRole).toString();
        m_state.setMemberSelected(member, !m_state.memberSelection().contains(member));
    };
    m_list->setItemDelegate(m_delegate);
    // Rows are dragged to a new place; the view's selection only carries the dragged row.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setDragEnabled(true);
    m_list->setAcceptDrops(true);
    m_list->setDropIndicatorShown(true);
    // InternalMove lets a row be dragged only within this list, and the move is carried out
    // through the model.
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setDragDropOverwriteMode(false);
    column->addWidget(m_list, 1);

    m_empty = new QWidget(m_list->viewport());
    // The overlay ignores the mouse, so clicks and drops pass through to the list beneath it.
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *empty = new QVBoxLayout(m_empty);
    empty->addStretch(1);
    auto *tray = new SymbolView(u"tray"_s, m_empty);
    tray->setGlyphSize(22);
    tray->setTone(ColorToken::ink3);
    empty->addWidget(tray, 0, Qt::AlignHCenter);
    auto *emptyText = new TokenLabel(tx(T::noMembers), FontToken::small, ColorToken::ink3, m_empty);
    empty->addWidget(emptyText, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_list->viewport()->installEventFilter(this);

    // Choose mode toggles on the state; refresh then swaps the hint and clear link for the select
    // bar.
    connect(m_choose, &QAbstractButton::clicked, this, [this] { m_state.setChoosingMembers(!m_state.choosingMembers()); });
    connect(m_clear, &QAbstractButton::clicked, &state, &GroupEditorState::clearMembers);
    connect(m_selectAll, &QAbstractButton::clicked, &state, &GroupEditorState::toggleAllMembers);
    connect(m_removeSelected, &QAbstractButton::clicked, &state, &GroupEditorState::removeSelectedMembers);
    connect(m_filter, &QLineEdit::textEdited, &state, &GroupEditorState::setNodeFilter);
    // This pane refreshes on group and selection changes only, not on library or catalog changes.
    connect(&state, &GroupEditorState::groupChanged, this, &GroupEditorMembers::refresh);
    connect(&state, &GroupEditorState::selectionChanged, this, &GroupEditorMembers::refresh);
    refresh();
}

void GroupEditorMembers::refresh()
{
    const ConfigGroup &group = m_state.group();
    const bool choosing = m_state.choosingMembers();
    const bool hasMembers = !group.members.isEmpty();
    m_hint->setVisible(!choosing);
    m_choose->setText(tx(choosing ? T::doneChoosing : T::choose));
    // Choose mode cannot be entered with no members.
    m_choose->setEnabled(hasMembers);
    m_clear->setVisible(!choosing && hasMembers);
    m_bar->setVisible(choosing);
    m_selectAll->setText(tx(m_state.allMembersSelected() ? T::deselectAll : T::selectAll));
    m_removeSelected->setText(tx(T::removeSelected.arg(m_state.memberSelection().size())));
    m_removeSelected->setEnabled(!m_state.memberSelection().isEmpty());
    const QStringList sources = group.sources();
    m_sources->setVisible(!sources.isEmpty());
    m_chips->setItems(sources);
    // Follows the same focus rule as showText, written inline because the filter is a plain
    // QLineEdit rather than a SheetField.
    if (m_filter->window()->focusWidget() != m_filter && m_filter->text() != group.nodeFilter())
        m_filter->setText(group.nodeFilter());
    // The empty overlay shows only when the group has no members and no included subscriptions,
    // since chips alone still count as content.
    m_empty->setVisible(!hasMembers && sources.isEmpty());
    m_empty->setGeometry(m_list->viewport()->rect());
}

bool GroupEditorMembers::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        m_empty->setGeometry(m_list->viewport()->rect());
    return QWidget::eventFilter(watched, event);
}

bool GroupEditorMembers::hintShown() const
{
    return !m_hint->isHidden();
}

bool GroupEditorMembers::barShown() const
{
    return !m_bar->isHidden();
}

bool GroupEditorMembers::sourcesShown() const
{
    return !m_sources->isHidden();
}

bool GroupEditorMembers::emptyShown() const
{
    return !m_empty->isHidden();
}
