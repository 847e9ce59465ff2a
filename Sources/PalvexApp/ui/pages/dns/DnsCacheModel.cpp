/*
 * Presents DNS cache entries as a four-column table on top of SortedRowsModel, which keeps the
 * rows ordered by DnsRules::before and pairs old and new rows by DnsRules::sameKey. This code only
 * maps a row and column to display text, tooltip, alignment, font token and colour tone, and gives
 * the column titles.
 */
#include "DnsCacheModel.h"

#include "DnsRules.h"
#include "DnsTexts.h"

#include "ui/kit/DataTable.h"

#include "Platform/Localization.h"

DnsCacheModel::DnsCacheModel(QObject *parent)
    : SortedRowsModel<DNSCacheEntry>(&DnsRules::before, columnCount_, parent, &DnsRules::sameKey)
{
}

QVariant DnsCacheModel::data(const QModelIndex &index, int role) const
{
    // Invalid indices and child indices give nothing, since the table is flat.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DNSCacheEntry &entry = row(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // The core's own texts stand as they are; only the unit of the TTL is ours.
        switch (column) {
        case nameColumn: return entry.name;
        case typeColumn: return entry.type;
        // Several answers become one line separated by ", ", the same text the tooltip and the
        // copy action use.
        case answersColumn: return DnsRules::answersText(entry);
        case ttlColumn: return Localization::translate(DnsRules::ttlText(entry));
        }
        break;
    case Qt::ToolTipRole:
        if (column == nameColumn)
            return entry.name;
        if (column == answersColumn)
            return DnsRules::answersText(entry);
        break;
    case Qt::TextAlignmentRole:
        // The TTL column is right-aligned so its numbers line up, and its header matches below.
        return int((column == ttlColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case DataTable::fontRole:
        if (column == typeColumn)
            return int(DS::FontToken::code);
        return int(column == ttlColumn ? DS::FontToken::small : DS::FontToken::label);
    case DataTable::toneRole:
        return int(column == typeColumn || column == ttlColumn ? DS::ColorToken::ink2 : DS::ColorToken::ink);
    }
    return {};
}

QVariant DnsCacheModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside the four columns give nothing. The titles array
    // follows the Column enum's order, so `section` indexes it directly.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount_)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int((section == ttlColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    static const QString titles[] = { DnsTexts::nameColumn, DnsTexts::typeColumn, DnsTexts::answersColumn,
        DnsTexts::ttlColumn };
    return Localization::translate(titles[section]);
}
