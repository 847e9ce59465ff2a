// The dashboard request tab's inspector: the selected row's application and target, then its
// route, request and traffic fields, and for an open connection "断开连接"; without a row, an
// empty state. Every value is data, shown as it is.
#pragma once

#include "DashboardRequest.h"

#include "ui/pages/lists/ListDetailPane.h"

#include <optional>
#include <utility>

class AppNames;

class DashboardRequestDetail : public ListDetailPane {
    Q_OBJECT
public:
    struct Field {
        QString name;
        QString value;
        bool operator==(const Field &) const = default;
    };
    struct Group {
        QString title;
        QList<Field> fields;
        bool operator==(const Group &) const = default;
    };
    // The three field groups of a row, names untranslated.
    static QList<Group> groups(const DashboardRequest &request);

    DashboardRequestDetail(AppNames &names, bool active, QWidget *parent = nullptr);

    // Another row (or none); `canClose` enables "断开连接".
    void show(const std::optional<DashboardRequest> &request, bool canClose);
    const std::optional<DashboardRequest> &request() const { return m_request; }
    CapsuleButton *closeButton() const { return m_close; }
    bool showsEmptyState() const { return !m_request.has_value(); }

Q_SIGNALS:
    void closeRequested(quint64 number);

private:
    AppNames &m_names;
    bool m_active;
    std::optional<DashboardRequest> m_request;
    CapsuleButton *m_close = nullptr;
};
