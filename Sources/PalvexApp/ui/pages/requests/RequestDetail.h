// The content of the requests page's detail pane: the selected request's destination, then its
// route (rule, policy chain, outbound tag), its traffic when the core counted any, and the request
// itself (time, process, source, target); without a request, an empty state. Values are data and
// stand as written; every value but the tag can be selected and copied.
#pragma once

#include "api/Connection.h"
#include "ui/pages/lists/ListDetailPane.h"

#include <QList>

#include <optional>
#include <utility>

class AppNames;

class RequestDetail : public ListDetailPane {
    Q_OBJECT
public:
    explicit RequestDetail(AppNames &names, QWidget *parent = nullptr);

    // Another request starts at the top; the same one with new values keeps its place.
    void setConnection(const std::optional<Connection> &connection);
    const std::optional<Connection> &connection() const { return m_connection; }

    // What is shown, for tests: the group titles, and each group's (label, value) pairs (the
    // outbound's value is its tag's text; "进程" its display name).
    QStringList groupTitles() const { return m_groupTitles; }
    QList<std::pair<QString, QString>> rows(const QString &group) const;
    QString processHelp() const { return m_processHelp; }
    bool showsEmptyState() const { return !m_connection.has_value(); }

private:
    struct Row {
        QString label;
        QWidget *value;
        QString text;
    };
    void rebuild(bool samePlace);
    QWidget *group(const QString &title, const QList<Row> &rows);

    AppNames &m_names;
    std::optional<Connection> m_connection;
    QStringList m_groupTitles;
    QList<QList<std::pair<QString, QString>>> m_groupRows;
    QString m_processHelp;
};
