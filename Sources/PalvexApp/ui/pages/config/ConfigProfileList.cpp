/*
 * Shows the stored profiles as a scrolling column of rows, one per name, with the active one
 * marked by an accent background, a check symbol and a caption. Each row pairs a Row button that
 * asks to switch with a menu button offering duplicate, rename and remove. rebuild is run on
 * construction, on Core's profile, status, takeover and policy signals, and on the draft's busy
 * signal. It rebuilds the row widgets only when the names or the active profile changed, then
 * re-applies the enabled states on every call. Every request goes to the host's callbacks; the
 * refresh button calls the profile commands.
 */
#include "ConfigProfileList.h"

#include "ProfileTexts.h"

#include "config/ConfigDraft.h"
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The symbol column is symbolSize wide and the name starts symbolGap past it; heightForWidth and
// paintEvent both subtract the same 24 px so that measuring and drawing agree.
constexpr int symbolSize = 16;
constexpr int symbolGap = 8;

// The row's background: the accent wash for the active profile.
class RowFrame : public QWidget {
public:
    // Only whether the row is active is kept; nothing repaints it differently later, because
    // rebuild makes a new frame when the active profile changes.
    RowFrame(bool active, QWidget *parent) : QWidget(parent), m_active(active) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Inactive rows draw nothing, so the list's own background shows through.
        if (!m_active)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The wash fills the whole frame, margins included, with corners rounded by 11 px.
        shape.addRoundedRect(QRectF(rect()), 11, 11);
        painter.fillPath(shape, DS::color(DS::ColorToken::accentWash, this));
    }

private:
    bool m_active;
};

// The active row's name uses the stronger label font; measuring and painting both call this so
// their line heights match.
QFont nameFont(bool active)
{
    return DS::font(active ? DS::FontToken::labelStrong : DS::FontToken::label);
}

// The name in at most two lines of `width`; the second elided.
QStringList nameLines(const QString &name, const QFont &font, int width)
{
    // The text is broken into lines at the given width; the loop stops after the second line, so a
    // long name never takes more than two.
    QTextLayout layout(name, font);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A zero or negative width, for example before the row is laid out, is raised to 1 so that
        // line breaking still ends.
        line.setLineWidth(std::max(1, width));
        // On the second line the rest of the name from that line's start is elided to one line: a
        // name that would wrap into three lines shows its first line whole and the rest cut with
        // an ellipsis.
        if (lines.size() == 1) {
            lines.append(QFontMetrics(font).elidedText(name.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(name.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    // If no line was laid out, one empty line is returned so that the row still counts one text
    // line of height.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

} // namespace

// The row is a button over the name and symbol only; the menu button sits beside it in the same
// frame.
ConfigProfileList::Row::Row(const QString &name, bool active, QWidget *parent)
    : QAbstractButton(parent), m_name(name), m_active(active)
{
    setObjectName(QStringLiteral("profileRow"));
    setCursor(Qt::PointingHandCursor);
    // The accessible name is the profile name followed by a translated suffix that differs for the
    // active row and for the others.
    setAccessibleName(name + Localization::translateKey(active ? ProfileTexts::activeSuffix : ProfileTexts::switchSuffix));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height-for-width lets the layout give a wrapped, two-line name its extra height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Height is the number of name lines times the name font's line height, plus the caption for the
// active row. For example, with width 200 the text gets 176 px; a name wrapping to two 17-px lines
// gives 34 px.
int ConfigProfileList::Row::heightForWidth(int width) const
{
    const QFont font = nameFont(m_active);
    const int textWidth = width - symbolSize - symbolGap;
    int height = int(nameLines(m_name, font, textWidth).size()) * QFontMetrics(font).height();
    // The caption line below the name adds 3 px of gap plus the caption font's height, matching
    // where paintEvent draws it.
    if (m_active)
        height += 3 + QFontMetrics(DS::font(DS::FontToken::caption)).height();
    // A row is never lower than the 16-px symbol, even with one short line.
    return std::max(height, symbolSize);
}

QSize ConfigProfileList::Row::sizeHint() const
{
    // The hint assumes a 200-px width; the layout asks heightForWidth again with the real width.
    return { 200, heightForWidth(200) };
}

QSize ConfigProfileList::Row::minimumSizeHint() const
{
    // The minimum width is 60 px; the height follows the current width once the row has one,
    // otherwise the 200-px assumption.
    return { 60, heightForWidth(width() > 0 ? width() : 200) };
}

void ConfigProfileList::Row::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const DS::Scheme scheme = DS::scheme(this);
    // A disabled row is drawn at half opacity and a pressed one at 0.85; the focus ring below
    // resets opacity to 1 so that it always shows fully.
    if (!isEnabled())
        painter.setOpacity(0.5);
    else if (isDown())
        painter.setOpacity(0.85);
    const QFont font = nameFont(m_active);
    const QFontMetrics metrics(font);
    painter.setFont(Symbols::font(symbolSize));
    painter.setPen(DS::color(m_active ? DS::ColorToken::accent : DS::ColorToken::ink3, scheme));
    // The symbol box is as tall as one name line, so the symbol is centred beside the first line.
    painter.drawText(QRect(0, 0, symbolSize, metrics.height()), Qt::AlignCenter,
        Symbols::glyph(m_active ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.text")));
    // x and textWidth repeat the arithmetic of heightForWidth so that the painted lines are those
    // that were measured.
    const int x = symbolSize + symbolGap;
    const int textWidth = width() - x;
    painter.setFont(font);
    painter.setPen(DS::color(DS::ColorToken::ink, scheme));
    int y = 0;
    // Lines go top to bottom, one name-font line height apart; y ends below the last name line,
    // where the caption begins.
    for (const QString &line : nameLines(m_name, font, textWidth)) {
        painter.drawText(QRect(x, y, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.height();
    }
    // The caption is drawn 3 px under the name, the gap heightForWidth counted.
    if (m_active) {
        const QFont caption = DS::font(DS::FontToken::caption);
        painter.setFont(caption);
        painter.setPen(DS::color(DS::ColorToken::accent, scheme));
        painter.drawText(QRect(x, y + 3, textWidth, QFontMetrics(caption).height()), Qt::AlignLeft | Qt::AlignVCenter,
            Localization::translate(ProfileTexts::active));
    }
    // Keyboard focus draws a 1.5-px accent ring inset by half its width, so that the stroke stays
    // inside the widget.
    if (hasFocus()) {
        painter.setOpacity(1);
        painter.setPen(QPen(DS::color(DS::ColorToken::accent, scheme), 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
}

// Builds a header with a title and the refresh button, a frameless scroll area for the rows, a
// divider and an info footnote. It then connects the signals that keep the list current and builds
// the rows once.
ConfigProfileList::ConfigProfileList(UiContext &context, ConfigDraft &draft,
    ConfigPageViews::ProfileListCallbacks callbacks, QWidget *parent)
    : QWidget(parent), m_context(context), m_draft(draft), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("configProfileList"));
    // The column has no margins of its own; its host decides the spacing around the list.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->addWidget(new TokenLabel(Localization::translate(ProfileTexts::title), DS::FontToken::heading,
        DS::ColorToken::ink, this));
    header->addStretch(1);
    m_refresh = new RoundIconButton(QStringLiteral("arrow.clockwise"), false, this);
    m_refresh->setObjectName(QStringLiteral("profileListRefresh"));
    m_refresh->setToolTip(Localization::translateKey(ProfileTexts::refresh));
    m_refresh->setAccessibleName(Localization::translateKey(ProfileTexts::refresh));
    header->addWidget(m_refresh);
    column->addLayout(header);

    // Only vertical scrolling is allowed: rows take the viewport's width and wrap their names
    // instead of widening the content.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("profileListScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable content widget follows the viewport's width, which is what feeds
    // Row::heightForWidth.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    // m_list always ends with a stretch, so that a few rows stay at the top; rebuild inserts rows
    // before it.
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(4);
    m_list->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    column->addWidget(new InsetDivider(0, 0.6, this));

    auto *footnote = new QWidget(this);
    footnote->setObjectName(QStringLiteral("profileListFootnote"));
    footnote->setToolTip(Localization::translateKey(ProfileTexts::footnoteHelp));
    auto *foot = new QHBoxLayout(footnote);
    foot->setContentsMargins(0, 0, 0, 0);
    foot->setSpacing(6);
    auto *info = new SymbolView(QStringLiteral("info.circle"), footnote);
    info->setTone(DS::ColorToken::ink3);
    info->setGlyphSize(13);
    foot->addWidget(info);
    foot->addWidget(new TokenLabel(Localization::translate(ProfileTexts::footnote), DS::FontToken::caption,
        DS::ColorToken::ink3, footnote), 1);
    column->addWidget(footnote);

    // Refresh does not touch the rows directly; any change it brings arrives back through Core's
    // signals, and rebuild runs then.
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { m_context.commands.profiles.refreshProfiles(); });
    const Core &core = m_context.core;
    // Each of these may change the names, the active profile or the profile gate; rebuild itself
    // skips the row rebuild when nothing shown differs.
    for (auto signal : { &Core::profileChanged, &Core::statusChanged, &Core::takeoverChanged, &Core::policiesChanged })
        connect(&core, signal, this, &ConfigProfileList::rebuild);
    // Busy only changes enabled states, so the row widgets are kept while busy changes.
    connect(&m_draft, &ConfigDraft::busyChanged, this, &ConfigProfileList::rebuild);
    rebuild();
}

// Reads the names, the active profile, the profile gate and the busy flag. The row widgets are
// rebuilt only when the names or the active profile differ from m_built. The enabled states are
// then applied to whatever rows exist.
void ConfigProfileList::rebuild()
{
    const Core &core = m_context.core;
    const bool busy = m_draft.busy();
    // The gate decides whether a switch or a rename of the active profile is allowed now; it only
    // enables and disables, and never rebuilds.
    const bool gate = core.config().canChangeProfile();
    const ProfileStore *store = core.profileStore();
    // Without a profile store no row is active and the active name stays empty.
    const QString active = store ? store->activeName() : QString();
    const QStringList names = core.config().profileNames();
    // The rows are built again only when what they show changed; the gates only enable.
    const QString built = names.join(u'\n') + u'\x1f' + (store ? active : QStringLiteral("\x1e"));
    // The key joins the names with a separator, then the active name, or a fixed marker when there
    // is no store. Gaining or losing the store therefore rebuilds the rows even when the names are
    // the same.
    if (built != m_built) {
        m_built = built;
        // Old frames are hidden at once so that they leave the layout now, but deleted later,
        // because one of them may be sending the click that led here.
        for (QWidget *frame : std::as_const(m_rowFrames)) {
            frame->hide();
            frame->deleteLater();
        }
        m_rowFrames.clear();
        m_rows.clear();
        m_menus.clear();
        // The empty-state text is removed on every rebuild and made again only if there are still
        // no names.
        if (m_empty) {
            m_empty->hide();
            m_empty->deleteLater();
            m_empty = nullptr;
        }
        QWidget *content = m_list->parentWidget();
        // With no names the text goes to index 0, ahead of the trailing stretch, and no rows
        // follow it.
        if (names.isEmpty()) {
            auto *text = new TokenLabel(Localization::translate(ProfileTexts::empty), DS::FontToken::small,
                DS::ColorToken::ink2, content);
            text->setObjectName(QStringLiteral("profileListEmpty"));
            text->setWordWrap(true);
            m_empty = text;
            m_list->insertWidget(0, text);
        }
        for (const QString &name : names) {
            // A name counts as active only when a store exists and it equals the store's active
            // name exactly.
            const bool isActive = store && name == active;
            auto *frame = new RowFrame(isActive, content);
            auto *row = new QHBoxLayout(frame);
            row->setContentsMargins(10, 12, 10, 12);
            row->setSpacing(6);
            auto *button = new Row(name, isActive, frame);
            row->addWidget(button, 1);
            auto *menuButton = new QToolButton(frame);
            menuButton->setObjectName(QStringLiteral("profileRowMenu"));
            menuButton->setAutoRaise(true);
            // The menu opens on a press of the button itself; the style sheet hides the drop-down
            // arrow, so only the ellipsis symbol shows.
            menuButton->setPopupMode(QToolButton::InstantPopup);
            menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
            menuButton->setFont(Symbols::font(16));
            menuButton->setText(Symbols::glyph(QStringLiteral("ellipsis")));
            menuButton->setAccessibleName(name + Localization::translateKey(ProfileTexts::menuSuffix));
            auto *menu = new QMenu(menuButton);
            QAction *duplicate = menu->addAction(Localization::translate(ProfileTexts::duplicate));
            QAction *rename = menu->addAction(Localization::translate(ProfileTexts::rename));
            menu->addSeparator();
            QAction *remove = menu->addAction(Localization::translate(ProfileTexts::remove));
            duplicate->setObjectName(QStringLiteral("duplicate"));
            rename->setObjectName(QStringLiteral("rename"));
            remove->setObjectName(QStringLiteral("remove"));
            menuButton->setMenu(menu);
            row->addWidget(menuButton, 0, Qt::AlignVCenter);
            // Inserting at count() - 1 places each row in name order just before the trailing
            // stretch.
            m_list->insertWidget(m_list->count() - 1, frame);
            m_rowFrames.append(frame);
            m_rows.append(button);
            m_menus.append(menuButton);

            // Each lambda copies the callback struct and the name, so that a row's actions keep
            // the profile they were built for.
            const ConfigPageViews::ProfileListCallbacks &callbacks = m_callbacks;
            // Each callback is checked before the call; a host that leaves one empty makes that
            // action do nothing.
            connect(button, &QAbstractButton::clicked, this, [callbacks, name] {
                if (callbacks.switchProfile)
                    callbacks.switchProfile(name);
            });
            connect(duplicate, &QAction::triggered, this, [callbacks, name] {
                if (callbacks.edit)
                    callbacks.edit(ProfileEdit::duplicate(name));
            });
            connect(rename, &QAction::triggered, this, [callbacks, name] {
                if (callbacks.edit)
                    callbacks.edit(ProfileEdit::rename(name));
            });
            connect(remove, &QAction::triggered, this, [callbacks, name] {
                if (callbacks.remove)
                    callbacks.remove(name);
            });
        }
    }
    // Refresh only waits for the draft to be idle; it is not held back by the profile gate.
    m_refresh->setEnabled(!busy);
    for (int i = 0; i < m_rows.size(); ++i) {
        Row *row = m_rows[i];
        // Switching needs both an idle draft and an open gate; the row's menu needs only an idle
        // draft.
        row->setEnabled(!busy && gate);
        QToolButton *menuButton = m_menus[i];
        menuButton->setEnabled(!busy);
        const QList<QAction *> actions = menuButton->menu()->actions();
        for (QAction *action : actions) {
            // Actions are found by their object names. Rename is disabled only for the active
            // profile while the gate is closed. Remove is always disabled on the active row,
            // whatever the gate.
            if (action->objectName() == u"rename")
                action->setEnabled(!(row->isActive() && !gate));
            else if (action->objectName() == u"remove")
                action->setEnabled(!row->isActive());
        }
    }
}
