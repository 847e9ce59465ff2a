/*
 * Shows the local addresses as one row per interface. setAddresses groups the flat list with
 * IPInfoRules::interfaceRows, compares the result with m_rows, and rebuilds every row widget only
 * when they differ. makeRow builds one row: a name column beside a stack of address lines. m_rows
 * always holds what is displayed, and rows() exposes it.
 */
#include "LocalAddressSection.h"

#include "IPInfoTexts.h"

#include "ui/kit/Notices.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;

LocalAddressSection::LocalAddressSection(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"localAddresses"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new TokenLabel(Localization::translate(IPInfoTexts::localNetwork), FontToken::smallStrong,
        ColorToken::ink2, this));
    m_list = new QVBoxLayout;
    m_list->setSpacing(10);
    column->addLayout(m_list);
    // m_built is still false here, so this call builds the empty-state line even though the empty
    // rows equal m_rows.
    setAddresses({});
}

void LocalAddressSection::setAddresses(const QList<LocalIPAddress> &local)
{
    QList<IPInfoRules::InterfaceRow> rows = IPInfoRules::interfaceRows(local);
    // m_built forces the first call to build, even when its rows equal the empty default.
    if (m_built && rows == m_rows)
        return;
    m_built = true;
    m_rows = std::move(rows);
    while (QLayoutItem *item = m_list->takeAt(0)) {
        // takeAt only detaches the layout item, so the row widget or empty-state label is deleted
        // too.
        delete item->widget();
        delete item;
    }
    for (const IPInfoRules::InterfaceRow &row : std::as_const(m_rows))
        m_list->addWidget(makeRow(row));
    if (m_rows.isEmpty()) {
        // The empty-state label sits in m_list, so the next rebuild removes it along with the
        // rows.
        auto *none = new TokenLabel(
            Localization::translate(IPInfoTexts::noLocalAddress), FontToken::small, ColorToken::ink3, this);
        none->setObjectName(u"noLocalAddress"_s);
        m_list->addWidget(none);
    }
}

QWidget *LocalAddressSection::makeRow(const IPInfoRules::InterfaceRow &row)
{
    auto *widget = new QWidget(this);
    // For example "interface:en0"; the interface identifier makes each row's name distinct.
    widget->setObjectName(u"interface:"_s + row.interface);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // The interface: symbol and name, at least 80 wide.
    auto *name = new QWidget(widget);
    name->setMinimumWidth(80);
    name->setToolTip(Localization::translate(IPInfoTexts::interfaceTip) + row.interface);
    auto *nameLayout = new QHBoxLayout(name);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(6);
    auto *symbol = new SymbolView(row.symbol, name);
    symbol->setGlyphSize(14);
    symbol->setTone(ColorToken::ink2);
    nameLayout->addWidget(symbol, 0, Qt::AlignVCenter);
    // A missing name falls back to the generic interface text; either is passed through translate.
    auto *title = new TokenLabel(Localization::translate(row.name.value_or(IPInfoTexts::interfaceFallback)),
        FontToken::small, ColorToken::ink2, name);
    title->setObjectName(u"interfaceName"_s);
    nameLayout->addWidget(title, 0, Qt::AlignVCenter);
    nameLayout->addStretch(1);
    layout->addWidget(name, 0, Qt::AlignTop);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(5);
    for (const QString &address : row.addresses) {
        auto *line = new QHBoxLayout;
        line->setSpacing(10);
        auto *family = new TokenLabel(IPInfoRules::localFamily(address), FontToken::caption, ColorToken::ink3, widget);
        // A fixed width keeps the addresses aligned across lines and rows.
        family->setFixedWidth(38);
        line->addWidget(family, 0, Qt::AlignTop);
        auto *text = new TokenLabel(address, FontToken::code, ColorToken::ink2, widget);
        text->setObjectName(u"localAddress"_s);
        text->setSelectable(true);
        // Selectable so addresses can be copied; wrapping lets long IPv6 text fit narrow widths.
        text->setWordWrap(true);
        line->addWidget(text, 1, Qt::AlignTop);
        lines->addLayout(line);
    }
    layout->addLayout(lines, 1);
    return widget;
}
