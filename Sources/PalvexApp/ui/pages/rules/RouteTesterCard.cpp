/*
 * Builds the route tester's widgets once and then repaints them from each Shown value the page
 * passes to present. The card is a column with three parts. The input row holds an icon, the field
 * inside a painted box, the test button and the mode label. Below it sit the answer line and the
 * offline note, both hidden at first, and an ErrorText is appended to the end of the column when
 * needed. User edits, Return and button clicks only leave the card as the targetEdited and
 * checkRequested signals. present skips a Shown equal to the last one, except on its first call.
 */
#include "RouteTesterCard.h"

#include "RulePageRules.h"
#include "RulesTexts.h"

#include "ui/kit/BoundedElide.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/Symbols.h"
#include "ui/pages/lists/OutboundTag.h"

#include "Platform/Localization.h"

#include <QEvent>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The target field's box: surface fill, 9-point corners, a 1-point stroke inside the shape.
class FieldBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Insetting by half a point centres the 1-point pen inside the widget's rect; without it
        // half of each edge's stroke would fall outside and be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        p.fillPath(shape, DS::color(DS::ColorToken::surface, this));
        p.setPen(QPen(DS::color(DS::ColorToken::stroke, this), 1));
        p.drawPath(shape);
    }
};

} // namespace

RouteTesterCard::RouteTesterCard(Clipboard &clipboard, QWidget *parent) : QWidget(parent), m_clipboard(clipboard)
{
    setObjectName(QStringLiteral("routeTester"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(12, 8, 12, 8);
    m_column->setSpacing(8);

    auto *input = new QHBoxLayout;
    input->setSpacing(8);
    auto *icon = new SymbolView(QStringLiteral("scope"), this);
    icon->setGlyphSize(12);
    icon->setTone(DS::ColorToken::ink2);
    icon->setAccessibleName(QString());
    input->addWidget(icon);

    auto *box = new FieldBox(this);
    box->setFixedHeight(34);
    box->setMinimumWidth(180);
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 0, 10, 0);
    m_field = new QLineEdit(box);
    m_field->setObjectName(QStringLiteral("routeTarget"));
    m_field->setFrame(false);
    m_field->setFont(DS::font(DS::FontToken::label));
    m_field->setAccessibleName(Localization::translateKey(RulesTexts::targetLabel));
    m_field->setPlaceholderText(Localization::translate(RulesTexts::placeholderPrefix + RulesTexts::exampleHost));
    QPalette palette = m_field->palette();
    // A transparent base lets the frameless edit sit on FieldBox's painted surface and stroke
    // instead of covering them.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, DS::color(DS::ColorToken::ink3, this));
    m_field->setPalette(palette);
    boxRow->addWidget(m_field);
    // Stretch factor 1 gives the field all the row's spare width; the button and mode label keep
    // their size hints.
    input->addWidget(box, 1);

    m_button = new CapsuleButton(RulesTexts::test, CapsuleButton::Kind::primary, this);
    m_button->setObjectName(QStringLiteral("routeTest"));
    input->addWidget(m_button);
    input->addSpacing(8);
    m_mode = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, this);
    m_mode->setObjectName(QStringLiteral("routeMode"));
    input->addWidget(m_mode);
    m_column->addLayout(input);

    m_resultLine = new QWidget(this);
    m_resultLine->setObjectName(QStringLiteral("routeResult"));
    auto *line = new QHBoxLayout(m_resultLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto *arrow = new SymbolView(QStringLiteral("arrow.right"), m_resultLine);
    arrow->setGlyphSize(10);
    arrow->setTone(DS::ColorToken::ink3);
    line->addWidget(arrow);
    // Rule texts and policy names stand as written.
    m_rule = new TokenLabel(QString(), DS::FontToken::smallStrong, DS::ColorToken::ink, m_resultLine);
    m_rule->setElideMode(Qt::ElideMiddle);
    line->addWidget(m_rule, 1); // up to its text's width, shortened in the middle when the card is narrow
    line->addWidget(new TokenLabel(QStringLiteral("·"), DS::FontToken::small, DS::ColorToken::ink3, m_resultLine));
    m_policy = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, m_resultLine);
    line->addWidget(m_policy);
    m_tag = new OutboundTag(QString(), m_resultLine);
    line->addWidget(m_tag);
    line->addStretch(1);
    // The answer line stays hidden until present first gets a result and moves it in.
    m_resultLine->hide();
    m_column->addWidget(m_resultLine);

    m_note = new TokenLabel(Localization::translate(RulesTexts::offlineNote), DS::FontToken::caption,
        DS::ColorToken::warn, this);
    m_note->setObjectName(QStringLiteral("routeOfflineNote"));
    m_note->setWordWrap(true);
    m_note->hide();
    m_column->addWidget(m_note);

    // textEdited fires only for user edits, so present's own setText never echoes back as a
    // targetEdited signal.
    connect(m_field, &QLineEdit::textEdited, this, &RouteTesterCard::targetEdited);
    // Return in the field and a click on the button both lead to the same checkRequested signal.
    connect(m_field, &QLineEdit::returnPressed, this, &RouteTesterCard::checkRequested);
    connect(m_button, &QAbstractButton::clicked, this, &RouteTesterCard::checkRequested);
}

void RouteTesterCard::present(const Shown &shown)
{
    // The first call always goes through, even for a default Shown, because the button's text,
    // tooltip and the mode label have never been filled.
    if (!m_first && shown == m_shown)
        return;
    const bool first = std::exchange(m_first, false);
    // The field is written only when it differs, so typing keeps its caret.
    if (m_field->text() != shown.target)
        m_field->setText(shown.target);
    m_button->setText(Localization::translate(shown.testing ? RulesTexts::testing : RulesTexts::test));
    // canTest trims the target first, so a field holding only "  " leaves the button disabled, as
    // does any call while testing is true.
    m_button->setEnabled(RulePageRules::canTest(shown.target, shown.testing));
    m_button->setToolTip(Localization::translateKey(RulePageRules::testHelp(shown.target)));
    // The "test" and "testing" labels can differ in width, so the layout is told to ask the
    // button's size hint again.
    m_button->updateGeometry();
    m_mode->setText(Localization::translate(shown.running ? RulesTexts::byCore : RulesTexts::offline));
    m_mode->setToolTip(Localization::translateKey(shown.running ? RulesTexts::byCoreHelp : RulesTexts::offlineHelp));

    if (shown.result) {
        // The rule's value and the policy's name may be megabytes long: the rule is measured within
        // what a line can show, the policy (a label that never elides) holds both ends of its name.
        const QString rule = BoundedElide::clip(shown.result->rule, Qt::ElideMiddle, 2 * BoundedElide::reach(4096));
        m_rule->setText(shown.result->rule);
        m_rule->setMaximumWidth(int(std::ceil(m_rule->label()->fontMetrics().horizontalAdvance(rule))) + 2);
        m_policy->setText(BoundedElide::name(shown.result->policy));
        m_tag->setName(shown.result->outbound);
    }
    // The answer's line comes and goes with a spring and a fade.
    SlideGhost *ghost = Motion::ghostOf(m_resultLine);
    // A line still sliding in counts as showing even if not yet visible, so a result that comes
    // and goes quickly is not moved in twice.
    const bool entering = ghost && ghost->entering();
    const bool showing = m_resultLine->isVisibleTo(this) || entering;
    if (shown.result && !showing) {
        Motion::moveIn(m_resultLine);
    } else if (!shown.result && showing) {
        if (entering)
            ghost->leave(); // turns back before it lands with the old answer
        else
            Motion::moveOut(m_resultLine);
        // Whichever way it leaves, the real line is hidden at once and the motion handles what is
        // seen.
        m_resultLine->hide();
    }
    m_note->setVisible(shown.offline);

    // A result hides any error, so the error that counts is the one shown only while no result
    // exists.
    const std::optional<QString> error = shown.result ? std::nullopt : shown.error;
    // The previous error is worked out the same way from m_shown. A Shown whose error is the same
    // "timeout" text but whose testing flag differs keeps the existing ErrorText.
    if (first || error != (m_shown.result ? std::nullopt : m_shown.error)) {
        if (m_errorText) {
            m_errorText->hide();
            // It is hidden now and destroyed once control returns to the event loop.
            m_errorText->deleteLater();
            m_errorText = nullptr;
        }
        if (error) {
            m_errorText = new ErrorText(m_clipboard, *error, std::nullopt, this);
            m_errorText->setObjectName(QStringLiteral("routeError"));
            m_column->addWidget(m_errorText);
        }
    }
    // Stored last because the error comparison above reads the previous value.
    m_shown = shown;
}
