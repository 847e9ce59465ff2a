// What the request lists grouped by application share: one flat list, per application a header
// row, then (unless the application is folded) its rows. The model keeps of each row only its
// identity, so rows are cheap to move as they come and go; a list works out its new rows and hands
// them here, where the difference leaves and comes in as runs of removals and insertions (a reset
// only when the rows changed in too many places), so selection, scroll position and hover stay.
// Each list decides how it finds its rows and what it repaints.
#pragma once

#include "RequestApplicationHeader.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>

template <typename Id> class SectionedListModel : public QAbstractListModel {
public:
    enum Role {
        headerRole = Qt::UserRole + 1, // bool
        idRole, // Id, rows only
        keyRole, // the application key
        selectedRole, // bool, rows only
        firstOwnRole, // a list's own roles from here
    };
    // A header row's content.
    struct Header {
        QString key;
        std::optional<QString> process;
        qsizetype count = 0;
        bool collapsed = false;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const Item &item = m_items.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return item.header ? RequestApplicationHeader::shownName(keyAt(item.key)) : rowText(index.row());
        case headerRole: return item.header;
        case idRole: return item.header ? QVariant() : QVariant::fromValue(item.id);
        case keyRole: return keyAt(item.key);
        case selectedRole: return !item.header && m_selection == item.id;
        default: return {};
        }
    }

    const QSet<QString> &collapsed() const { return m_collapsed; }
    // The selected id; its rows report selectedRole.
    std::optional<Id> selection() const { return m_selection; }
    void setSelection(std::optional<Id> id)
    {
        if (id == m_selection)
            return;
        const std::optional<Id> before = std::exchange(m_selection, id);
        for (int row = 0; row < m_items.size(); ++row) {
            const Item &item = m_items.at(row);
            if (!item.header && (item.id == before || item.id == id))
                Q_EMIT dataChanged(index(row), index(row), { selectedRole });
        }
    }
    // How many updates reset the model, for tests and the benchmarks.
    int resets() const { return m_resets; }

protected:
    // A row as the view knows it. A header names its application by the index of its key, which
    // stays for the model's life.
    struct Item {
        bool header = false;
        int key = 0;
        int duplicate = 0; // rows: how many earlier rows have the same id
        Id id = 0; // rows
        qint64 place = 0; // rows: what finds or orders the row in its list
    };

    // A row's text (its target); the header's is its application's name.
    virtual QString rowText(int row) const = 0;

    int keyIndex(const QString &key)
    {
        const auto found = m_keyIndex.constFind(key);
        if (found != m_keyIndex.cend())
            return *found;
        m_keys.append(key);
        m_keyIndex.insert(key, int(m_keys.size()) - 1);
        return int(m_keys.size()) - 1;
    }
    std::optional<int> findKey(const QString &key) const
    {
        const auto found = m_keyIndex.constFind(key);
        return found == m_keyIndex.cend() ? std::nullopt : std::optional<int>(*found);
    }
    const QString &keyAt(int key) const { return m_keys.at(key); }
    // Folds or unfolds an application; whether it is folded now.
    bool flipCollapsed(const QString &key)
    {
        if (m_collapsed.remove(key))
            return false;
        m_collapsed.insert(key);
        return true;
    }

    // Brings the rows to `next`, in which the rows of m_items that stay keep their order: `keep`
    // marks them in m_items, `present` in `next`. The others leave from the back and come in from
    // the front, in runs; more runs than `resetAbove` (when not negative) reset the model instead.
    // Returns whether it reset.
    bool moveRowsTo(QList<Item> next, const QList<bool> &keep, const QList<bool> &present, int resetAbove)
    {
        int runs = 0;
        for (qsizetype i = 0; i < keep.size(); ++i)
            if (!keep.at(i) && (i == 0 || keep.at(i - 1)))
                ++runs;
        for (qsizetype j = 0; j < present.size(); ++j)
            if (!present.at(j) && (j == 0 || present.at(j - 1)))
                ++runs;
        if (resetAbove >= 0 && runs > resetAbove) {
            resetRowsTo(std::move(next));
            return true;
        }
        for (int end = int(m_items.size()) - 1; end >= 0;) {
            if (keep.at(end)) {
                --end;
                continue;
            }
            int first = end;
            while (first > 0 && !keep.at(first - 1))
                --first;
            beginRemoveRows({}, first, end);
            m_items.remove(first, end - first + 1);
            endRemoveRows();
            end = first - 1;
        }
        for (int first = 0; first < next.size();) {
            if (present.at(first)) {
                ++first;
                continue;
            }
            int end = first;
            while (end + 1 < next.size() && !present.at(end + 1))
                ++end;
            beginInsertRows({}, first, end);
            m_items.insert(first, end - first + 1, Item());
            std::copy(next.cbegin() + first, next.cbegin() + end + 1, m_items.begin() + first);
            endInsertRows();
            first = end + 1;
        }
        m_items = std::move(next);
        return false;
    }
    void resetRowsTo(QList<Item> next)
    {
        beginResetModel();
        m_items = std::move(next);
        endResetModel();
        ++m_resets;
    }
    // Every row repaints.
    void allChanged()
    {
        if (!m_items.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1));
    }

    QList<Item> m_items;

private:
    QList<QString> m_keys;
    QHash<QString, int> m_keyIndex;
    QSet<QString> m_collapsed;
    std::optional<Id> m_selection;
    int m_resets = 0;
};
