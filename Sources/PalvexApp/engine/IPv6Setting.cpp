// ConfigOperations' IPv6 switch: one [General] key of the active profile, written over the text it
// was made from and applied, with the old text put back when the core refuses it.
#include "engine/ConfigOperations.h"

#include "Platform/FileOps.h"
#include "config/ConfigText.h"
#include "config/ProfileStore.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"

#include <QPointer>

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<QString>> ConfigOperations::setIPv6(bool on)
{
    if (m_settingIPv6)
        co_return ipv6BusyMessage;
    if (!canChangeProfile() || m_takeover->busy())
        co_return ipv6GateMessage;

    const QString destination = m_configPath;
    QString text;
    try {
        text = ProfileStore::readText(*m_services->files, destination);
    } catch (const FileError &error) {
        // A profile that cannot be read is never replaced by a text made of one key.
        co_return ipv6NotSavedHeadline + u'\n' + error.message;
    }
    setSettingIPv6(true);
    QPointer<ConfigOperations> self(this);
    const QString updated = ConfigText::setGeneral(u"ipv6", on ? u"true" : u"false", text);
    std::optional<QString> result = co_await persistConfig(updated, destination, text, true, ipv6NotSavedHeadline);
    if (self)
        setSettingIPv6(false);
    co_return result;
}
