#include "ProblemNoticeView.h"

#include "shell/ShellTexts.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/SheetSizing.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/TokenPalette.h"

#include "Platform/Localization.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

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

} // namespace

ProblemNoticeView::ProblemNoticeView(ProblemNotice notice, QWidget *parent)
    : QDialog(parent), m_notice(std::move(notice))
{
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(true);
    SheetSizing::resizableSheet(this, idealWidth, minWidth, minHeight, idealHeight);
    rebuild();
}

void ProblemNoticeView::setNotice(ProblemNotice notice)
{
    if (notice == m_notice)
        return;
    m_notice = std::move(notice);
    rebuild();
}

void ProblemNoticeView::rebuild()
{
    // Everything shown lives in one page widget, replaced as a whole (the size grip stays).
    delete m_page;
    m_page = new QWidget(this);
    m_page->setObjectName(QStringLiteral("noticePage"));
    if (!layout()) {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
    }
    layout()->addWidget(m_page);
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
    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("noticeBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(16);
    m_body->addWidget(heading(ShellTexts::troubleshootingHeading, content));
    auto *hint = wrappingLabel(Localization::translate(m_notice.error.hint.value_or(ShellTexts::noticeFallbackHint)), content);
    hint->setObjectName(QStringLiteral("noticeHint"));
    hint->setFont(DS::font(DS::FontToken::label));
    m_body->addWidget(hint);
    if (m_notice.error.detail) {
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

    // Button row: copy (only with a detail), logs, then "知道了" at the trailing edge, the default.
    auto *buttons = new QHBoxLayout;
    m_copy = nullptr;
    if (m_notice.error.detail) {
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
    auto *ok = new QPushButton(Localization::translate(ShellTexts::acknowledge), page);
    ok->setObjectName(QStringLiteral("acknowledge"));
    ok->setAutoDefault(false);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &ProblemNoticeView::dismissRequested);
    buttons->addWidget(ok);
    root->addLayout(buttons);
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
