// The DNS cache table's rows: the visible entries in name then type order. A new read is merged
// into the rows by entry ("type:name"): rows that went are removed, new ones inserted in place,
// and a changed TTL or answer is a dataChanged of that row; the model is never reset.
#pragma once

#include "api/DNSCache.h"
#include "ui/kit/SortedRowsModel.h"

class DnsCacheModel : public SortedRowsModel<DNSCacheEntry> {
    Q_OBJECT
public:
    enum Column { nameColumn, typeColumn, answersColumn, ttlColumn, columnCount_ };

    explicit DnsCacheModel(QObject *parent = nullptr);

    // setRows takes the rows to show, sorted as DnsRules::before.
    const DNSCacheEntry &entry(int index) const { return row(index); }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};
