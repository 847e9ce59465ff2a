/*
 * Builds the sheet widgets declared in SheetBlocks.h from design-system labels, painted wells and
 * capsule buttons, passing every given text through Localization::translate. A SheetField puts a
 * one-line or a multi-line editor on a FieldWell and positions its prompt label over it by hand in
 * eventFilter, while follow keeps the prompt's visibility in step with the text and re-emits
 * textChanged. SheetFooter rebuilds its error line on each setError and inserts it above the
 * button row. The interval picker rebuilds its pop-up from IntervalChoices with signals blocked,
 * so only a user's choice of a different value emits hoursChanged.
 */
#include "SheetBlocks.h"

#include "Buttons.h"
#include "Notices.h"
#include "StatusControls.h"
#include "Surfaces.h"
#include "Symbols.h"

#include "Platform/Localization.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QShortcut>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using DS::ColorToken;

namespace {

// The field's well: DS.well in a rounded rectangle of radius 11 with a 0.5 border in wellStrong.
class FieldWell : public QWidget {
public:
    explicit FieldWell(QWidget *parent) : QWidget(parent) { }

protected:
    // Insetting the rectangle by a quarter pixel keeps the 0.5-wide stroke, which is centred on
    // the path, inside the widget rather than clipped at its edges.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 11, 11);
        p.fillPath(path, DS::color(ColorToken::well, this));
        p.setPen(QPen(DS::color(ColorToken::wellStrong, this), 0.5));
        p.drawPath(path);
    }
};

// The interval pop-up drawn as the text fields' contents: its choice in the field font and a chevron,
// on the well behind it; the list itself stays the style's.
class WellComboBox : public QComboBox {
public:
    explicit WellComboBox(QWidget *parent) : QComboBox(parent)
    {
        setFrame(false);
        setFont(DS::font(DS::FontToken::label));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Paints the whole control itself, so the style's own frame and arrow never show: the current
    // text goes left-aligned in an area inset 8 px on each side, with 20 px kept clear at the
    // right for the chevron.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(8, 0, -8, 0);
        p.setPen(DS::color(isEnabled() ? ColorToken::ink : ColorToken::ink3, this));
        p.setFont(font());
        p.drawText(area.adjusted(0, 0, -20, 0), Qt::AlignVCenter | Qt::AlignLeft, currentText());
        p.setPen(DS::color(ColorToken::ink2, this));
        p.setFont(Symbols::font(18));
        // The chevron.right glyph is centred 9 px inside the area's right edge and turned 90
        // degrees clockwise so that it points down.
        p.translate(area.right() - 9, area.center().y());
        p.rotate(90);
        p.drawText(QRectF(-9, -9, 18, 18), Qt::AlignCenter, Symbols::glyph(u"chevron.right"_s));
    }
};

// Makes the editor's base transparent and stops it filling its own background, so the FieldWell
// painted behind it shows through.
void plain(QWidget *editor)
{
    QPalette pal = editor->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(pal);
    editor->setAutoFillBackground(false);
}

} // namespace

// ---- SheetHeader

SheetHeader::SheetHeader(const QString &icon, const QString &title, const QString &detail, QWidget *parent)
    : QWidget(parent)
{
    // A top-aligned 36-px accent tile sits beside a column holding the title and the wrapping
    // detail; stretch 1 gives that column all the remaining width to wrap in.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new IconTile(icon, true, 36, ColorToken::accentSolid, this), 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    lines->addWidget(new TokenLabel(Localization::translate(title), DS::FontToken::sheetTitle, ColorToken::ink, this));
    auto *text = new TokenLabel(Localization::translate(detail), DS::FontToken::small, ColorToken::ink2, this);
    text->setWordWrap(true);
    lines->addWidget(text);
    row->addLayout(lines, 1);
}

// ---- SheetField

SheetField::SheetField(const QString &label, const QString &prompt, bool multiline, QWidget *parent)
    : QWidget(parent), m_prompt(nullptr), m_well(new FieldWell(this))
{
    // The caption sits 6 px above the well, and the editor is inset 12 px horizontally and 9 px
    // vertically inside it.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new TokenLabel(Localization::translate(label), DS::FontToken::caption, ColorToken::ink2, this));
    column->addWidget(m_well);
    auto *inner = new QVBoxLayout(m_well);
    inner->setContentsMargins(12, 9, 12, 9);
    QWidget *editor;
    if (multiline) {
        // Tab moves focus instead of inserting a tab character, and a zero document margin starts
        // the text right at the well's inner margins.
        m_text = new QPlainTextEdit(m_well);
        m_text->setFrameShape(QFrame::NoFrame);
        m_text->setTabChangesFocus(true);
        m_text->document()->setDocumentMargin(0);
        QFont mono(DS::monospacedFamily());
        DS::setPixelSizeF(mono, 12.5, this);
        m_text->setFont(mono);
        const int line = QFontMetrics(mono).lineSpacing();
        // The height is pinned to four lines plus 2 px until the document reports its first size.
        m_text->setMinimumHeight(4 * line + 2);
        m_text->setMaximumHeight(4 * line + 2);
        // Grows with its lines from 4 to 8, wrapped lines included (a long share link is one
        // paragraph): the plain layout's document height counts laid-out lines.
        connect(m_text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this, line](const QSizeF &size) {
                // The size arrives in lines, so ceil gives a line count: 5.2 becomes 6 lines, a
                // one-line text still gets 4, and an 11-line paste stops at 8, beyond which the
                // editor scrolls.
                const int lines = std::clamp(int(std::ceil(size.height())), 4, 8);
                m_text->setFixedHeight(lines * line + 2);
            });
        connect(m_text, &QPlainTextEdit::textChanged, this, &SheetField::follow);
        editor = m_text;
    } else {
        m_line = new QLineEdit(m_well);
        m_line->setFrame(false);
        m_line->setFont(DS::font(DS::FontToken::label));
        connect(m_line, &QLineEdit::textChanged, this, &SheetField::follow);
        editor = m_line;
    }
    plain(editor);
    inner->addWidget(editor);
    // The prompt lies over the editor and lets clicks through.
    m_prompt = new TokenLabel(Localization::translate(prompt), multiline ? DS::FontToken::code : DS::FontToken::label,
                              ColorToken::ink3, m_well);
    m_prompt->setElideMode(Qt::ElideRight);
    m_prompt->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The prompt is a free child outside the well's layout, so it is moved on the well's resizes.
    m_well->installEventFilter(this);
    // Sets the initial prompt visibility, which is shown for an empty field.
    follow();
}

QWidget *SheetField::editor() const
{
    // Exactly one of m_text and m_line is set, chosen by the constructor; the cast gives both
    // branches one type.
    return m_text ? static_cast<QWidget *>(m_text) : m_line;
}

QString SheetField::text() const
{
    return m_text ? m_text->toPlainText() : m_line->text();
}

void SheetField::setText(const QString &text)
{
    // Goes through the editor, whose textChanged reaches follow, so the prompt and the signal also
    // track text set from code.
    if (m_text)
        m_text->setPlainText(text);
    else
        m_line->setText(text);
}

void SheetField::setPrompt(const QString &prompt)
{
    // Only the text changes; whether the prompt shows stays as follow left it.
    m_prompt->setText(Localization::translate(prompt));
}

QString SheetField::promptText() const
{
    return m_prompt->text();
}

bool SheetField::placeholderShown() const
{
    // Uses isHidden rather than isVisible, so the answer holds even while the field itself is not
    // on screen.
    return !m_prompt->isHidden();
}

void SheetField::follow()
{
    // No trimming: one space hides the prompt.
    m_prompt->setVisible(text().isEmpty());
    // Emitted on every edit, whether or not the prompt's visibility changed.
    Q_EMIT textChanged();
}

bool SheetField::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_well && e->type() == QEvent::Resize) {
        const QSize s = static_cast<QResizeEvent *>(e)->size();
        // The prompt sits 14 px in from each side. For a one-line field it spans the well less 9
        // px top and bottom, so a 36-px well gives 18; a multi-line prompt keeps its own hint
        // height so that it stays at the top.
        const int h = m_text ? m_prompt->sizeHint().height() : s.height() - 18;
        // The width is clamped to 0 for a well narrower than 28 px.
        m_prompt->setGeometry(14, 9, std::max(0, s.width() - 28), h);
        m_prompt->raise();
    }
    return QWidget::eventFilter(watched, e);
}

// ---- SheetFooter

SheetFooter::SheetFooter(Clipboard &clipboard, const QString &primary, QWidget *parent)
    : QWidget(parent), m_clipboard(clipboard), m_column(new QVBoxLayout(this))
{
    // The column holds only the button row until setError inserts an error line at index 0 above
    // it.
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // The stretch pushes the buttons to the trailing edge, with cancel before primary.
    row->addStretch(1);
    m_cancel = new CapsuleButton(Localization::translate(u"取消"_s), CapsuleButton::Kind::secondary, this);
    m_primary = new CapsuleButton(Localization::translate(primary), CapsuleButton::Kind::primary, this);
    row->addWidget(m_cancel);
    row->addWidget(m_primary);
    m_column->addLayout(row);
    connect(m_cancel, &QAbstractButton::clicked, this, &SheetFooter::cancelled);
    connect(m_primary, &QAbstractButton::clicked, this, &SheetFooter::accepted);
}

void SheetFooter::setError(const std::optional<QString> &error, const std::optional<QString> &example)
{
    // Deleting the previous line first keeps at most one error line; deleting a null pointer does
    // nothing. With no error the example is ignored and only the buttons remain.
    delete m_error;
    m_error = nullptr;
    if (!error)
        return;
    m_error = new ErrorText(m_clipboard, *error, example, this);
    m_column->insertWidget(0, m_error);
}

void SheetFooter::setPrimary(const QString &title, bool enabled)
{
    m_primary->setText(Localization::translate(title));
    m_primary->setEnabled(enabled);
    // Lets the layout resize the button to the new title's width.
    m_primary->updateGeometry();
}

// ---- GuideStrip

GuideStrip::GuideStrip(const QString &icon, const QString &text, std::optional<Action> action, QWidget *parent)
    : QWidget(parent)
{
    // An info-toned surface fills the strip and holds the row: symbol, the wrapping hint with
    // stretch, an 8 px gap, then the optional link.
    auto *surface = new AlertSurface(ColorToken::info, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    auto *row = new QHBoxLayout(surface);
    row->setContentsMargins(16, 10, 14, 10);
    row->setSpacing(10);
    auto *symbol = new SymbolView(icon, surface);
    symbol->setTone(ColorToken::info);
    row->addWidget(symbol);
    auto *hint = new TokenLabel(Localization::translate(text), DS::FontToken::small, ColorToken::ink2, surface);
    hint->setWordWrap(true);
    row->addWidget(hint, 1);
    row->addSpacing(8);
    if (action) {
        auto *link = new TextLink(Localization::translate(action->title), DS::FontToken::smallStrong, surface);
        link->setObjectName(u"guideAction"_s);
        // Only the callable is captured; an empty std::function is skipped, so a link without one
        // does nothing when clicked.
        connect(link, &QAbstractButton::clicked, this, [run = action->run] {
            if (run)
                run();
        });
        row->addWidget(link);
    }
}

// ---- Interval picker

QList<int> IntervalChoices::options(int bound)
{
    QList<int> list{1, 3, 6, 12, 24, 72, 168};
    // A bound that is already listed leaves the list unchanged; 48 becomes 1, 3, 6, 12, 24, 48,
    // 72, 168.
    if (!list.contains(bound)) {
        list << bound;
        std::sort(list.begin(), list.end());
    }
    return list;
}

QString IntervalChoices::label(int hours)
{
    // Multiples of 24 read as days: 72 gives 3 days and 168 gives 7, while 36 reads as 36 hours.
    if (hours % 24 == 0)
        return u"每 "_s + QString::number(hours / 24) + u" 天"_s;
    return u"每 "_s + QString::number(hours) + u" 小时"_s;
}

SubscriptionIntervalPicker::SubscriptionIntervalPicker(int hours, QWidget *parent)
    : QWidget(parent), m_popup(new WellComboBox(this)), m_hours(hours)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new TokenLabel(Localization::translate(u"自动更新"_s), DS::FontToken::caption, ColorToken::ink2, this));
    // The pop-up sits in the same painted well as the text fields beside it, without a frame of its own.
    m_well = new FieldWell(this);
    // The well is at least 34 px tall and fixed vertically; matchHeight can pin it to a field
    // well's height.
    m_well->setMinimumHeight(34);
    m_well->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *inner = new QHBoxLayout(m_well);
    inner->setContentsMargins(6, 0, 6, 0);
    // Reparents the combo created in the initialiser list into the well, so it is laid out inside
    // it.
    m_popup->setParent(m_well);
    m_popup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    inner->addWidget(m_popup);
    column->addWidget(m_well);
    fill();
    // activated fires only on a user's choice, and picking the current value does nothing.
    // Rebuilding around the new value drops a value that was listed only as the old bound: going
    // from 48 to 24 removes 48.
    connect(m_popup, &QComboBox::activated, this, [this](int index) {
        const int chosen = m_popup->itemData(index).toInt();
        if (chosen == m_hours)
            return;
        m_hours = chosen;
        fill();
        Q_EMIT hoursChanged(m_hours);
    });
}

void SubscriptionIntervalPicker::matchHeight(const SheetField *field)
{
    // Takes the field well's size hint, the height its layout prefers, rather than its current
    // height.
    m_well->setFixedHeight(field->well()->sizeHint().height());
}

void SubscriptionIntervalPicker::setHours(int hours)
{
    // Emits nothing, because hoursChanged comes only from the activated handler; unlike that
    // handler, it rebuilds even when the value is the same.
    m_hours = hours;
    fill();
}

void SubscriptionIntervalPicker::fill()
{
    // The blocker keeps clear and the new current index from emitting the combo's signals while
    // the list is rebuilt.
    const QSignalBlocker block(m_popup);
    m_popup->clear();
    for (int h : IntervalChoices::options(m_hours))
        m_popup->addItem(Localization::translate(IntervalChoices::label(h)), h);
    // options always contains m_hours, so findData always finds an index.
    m_popup->setCurrentIndex(m_popup->findData(m_hours));
}
