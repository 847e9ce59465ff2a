// The "本机网络" part of the IP information card: one row per local interface, its name and symbol
// beside its addresses, each marked IPv4 or IPv6; a line saying none was found when the list is
// empty.
#pragma once

#include "IPInfoRules.h"

#include <QWidget>

class QVBoxLayout;

class LocalAddressSection : public QWidget {
    Q_OBJECT
public:
    explicit LocalAddressSection(QWidget *parent = nullptr);
    // Rebuilds the rows when they differ from those shown.
    void setAddresses(const QList<LocalIPAddress> &local);
    const QList<IPInfoRules::InterfaceRow> &rows() const { return m_rows; }

private:
    QWidget *makeRow(const IPInfoRules::InterfaceRow &row);

    QList<IPInfoRules::InterfaceRow> m_rows;
    bool m_built = false;
    QVBoxLayout *m_list;
};
