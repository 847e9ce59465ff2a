#include "ProxySettingsBackend.h"

#include "FileProxyBackend.h"

using namespace Qt::StringLiterals;

namespace {

// Stands for a backend name this build does not know: every session fails at its first step.
class UnavailableProxyBackend final : public ProxySettingsBackend {
public:
    explicit UnavailableProxyBackend(QString kind) : m_kind(std::move(kind)) { }
    void open(std::optional<uid_t>) override
    {
        throw ProxyBackendError { u"no proxy settings backend \""_s + m_kind + u"\" (PALVEX_HELPER_PROXY_BACKEND)"_s };
    }
    void tryLock() override { open(std::nullopt); }
    QList<NetworkService> copyServices() override { open(std::nullopt); return {}; }
    void setConfiguration(const QString &, const ProxyConfiguration &) override { open(std::nullopt); }
    void commit() override { open(std::nullopt); }
    void apply() override { open(std::nullopt); }
    void unlock() noexcept override { }

private:
    QString m_kind;
};

} // namespace

ProxyBackendSettings ProxyBackendSettings::fromEnvironment(const QProcessEnvironment &environment)
{
    // A variable that is present counts, even when empty.
    ProxyBackendSettings settings;
    settings.kind = environment.contains(u"PALVEX_HELPER_PROXY_BACKEND"_s)
        ? environment.value(u"PALVEX_HELPER_PROXY_BACKEND"_s) : defaultKind();
    settings.file = environment.contains(u"PALVEX_HELPER_PROXY_FILE"_s)
        ? environment.value(u"PALVEX_HELPER_PROXY_FILE"_s) : defaultFile();
    return settings;
}

std::unique_ptr<ProxySettingsBackend> makeProxySettingsBackend(const ProxyBackendSettings &settings)
{
    if (settings.kind == u"file"_s)
        return std::make_unique<FileProxyBackend>(settings.file);
    // "gnome" is added beside "file" by the session-user backend.
    return std::make_unique<UnavailableProxyBackend>(settings.kind);
}
