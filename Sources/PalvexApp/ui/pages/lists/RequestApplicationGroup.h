// The rows of a request list gathered per application, for lists shown in one section per
// application. No widgets here.
#pragma once

#include "ApplicationRequestFilter.h"

#include "Platform/LocalizedOrder.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

template <typename Row>
struct RequestApplicationGroup {
    QString id; // the application key
    QList<Row> rows; // in the order of the list

    bool operator==(const RequestApplicationGroup &) const = default;

    using Process = std::function<std::optional<QString>(const Row &)>;
    using Key = std::function<QString(const std::optional<QString> &)>;

    // One group per key, ordered by key in the localized order whatever their sizes ("未识别应用"
    // takes the place its text gives it); the rows of a group keep the input order.
    static QList<RequestApplicationGroup> group(const QList<Row> &rows, const Process &process, const Key &key)
    {
        QList<RequestApplicationGroup> groups;
        QHash<QString, qsizetype> index;
        // Many rows share a process name: each name's key is asked for once.
        QHash<QString, QString> keyOfName;
        std::optional<QString> keyOfAbsent;
        for (const Row &row : rows) {
            const std::optional<QString> name = process(row);
            QString k;
            if (!name) {
                if (!keyOfAbsent)
                    keyOfAbsent = key(name);
                k = *keyOfAbsent;
            } else if (const auto known = keyOfName.constFind(*name); known != keyOfName.cend()) {
                k = *known;
            } else {
                k = key(name);
                keyOfName.insert(*name, k);
            }
            const auto found = index.constFind(k);
            if (found == index.cend()) {
                index.insert(k, groups.size());
                groups.append({ k, { row } });
            } else {
                groups[*found].rows.append(row);
            }
        }
        LocalizedOrder order;
        std::stable_sort(groups.begin(), groups.end(),
            [&order](const RequestApplicationGroup &a, const RequestApplicationGroup &b) { return order.less(a.id, b.id); });
        return groups;
    }

    // With the application key of ApplicationRequestFilter.
    static QList<RequestApplicationGroup> group(const QList<Row> &rows, const Process &process, AppNames &names)
    {
        return group(rows, process, [&names](const std::optional<QString> &p) { return ApplicationRequestFilter::key(p, names); });
    }
};
