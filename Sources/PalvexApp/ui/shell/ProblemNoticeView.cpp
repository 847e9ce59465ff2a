#include "ProblemNoticeView.h"

#include "shell/ShellTexts.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/KitRules.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/TokenPalette.h"

#include "Platform/Localization.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLabel *wrappingLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return label;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = wrappingLabel(Localization::translate(text), parent);
    label->setFont(DS::font(DS::FontToken::heading));
    return label;
}

// The body's content: wrapped texts ask for their height at the width they get, not for the taller
// one of their narrowest layout, so the scroll view gives them exactly what the sheet fitted.
class BodyContent : public QWidget {
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override { return { 0, 0 }; }
};

// The body's scroll view asks for its content's height at the width it is given, so the sheet can
// fit a short explanation; a longer one still scrolls once the sheet stops growing.
class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QWidget *content = widget();
        if (!content || !content->layout())
            return 0;
        const int inner = width - verticalScrollBar()->sizeHint().width() - 2 * frameWidth();
        return content->layout()->totalHeightForWidth(std::max(inner, 0)) + 2 * frameWidth();
    }
    QSize sizeHint() const override
    {
        const QSize hint = QScrollArea::sizeHint();
        return { hint.width(), heightForWidth(hint.width()) };
    }
    QSize minimumSizeHint() const override { return { QScrollArea::minimumSizeHint().width(), 0 }; }
};

} // namespace

ProblemNoticeView::ProblemNoticeView(ProblemNotice notice, QWidget *parent)
    : QWidget(parent), m_notice(std::move(notice)), m_window(parent ? parent->window() : nullptr)
{
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("noticePanel"));
    m_panel->setAutoFillBackground(true);
    TokenPalette::bind(m_panel, QPalette::Window, DS::ColorToken::surface);
    auto *outer = new QVBoxLayout(m_panel);
    outer->setContentsMargins(0, 0, 0, 0);
    if (m_window) {
        // The window's own sheet: over everything in its parent, the scrim painted here.
        setAttribute(Qt::WA_NoSystemBackground);
        parent->installEventFilter(this);
        hide();
    } else {
        auto *fill = new QVBoxLayout(this);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(m_panel);
    }
    rebuild();
    if (!m_window) {
        const int fitted = fittedHeight(idealWidth, idealHeight);
        setMinimumSize(minWidth, std::min(minHeight, fitted));
        resize(idealWidth, fitted);
    }
}

ProblemNoticeView::~ProblemNoticeView()
{
    block(false);
}

void ProblemNoticeView::setNotice(ProblemNotice notice)
{
    if (notice == m_notice)
        return;
    m_notice = std::move(notice);
    rebuild();
    place();
}

int ProblemNoticeView::fittedHeight(int width, int limit) const
{
    // As tall as the headline, the explanation and the buttons need at this width, up to the
    // limit; beyond it the body scrolls.
    QLayout *layout = m_page ? m_page->layout() : nullptr;
    if (!layout)
        return limit;
    return std::min(layout->totalHeightForWidth(width), limit);
}

void ProblemNoticeView::rebuild()
{
    // Everything shown lives in one page widget, replaced as a whole.
    const bool hadFocus = m_page && m_page->isAncestorOf(QApplication::focusWidget());
    delete m_page;
    m_page = new QWidget(m_panel);
    m_page->setObjectName(QStringLiteral("noticePage"));
    m_panel->setAccessibleName(Localization::translate(m_notice.error.headline));
    m_panel->layout()->addWidget(m_page);
    QWidget *const page = m_page;

    auto *root = new QVBoxLayout(page);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(18);

    // Title row: the headline in the warning colour, never truncated.
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto *icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), page);
    icon->setObjectName(QStringLiteral("noticeIcon"));
    icon->setTone(DS::ColorToken::warn);
    icon->setGlyphSize(22);
    m_title = wrappingLabel(Localization::translate(m_notice.error.headline), page);
    m_title->setObjectName(QStringLiteral("noticeTitle"));
    QFont tf = DS::font(DS::FontToken::sheetTitle);
    tf.setWeight(QFont::Bold);
    m_title->setFont(tf);
    TokenPalette::bind(m_title, QPalette::WindowText, DS::ColorToken::warn);
    titleRow->addWidget(icon, 0, Qt::AlignTop);
    titleRow->addWidget(m_title, 1);
    root->addLayout(titleRow);

    // Body row: scrolls on its own, so a long detail never pushes the buttons away.
    auto *scroll = new FittingScrollArea(page);
    scroll->setObjectName(QStringLiteral("noticeBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new BodyContent(scroll);
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(16);
    // A sentence that says all there is comes without a hint: none is made up for it.
    if (m_notice.error.hint) {
        m_body->addWidget(heading(ShellTexts::troubleshootingHeading, content));
        auto *hint = wrappingLabel(Localization::translate(*m_notice.error.hint), content);
        hint->setObjectName(QStringLiteral("noticeHint"));
        hint->setFont(DS::font(DS::FontToken::label));
        m_body->addWidget(hint);
    }
    // A detail that only repeats the headline and the hint adds nothing.
    const bool showsDetail = !KitRules::detailRepeatsShown(m_notice.error);
    if (showsDetail) {
        m_body->addWidget(heading(ShellTexts::errorDetailHeading, content));
        auto *detail = wrappingLabel(Localization::translate(*m_notice.error.detail), content);
        detail->setObjectName(QStringLiteral("noticeDetail"));
        detail->setFont(DS::font(DS::FontToken::code));
        TokenPalette::bind(detail, QPalette::WindowText, DS::ColorToken::ink2);
        m_body->addWidget(detail);
    }
    m_body->addStretch(1);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    // Button row: copy (only with a detail, shown or not), logs, then "知道了" at the trailing edge,
    // the default.
    auto *buttons = new QHBoxLayout;
    m_copy = nullptr;
    if (m_notice.error.detail && *m_notice.error.detail != m_notice.error.headline) {
        m_copy = new QPushButton(Localization::translate(ShellTexts::copyDetail), page);
        m_copy->setObjectName(QStringLiteral("copyDetail"));
        m_copy->setAutoDefault(false);
        connect(m_copy, &QPushButton::clicked, this, &ProblemNoticeView::copyDetail);
        buttons->addWidget(m_copy);
    }
    auto *logs = new QPushButton(Localization::translate(ShellTexts::showLogs), page);
    logs->setObjectName(QStringLiteral("showLogs"));
    logs->setAutoDefault(false);
    connect(logs, &QPushButton::clicked, this, &ProblemNoticeView::showLogsRequested);
    buttons->addWidget(logs);
    buttons->addStretch(1);
    m_ok = new QPushButton(Localization::translate(ShellTexts::acknowledge), page);
    m_ok->setObjectName(QStringLiteral("acknowledge"));
    m_ok->setAutoDefault(false);
    m_ok->setDefault(true); // drawn as the default; Return reaches it through keyPressEvent
    connect(m_ok, &QPushButton::clicked, this, &ProblemNoticeView::dismissRequested);
    buttons->addWidget(m_ok);
    root->addLayout(buttons);
    if (hadFocus || m_blocking)
        m_ok->setFocus(Qt::OtherFocusReason);
}

void ProblemNoticeView::open()
{
    if (m_window) {
        place();
        raise();
    }
    show();
    activateWindow();
    m_ok->setFocus(Qt::OtherFocusReason);
}

void ProblemNoticeView::place()
{
    if (!m_window)
        return;
    setGeometry(parentWidget()->rect());
    const QSize room = size() - QSize(2 * windowMargin, windowMargin);
    const int panelWidth = std::clamp(room.width(), minWidth, idealWidth);
    const int panelHeight = fittedHeight(panelWidth, std::clamp(room.height(), minHeight, idealHeight));
    m_panel->setGeometry((width() - panelWidth) / 2, 0, panelWidth, panelHeight);
    update();
}

void ProblemNoticeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_window) {
        place();
        block(true);
    }
}

void ProblemNoticeView::hideEvent(QHideEvent *event)
{
    block(false);
    QWidget::hideEvent(event);
}

void ProblemNoticeView::block(bool on)
{
    if (on == m_blocking)
        return;
    m_blocking = on;
    if (on) {
        m_focusBefore = QApplication::focusWidget();
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
        if (m_focusBefore && m_focusBefore->isVisible())
            m_focusBefore->setFocus(Qt::OtherFocusReason);
    }
}

// Whether an event's receiver is a part of the sheet's window outside the sheet.
bool ProblemNoticeView::outside(const QObject *object) const
{
    const QWidget *widget = qobject_cast<const QWidget *>(object);
    if (!widget) {
        // A shortcut is told to its object; it belongs where its parent widget is.
        if (!object || !object->parent() || !object->parent()->isWidgetType())
            return false;
        widget = static_cast<const QWidget *>(object->parent());
    }
    return widget->window() == m_window && widget != this && !isAncestorOf(widget);
}

bool ProblemNoticeView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
        return false;
    }
    if (!m_blocking || !outside(watched))
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        // Keys meant for the window are the sheet's: Esc and Return still answer.
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::Enter:
        return true;
    default:
        return false;
    }
}

void ProblemNoticeView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() & ~(Qt::KeypadModifier)) {
            event->ignore();
            return;
        }
        event->accept();
        Q_EMIT dismissRequested();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ProblemNoticeView::paintEvent(QPaintEvent *)
{
    if (!m_window)
        return;
    // The scrim over the window, and the panel's shadow edge.
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 72));
    p.setPen(DS::color(DS::ColorToken::hairline, this));
    p.drawRect(m_panel->geometry().adjusted(-1, -1, 0, 0));
}

void ProblemNoticeView::copyDetail()
{
    if (!m_notice.error.detail)
        return;
    // The raw text, untranslated, replacing whatever the clipboard held.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*m_notice.error.detail);
}
