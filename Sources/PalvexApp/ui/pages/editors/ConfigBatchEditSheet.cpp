/*
 * Builds a dialog that edits several rules or several policy groups at once, with one
 * checkbox-guarded field per property that can be changed. Only the controls of the chosen section
 * are created, so the other section's pointers stay null. Each checkbox enables its own control
 * and re-runs refresh, which enables the footer's primary button only while patch() holds a ticked
 * field. The footer's accept or a bare Return/Enter leads to attempt, which passes the patch to
 * the apply callback. A returned message is shown in the footer and keeps the dialog open; no
 * message accepts it.
 */
#include "ConfigBatchEditSheet.h"

#include "EditorTexts.h"
#include "RuleConfigSheet.h"

#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"

#include "Platform/Localization.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A checkbox with the field's title over the field's control, which follows the box.
QCheckBox *fieldGroup(QVBoxLayout *fields, const QString &title, QWidget *control)
{
    // The checkbox takes the control's parent as its own, so the control must already have a
    // parent. The control starts disabled and follows the box's checked state, so an unticked
    // field cannot be edited.
    auto *group = new QVBoxLayout;
    group->setSpacing(8);
    auto *box = new QCheckBox(Localization::translate(title), control->parentWidget());
    group->addWidget(box);
    group->addWidget(control);
    control->setEnabled(false);
    QObject::connect(box, &QCheckBox::toggled, control, &QWidget::setEnabled);
    fields->addLayout(group);
    return box;
}

} // namespace

// Built once, on the first call. In each pair, the first value is stored as item data and is what
// patch() sends; the second is the untranslated label shown in the picker.
const QList<std::pair<QString, QString>> &ConfigBatchEditSheet::groupKinds()
{
    static const QList<std::pair<QString, QString>> kinds = {
        {u"select"_s, u"手动选择"_s},     {u"url-test"_s, u"自动测速"_s}, {u"fallback"_s, u"故障转移"_s},
        {u"load-balance"_s, u"负载均衡"_s}, {u"smart"_s, u"智能策略"_s},
    };
    return kinds;
}

QString ConfigBatchEditSheet::subtitle(int count)
{
    // The number is inside the looked-up text. For count 3 this translates "已选 3" followed by
    // batchSubtitleTail as one key.
    return Localization::translate(u"已选 "_s + QString::number(count) + EditorTexts::batchSubtitleTail);
}

// m_rules is true only for exactly "Rule"; any other section, empty included, gives the group
// controls.
ConfigBatchEditSheet::ConfigBatchEditSheet(Clipboard &clipboard, QString section, int count, QStringList policies,
                                           Apply apply, QWidget *parent)
    : QDialog(parent), m_rules(section == u"Rule"), m_apply(std::move(apply))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(Localization::translate(m_rules ? EditorTexts::batchRules : EditorTexts::batchGroups));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);
    column->addWidget(new TokenLabel(windowTitle(), DS::FontToken::title, DS::ColorToken::ink, this));
    auto *detail = new TokenLabel(subtitle(count), DS::FontToken::small, DS::ColorToken::ink2, this);
    detail->setWordWrap(true);
    column->addWidget(detail);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *fields = new QVBoxLayout(content);
    fields->setContentsMargins(2, 2, 2, 2);
    fields->setSpacing(20);
    if (m_rules) {
        m_policy = new QComboBox(content);
        EditorPickers::fill(m_policy, policies, u"DIRECT"_s);
        m_changePolicy = fieldGroup(fields, EditorTexts::changePolicy, m_policy);
        m_options = new QLineEdit(content);
        m_options->setPlaceholderText(Localization::translate(EditorTexts::clearOptionsPrompt));
        m_changeOptions = fieldGroup(fields, EditorTexts::changeOptions, m_options);
    } else {
        m_type = new QComboBox(content);
        for (const auto &[kind, label] : groupKinds())
            m_type->addItem(Localization::translate(label), kind);
        // The picker starts on "select" by item data, so a ticked type box sends "select" unless
        // the user picks another kind.
        m_type->setCurrentIndex(m_type->findData(u"select"_s));
        m_changeType = fieldGroup(fields, EditorTexts::changeType, m_type);
        m_url = new QLineEdit(content);
        m_url->setPlaceholderText(Localization::translate(EditorTexts::defaultURLPrompt));
        m_changeURL = fieldGroup(fields, EditorTexts::changeURL, m_url);
        // The field starts with 600 already typed, so ticking its box alone sends "600".
        m_interval = new QLineEdit(u"600"_s, content);
        m_interval->setPlaceholderText(Localization::translate(EditorTexts::defaultIntervalPrompt));
        m_changeInterval = fieldGroup(fields, EditorTexts::changeInterval, m_interval);
    }
    fields->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    m_footer = new SheetFooter(clipboard, EditorTexts::applyDraft, this);
    column->addWidget(m_footer);
    // Boxes of the other section are null here and are skipped.
    for (QCheckBox *box : {m_changePolicy, m_changeOptions, m_changeType, m_changeURL, m_changeInterval}) {
        if (box)
            connect(box, &QCheckBox::toggled, this, &ConfigBatchEditSheet::refresh);
    }
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::accepted, this, &ConfigBatchEditSheet::attempt);
    // Sets the button's first state; no box is ticked yet, so it follows patch() with nothing set.
    refresh();
    // The rules sheet gets smaller height arguments (340, 380) than the groups sheet (420, 460),
    // which has three fields instead of two.
    SheetSizing::resizableSheet(this, 580, 480, m_rules ? 340 : 420, m_rules ? 380 : 460);
}

BatchPatch ConfigBatchEditSheet::patch() const
{
    BatchPatch patch;
    if (m_rules) {
        if (m_changePolicy->isChecked())
            patch.policy = m_policy->currentData().toString();
        if (m_changeOptions->isChecked())
            patch.options = m_options->text();
    } else {
        if (m_changeType->isChecked())
            patch.groupType = m_type->currentData().toString();
        if (m_changeURL->isChecked())
            patch.url = m_url->text();
        if (m_changeInterval->isChecked())
            patch.interval = m_interval->text();
    }
    return patch;
}

void ConfigBatchEditSheet::attempt()
{
    const BatchPatch current = patch();
    // With nothing ticked, Return neither applies nor closes the sheet.
    if (current.isEmpty())
        return;
    // The error stays until the next answer: editing does not clear it.
    if (const std::optional<QString> message = m_apply ? m_apply(current) : std::nullopt) {
        // The footer is updated only when the message differs from the one already shown.
        if (message != m_error) {
            m_error = message;
            m_footer->setError(message);
        }
        return;
    }
    accept();
}

void ConfigBatchEditSheet::refresh()
{
    m_footer->setPrimary(EditorTexts::applyDraft, !patch().isEmpty());
}

void ConfigBatchEditSheet::keyPressEvent(QKeyEvent *e)
{
    // Only Return or Enter without modifiers applies the patch; every other key, modified Return
    // included, goes to QDialog.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        attempt();
        return;
    }
    QDialog::keyPressEvent(e);
}
