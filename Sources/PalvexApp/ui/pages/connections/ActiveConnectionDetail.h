// The active connections list's detail pane: the selected connection's target, its fields
// (policy chain, rule, process, source, protocol, start time, and each direction's total and
// rate), and "断开连接"; without a connection, an empty state.
#pragma once

#include "api/ActiveConnection.h"
#include "engine/LiveTypes.h"

#include <QWidget>

#include <optional>
#include <utility>

class AppNames;
class CapsuleButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

class ActiveConnectionDetail : public QWidget {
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
    QStackedLayout *m_stack;
    QWidget *m_empty;
    QScrollArea *m_scroll;
    CapsuleButton *m_close = nullptr;
};
