/*
 * Builds the add-node and add-subscription sheets as one column of header, fields and footer, and
 * runs each submit as a coroutine that reports back to its sheet. The footer's primary button
 * calls attempt, which sets the busy flag, calls refresh and starts runAddNode or
 * runAddSubscription with the current field texts. refresh gives the primary button its label and
 * a flag that is true only when the sheet is not busy and the required field holds text. When the
 * submit's task ends, the coroutine clears the busy flag and either accepts the sheet or shows the
 * message and calls refresh again.
 */
#include "AddSheets.h"

#include "Buttons.h"
#include "SheetBlocks.h"
#include "SheetSizing.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Shared frame of both sheets: a vertical layout set on the sheet itself, 28 pixels from every
// edge, with 18 pixels between blocks.
QVBoxLayout *sheetColumn(QDialog *sheet)
{
    // Window-modal, so the sheet blocks input to the window it belongs to but not to the
    // application's other windows.
    sheet->setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    return column;
}

// Enter in a field presses nothing: no button of the sheet is a default one.
void noDefaults(QDialog *sheet)
{
    // findChildren searches recursively, so buttons nested inside the footer are reached too; this
    // must run after every button has been created, which is why both constructors call it last
    // but for refresh and sizing.
    for (QPushButton *b : sheet->findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

} // namespace

// The attempt outlives the sheet when the sheet is closed meanwhile; its outcome is then dropped.
QCoro::Task<> runAddNode(QPointer<AddNodeSheet> sheet, AddNodeSheet::Submit submit, QString input)
{
    // The task and the submit run on copies passed by value, so nothing here refers to the sheet
    // until the pointer is checked below.
    const std::optional<QString> error = co_await submit(std::move(input));
    // The QPointer reads null once the sheet has been destroyed, so a late outcome never touches
    // freed memory.
    if (!sheet)
        co_return;
    // Cleared before refresh so refresh can offer the primary button again.
    sheet->m_busy = false;
    if (!error) {
        sheet->m_footer->setError(std::nullopt);
        sheet->accept();
        co_return;
    }
    // On failure the typed input stays, and the message travels with the example line in the
    // interface language.
    sheet->m_footer->setError(error, AddSheetTexts::shownExampleLine());
    sheet->refresh();
}

AddNodeSheet::AddNodeSheet(Clipboard &clipboard, Submit submit, QWidget *parent)
    : QDialog(parent), m_submit(std::move(submit))
{
    QVBoxLayout *column = sheetColumn(this);
    column->addWidget(new SheetHeader(u"server.rack"_s, u"添加节点"_s,
                                      u"支持 SOCKS5、HTTP(S)、SS、Trojan、VMess、VLESS、AnyTLS 和 Hysteria2 分享链接或代理配置"_s,
                                      this));
    m_input = new SheetField(u"分享链接或代理行"_s, AddSheetTexts::examplePrompt, true, this);
    column->addWidget(m_input);
    m_footer = new SheetFooter(clipboard, u"添加"_s, this);
    column->addWidget(m_footer);
    // Each edit re-runs refresh, so the primary button follows whether the field is empty.
    connect(m_input, &SheetField::textChanged, this, &AddNodeSheet::refresh);
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::accepted, this, &AddNodeSheet::attempt);
    noDefaults(this);
    // Sets the button's first state: with an empty field it starts out not offered.
    refresh();
    SheetSizing::fittedSheet(this, 540);
}

void AddNodeSheet::refresh()
{
    m_footer->setPrimary(m_busy ? u"检查中…"_s : u"添加"_s, !m_busy && !m_input->text().isEmpty());
}

void AddNodeSheet::attempt()
{
    // Guards against a second start while one attempt is still running, against an empty field,
    // and against an empty std::function, which would throw if called.
    if (m_busy || m_input->text().isEmpty() || !m_submit)
        return;
    m_busy = true;
    refresh();
    // The returned task is not kept; it runs on its own, and `this` is turned into a QPointer for
    // it.
    runAddNode(this, m_submit, m_input->text()); // as typed: the submit trims
}

QCoro::Task<> runAddSubscription(QPointer<AddSubscriptionSheet> sheet, AddSubscriptionSheet::Submit submit,
                                 QString name, QString url, QString filter, QString userAgent, qint64 hours)
{
    const std::optional<QString> error
        = co_await submit(std::move(name), std::move(url), std::move(filter), std::move(userAgent), hours);
    if (!sheet)
        co_return;
    sheet->m_busy = false;
    if (!error) {
        sheet->m_footer->setError(std::nullopt);
        sheet->accept();
        co_return;
    }
    // Unlike the node sheet, the message is shown without an example line.
    sheet->m_footer->setError(error);
    sheet->refresh();
}

AddSubscriptionSheet::AddSubscriptionSheet(Clipboard &clipboard, Submit submit, QWidget *parent)
    : QDialog(parent), m_submit(std::move(submit))
{
    QVBoxLayout *column = sheetColumn(this);
    column->addWidget(new SheetHeader(u"link"_s, u"添加订阅"_s, u"只导入节点与流量、到期信息"_s, this));
    m_url = new SheetField(u"订阅地址"_s, u"https://…"_s, false, this);
    column->addWidget(m_url);
    auto *pair = new QHBoxLayout;
    pair->setSpacing(12);
    m_name = new SheetField(u"名称"_s, u"Subscription"_s, false, this);
    m_filter = new SheetField(u"节点过滤（正则，可选）"_s, u"例如 香港|HK"_s, false, this);
    pair->addWidget(m_name, 1, Qt::AlignTop);
    pair->addWidget(m_filter, 1, Qt::AlignTop);
    column->addLayout(pair);
    auto *second = new QHBoxLayout;
    second->setSpacing(12);
    m_userAgent = new SheetField(u"User-Agent（可选）"_s, u"留空使用默认值"_s, false, this);
    m_interval = new SubscriptionIntervalPicker(24, this);
    second->addWidget(m_userAgent, 1, Qt::AlignTop);
    second->addWidget(m_interval, 1, Qt::AlignTop);
    m_interval->matchHeight(m_userAgent);
    column->addLayout(second);
    m_footer = new SheetFooter(clipboard, u"添加"_s, this);
    column->addWidget(m_footer);
    connect(m_url, &SheetField::textChanged, this, [this] {
        // The failure belonged to the address it was tried with: a new one starts clean.
        m_footer->setError(std::nullopt);
        refresh();
    });
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::accepted, this, &AddSubscriptionSheet::attempt);
    noDefaults(this);
    refresh();
    SheetSizing::fittedSheet(this, 560);
}

void AddSubscriptionSheet::refresh()
{
    // Only the address is required; name, filter and user agent may stay empty.
    m_footer->setPrimary(m_busy ? u"下载中…"_s : u"添加"_s, !m_busy && !m_url->text().isEmpty());
}

void AddSubscriptionSheet::attempt()
{
    // Name, filter and user agent are passed even when empty; the interval picker supplies the
    // hours.
    if (m_busy || m_url->text().isEmpty())
        return;
    m_busy = true;
    refresh();
    runAddSubscription(this, m_submit, m_name->text(), m_url->text(), m_filter->text(), m_userAgent->text(),
                       m_interval->hours());
}
