// Core's commands that hand the work to the concern object that does it.
#include "engine/Core.h"

QCoro::Task<PreparedProfileImport> Core::prepareProfileImport(QString source, std::optional<QString> name)
{
    return m_config->prepareProfileImport(std::move(source), std::move(name));
}

QCoro::Task<> Core::copyDraftAndSwitch(QString target, QString text, ConfigOperations::DraftCheck check)
{
    return m_config->copyDraftAndSwitch(std::move(target), std::move(text), std::move(check));
}

QCoro::Task<std::optional<QString>> Core::removeEntry(QString name, bool isSubscription)
{
    return m_config->removeEntry(std::move(name), isSubscription);
}

QCoro::Task<std::optional<QString>> Core::makeDefaultPolicy(QString group, QString path, QString expected)
{
    return m_config->makeDefaultPolicy(std::move(group), std::move(path), std::move(expected));
}

QCoro::Task<std::optional<QString>> Core::linkPolicyRule(QString group, PolicyGroupUse usage, QString path, QString expected)
{
    return m_config->linkPolicyRule(std::move(group), std::move(usage), std::move(path), std::move(expected));
}

QCoro::Task<std::optional<QString>> Core::saveProxyChain( ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected)
{
    return m_config->saveProxyChain(std::move(chain), std::move(originalName), std::move(path), std::move(expected));
}

QCoro::Task<std::optional<QString>> Core::deleteProxyChain(QString name, QString path, QString expected)
{
    return m_config->deleteProxyChain(std::move(name), std::move(path), std::move(expected));
}

QCoro::Task<std::optional<QString>> Core::saveConfig(QString text, std::optional<QString> expected)
{
    return m_config->saveConfig(std::move(text), std::move(expected));
}

QCoro::Task<std::optional<QString>> Core::persistConfig(QString text, QString destination, std::optional<QString> expected, bool rollbackOnFailure, QString restoreNotice)
{
    return m_config->persistConfig(
        std::move(text), std::move(destination), std::move(expected), rollbackOnFailure, std::move(restoreNotice));
}



QCoro::Task<std::optional<QString>> Core::addSubscription( QString name, QString url, QString filter, QString userAgent, qint64 intervalHours)
{
    return m_config->addSubscription(std::move(name), std::move(url), std::move(filter), std::move(userAgent), intervalHours);
}

QCoro::Task<std::optional<QString>> Core::editSubscription(SubscriptionSource source, QString url, QString filter, QString userAgent, qint64 intervalHours, std::optional<QString> name, std::optional<QString> expectedPath)
{
    return m_config->editSubscription(std::move(source), std::move(url), std::move(filter), std::move(userAgent),
        intervalHours, std::move(name), std::move(expectedPath));
}
