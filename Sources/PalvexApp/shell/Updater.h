// The one wrapper of the update engine: starts it with the application's driver, mirrors its state
// into observable properties, and offers "check now" and "show the waiting update".
#pragma once

#include "shell/UpdateDriver.h"
#include "shell/UpdateInfo.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Updater final : public QObject, public UpdateAvailability {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY stateChanged)
    Q_PROPERTY(bool sessionInProgress READ sessionInProgress NOTIFY stateChanged)
    Q_PROPERTY(bool automaticUpdates READ automaticUpdates WRITE setAutomaticUpdates NOTIFY stateChanged)
public:
    static constexpr std::chrono::milliseconds backgroundCheckDelay { 20000 };

    struct Options {
        bool previewMode = false;
        // Builds the engine for a feed; none when the build names no feed.
        std::function<std::unique_ptr<UpdateEngine>(const QString &feed)> makeEngine;
        QString feed;
        std::chrono::milliseconds backgroundDelay = backgroundCheckDelay;
        // Where a failed start is logged.
        std::function<void(const QString &line)> log;
    };

    explicit Updater(Options options, QObject *parent = nullptr);
    ~Updater() override;

    bool isConfigured() const { return m_engine != nullptr; }
    UpdateInfo info() const;
    UpdateDriver &driver() { return *m_driver; }
    UpdateEngine *engine() const { return m_engine.get(); }

    bool canCheck() const { return m_canCheck; }
    std::optional<QDateTime> lastCheck() const { return m_lastCheck; }
    bool sessionInProgress() const { return m_sessionInProgress; }
    std::optional<QString> availableVersion() const { return m_availableVersion; }
    bool availableReady() const { return m_availableReady; }
    bool automaticUpdates() const { return m_automaticUpdates; }
    void setAutomaticUpdates(bool value);

    // Shows a waiting found update again, else asks for a check the user sees.
    void check();
    // The menu bar's update item and the window banner.
    void showAvailable();
    // At quit, after the core stopped: installs an automatically downloaded update, no relaunch.
    QCoro::Task<ServiceResult<>> installAtQuit();

    // UpdateAvailability (the driver's)
    void setAvailableVersion(std::optional<QString> version) override;
    void setAvailableReady(bool ready) override;

Q_SIGNALS:
    void stateChanged();
    void availabilityChanged();
    // The delayed background check ran; `started` when it asked the engine for a check.
    void backgroundCheckDone(bool started);

private:
    void mirror();
    void backgroundCheck();

    std::unique_ptr<UpdateDriver> m_driver;
    std::unique_ptr<UpdateEngine> m_engine;
    bool m_canCheck = false;
    std::optional<QDateTime> m_lastCheck;
    bool m_sessionInProgress = false;
    std::optional<QString> m_availableVersion;
    bool m_availableReady = false;
    bool m_automaticUpdates = false;
};
