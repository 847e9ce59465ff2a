// The public IP addresses of this machine as the outside sees them, per address family, with
// what is being read and what failed. Core owns one; its one group is "public IP".
#pragma once

#include "api/PublicIPInfo.h"
#include "engine/ChangeGroup.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

class PublicIP : public QObject {
    Q_OBJECT

public:
    using PublicIPMap = QHash<IPFamily, PublicIPInfo>;
    using IPErrorMap = QHash<IPFamily, QString>;

    explicit PublicIP(ChangeBatcher &batcher, QObject *parent = nullptr);

    const PublicIPMap &addresses() const { return m_addresses; }
    const QSet<IPFamily> &loadingFamilies() const { return m_loadingFamilies; }
    const IPErrorMap &errors() const { return m_errors; }

Q_SIGNALS:
    void changed();

private:
    friend class Core;
    friend struct CoreStateInjector;

    void setAddresses(PublicIPMap value) { m_changes.assign(m_addresses, std::move(value)); }
    void setLoadingFamilies(QSet<IPFamily> value) { m_changes.assign(m_loadingFamilies, std::move(value)); }
    void setErrors(IPErrorMap value) { m_changes.assign(m_errors, std::move(value)); }

    ChangeGroup m_changes;
    PublicIPMap m_addresses;
    QSet<IPFamily> m_loadingFamilies;
    IPErrorMap m_errors;

    // Which read is current per family, and when the shown answers were read.
    QHash<IPFamily, QUuid> m_generations;
    QString m_loadedKey;
    QHash<IPFamily, QDateTime> m_loadedAt;
};
