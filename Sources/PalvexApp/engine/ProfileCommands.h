// What a view may ask of the profiles: switch, store, import, check, save and reload.
#pragma once

#include "engine/PreparedProfileImport.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ProfileCommands {
public:
    virtual ~ProfileCommands() = default;
    // Makes a stored profile the active one; throws APIError, or a daemon problem's ServiceError.
    virtual QCoro::Task<> switchProfile(QString name) = 0;
    // The check and the save answer none or a finished message; the rest throw APIError, or a
    // store failure that ProfileStore::messageOf reads.
    using DraftCheck = std::function<QCoro::Task<std::optional<QString>>(QString)>;
    virtual QCoro::Task<std::optional<QString>> validate(QString text) = 0;
    virtual QCoro::Task<std::optional<QString>> saveConfig(QString text, std::optional<QString> expected) = 0;
    // Answers where the target's previous file was kept (empty when nothing was written).
    virtual QCoro::Task<QString> copyDraftAndSwitch(QString target, QString text, DraftCheck check) = 0;
    virtual QCoro::Task<> renameProfile(QString from, QString to) = 0;
    virtual void refreshProfiles() = 0;
    // Without a store: APIError "配置目录不可用，请检查权限后重新打开应用".
    virtual void createProfile(const QString &name, const QString &contents) = 0;
    virtual void duplicateProfile(const QString &name, const QString &as) = 0;
    virtual void removeProfile(const QString &name) = 0;
    // A new profile from an address or a file: the checked text with its figures, then stored.
    virtual QCoro::Task<PreparedProfileImport> prepareProfileImport(QString source, std::optional<QString> name) = 0;
    virtual QCoro::Task<> importProfile(QString name, QString text) = 0;
    // Has the running core take the active profile again; failures go to lastActionError.
    virtual void reload() = 0;
    // Turns IPv6 on or off in the active profile; a failure's message.
    virtual QCoro::Task<std::optional<QString>> setIPv6(bool on) = 0;
};
