/*
 * Two settings rows with segmented pickers. The appearance card writes the chosen scheme to
 * Defaults and re-reads it whenever that key changes, so its picker and icon also follow writes
 * made elsewhere. The language card never changes the current language itself. A choice becomes
 * pending, the picker shows it, and a confirmation asks for the relaunch. Only the reopen button
 * passes the choice to the apply callback; any other ending drops it and puts the picker back.
 */
#include "AppearanceCards.h"

#include "SettingsCardRules.h"

#include "ui/kit/NamedTitle.h"
#include "ui/kit/PageBlocks.h"

#include "engine/SharedEnums.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

constexpr int pickerWidth = 260;

} // namespace

AppearanceCard::AppearanceCard(Defaults &defaults, QWidget *parent)
    : SettingsRow(SettingsCardRules::appearanceIcon(Appearances::stored(defaults)), u"外观"_s,
        u"Palvex 窗口使用的颜色模式"_s, parent)
    , m_defaults(defaults)
{
    setObjectName(u"appearanceCard"_s);
    m_picker = new GlassSegmented(
        {
            { int(Appearance::system), u"跟随系统"_s, u"circle.lefthalf.filled"_s },
            { int(Appearance::light), u"浅色"_s, u"sun.max"_s },
            { int(Appearance::dark), u"深色"_s, u"moon"_s },
        },
        this);
    m_picker->setFixedWidth(pickerWidth);
    controls()->addWidget(m_picker, 0, Qt::AlignVCenter);
    connect(m_picker, &GlassSegmented::selectionChanged, this, [this](const QVariant &value) {
        m_defaults.setString(Appearances::storageKey, Appearances::toString(Appearance(value.toInt())));
        refresh();
    });
    connect(&defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == Appearances::storageKey)
            refresh();
    });
    refresh();
}

void AppearanceCard::refresh()
{
    const Appearance appearance = Appearances::stored(m_defaults);
    setIcon(SettingsCardRules::appearanceIcon(appearance));
    // Setting the selection under a blocker keeps selectionChanged from firing and writing the
    // same value back to Defaults.
    const QSignalBlocker blocker(m_picker);
    m_picker->setSelection(int(appearance));
}

LanguageCard::LanguageCard(AppLanguage current, std::function<void(AppLanguage)> apply, QWidget *parent)
    : SettingsRow(u"globe"_s, u"语言"_s, u"界面语言，切换后重新打开 Palvex"_s, parent)
    , m_current(current)
    , m_apply(std::move(apply))
{
    setObjectName(u"languageCard"_s);
    // The language names are shown in their own language, whatever the interface speaks.
    m_picker = new GlassSegmented(
        {
            { int(AppLanguage::system), u"跟随系统"_s, QString() },
            { int(AppLanguage::chinese), u"简体中文"_s, QString() },
            { int(AppLanguage::english), u"English"_s, QString() },
        },
        this);
    m_picker->setFixedWidth(pickerWidth);
    controls()->addWidget(m_picker, 0, Qt::AlignVCenter);
    connect(m_picker, &GlassSegmented::selectionChanged, this,
        [this](const QVariant &value) { choose(AppLanguage(value.toInt())); });
    refresh();
}

AppLanguage LanguageCard::shown() const
{
    return m_pending.value_or(m_current);
}

void LanguageCard::choose(AppLanguage language)
{
    // Picking the current language, or clicking while a confirmation is open, only puts the picker
    // back to what shown() gives; with Chinese current and English pending, a click on the system
    // entry snaps back to English.
    if (language == m_current || m_dialog) {
        refresh();
        return;
    }
    m_pending = language;
    refresh();
    confirm();
}

void LanguageCard::refresh()
{
    const QSignalBlocker blocker(m_picker);
    m_picker->setSelection(int(shown()));
}

QMessageBox *LanguageCard::makeConfirmation(QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(u"languageConfirmation"_s);
    // The headline is the box's first line; a title bar showing it again would be cut short by the
    // window manager's controls, so it names the setting instead.
    NamedTitle::fitTitle(box, Localization::translateKey(u"语言"_s));
    box->setText(Localization::translateKey(u"切换语言需要重新打开 Palvex"_s));
    box->setInformativeText(Localization::translate(u"代理会短暂断开；重新打开后，按「打开应用时开启代理」的设置恢复"_s));
    QPushButton *reopen = box->addButton(Localization::translate(u"立即重新打开"_s), QMessageBox::AcceptRole);
    reopen->setObjectName(u"reopenNow"_s);
    QPushButton *cancel = box->addButton(Localization::translate(u"取消"_s), QMessageBox::RejectRole);
    cancel->setObjectName(u"cancelLanguage"_s);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

void LanguageCard::confirm()
{
    QMessageBox *box = makeConfirmation(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // This lookup depends on the object name that makeConfirmation gives the button.
    auto *reopen = box->findChild<QPushButton *>(u"reopenNow"_s);
    connect(box, &QDialog::finished, this, [this, box, reopen] {
        // Only the reopening keeps the choice (the application quits with it shown).
        if (box->clickedButton() == reopen && m_pending && m_apply) {
            m_apply(*m_pending);
            return;
        }
        // With Chinese current, English chosen and Cancel pressed, the pending choice clears and
        // the picker returns to Chinese.
        m_pending.reset();
        refresh();
    });
    // The QPointer becomes null once the box deletes itself on closing, and only then does choose
    // accept a new choice.
    m_dialog = box;
    // open shows the box window-modal and returns at once; the outcome arrives through finished.
    box->open();
}
