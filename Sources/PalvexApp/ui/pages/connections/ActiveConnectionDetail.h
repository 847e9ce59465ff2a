// The active connections list's detail pane: the selected connection's target, its fields
// (policy chain, rule, process, source, protocol, start time, and each direction's total and
// rate), and "断开连接"; without a connection, an empty state.
#pragma once

#include "api/ActiveConnection.h"
#include "engine/LiveTypes.h"
#include "ui/pages/lists/ListDetailPane.h"

#include <optional>
#include <utility>

class AppNames;

class ActiveConnectionDetail : public ListDetailPane {
    Q_OBJECT
public:
    explicit ActiveConnectionDetail(AppNames &names, QWidget *parent = nullptr);

    void show(const std::optional<ActiveConnection> &connection, const DisplayedRates &rates, bool canClose);
    const std::optional<ActiveConnection> &connection() const { return m_connection; }
    const QList<std::pair<QString, QString>> &fields() const { return m_fields; }
    CapsuleButton *closeButton() const { return m_close; }
    bool showsEmptyState() const { return !m_connection.has_value(); }

Q_SIGNALS:
    void closeRequested(quint64 id);

private:
    AppNames &m_names;
    std::optional<ActiveConnection> m_connection;
    QList<std::pair<QString, QString>> m_fields;
    CapsuleButton *m_close = nullptr;
};
