/*
 * Owns the update engine and its driver and mirrors the engine's state in fields that emit
 * stateChanged. Updater is the driver's UpdateAvailability, so found versions come back here. An
 * engine is made and started only outside preview mode, with a feed and a factory, and one
 * background check is scheduled after a delay.
 */
#include "shell/Updater.h"
#include "engine/LiveFeed.h"

#include <QTimer>

using namespace Qt::StringLiterals;

Updater::Updater(Options options, QObject *parent)
    : QObject(parent)
    , m_driver(std::make_unique<UpdateDriver>(*this))
{
    // Without an engine, info reports no feed, check does nothing and installAtQuit succeeds.
    if (options.previewMode || options.feed.isEmpty() || !options.makeEngine)
        return;
    m_engine = options.makeEngine(options.feed);
    if (!m_engine)
        return;
    const ServiceResult<> started = m_engine->start(*m_driver);
    // A failed start is only logged; the signals are still connected and the background check is
    // still scheduled.
    if (!started && options.log)
        options.log(u"Palvex: updater failed to start: "_s + started.error().message);
    connect(m_engine.get(), &UpdateEngine::canCheckChanged, this, &Updater::mirror);
    connect(m_engine.get(), &UpdateEngine::lastCheckChanged, this, &Updater::mirror);
    connect(m_engine.get(), &UpdateEngine::sessionInProgressChanged, this, &Updater::mirror);
    mirror();
    // The setting is read from the engine once, here.
    m_automaticUpdates = m_engine->automaticallyDownloads();
    QTimer::singleShot(options.backgroundDelay, this, &Updater::backgroundCheck);
}

// Resetting the engine in the body destroys it before any member, so the driver it may still call
// is alive.
Updater::~Updater()
{
    // The engine may still call the driver while it goes.
    m_engine.reset();
}

UpdateInfo Updater::info() const
{
    return UpdateInfo::ofThisBuild(m_engine ? m_engine->feed() : std::nullopt);
}

void Updater::mirror()
{
    const bool canCheck = m_engine->canCheck();
    const std::optional<QDateTime> lastCheck = m_engine->lastCheck();
    const bool session = m_engine->sessionInProgress();
    // Emits only when one of the three values changed.
    if (canCheck == m_canCheck && lastCheck == m_lastCheck && session == m_sessionInProgress)
        return;
    m_canCheck = canCheck;
    m_lastCheck = lastCheck;
    m_sessionInProgress = session;
    Q_EMIT stateChanged();
}

void Updater::backgroundCheck()
{
    const bool start = m_engine && m_engine->canCheck() && !m_engine->sessionInProgress();
    if (start)
        m_engine->checkInBackground();
    // Reports whether a check was actually started.
    Q_EMIT backgroundCheckDone(start);
}

void Updater::setAutomaticUpdates(bool value)
{
    // The local value is updated and emitted even without an engine; the engine is written only
    // when its value differs.
    if (value != m_automaticUpdates) {
        m_automaticUpdates = value;
        Q_EMIT stateChanged();
    }
    if (m_engine && m_engine->automaticallyDownloads() != value)
        m_engine->setAutomaticallyDownloads(value);
}

void Updater::check()
{
    // A published version with its offer still pending is shown again instead of starting a new
    // check.
    if (m_availableVersion && m_driver->presentPending())
        return;
    if (m_engine)
        m_engine->checkForUpdates();
}

QCoro::Task<ServiceResult<>> Updater::installAtQuit()
{
    if (!m_engine)
        co_return ServiceResult<> {};
    const ServiceResult<> installed = co_await m_engine->installAtQuit();
    co_return installed;
}

void Updater::showAvailable()
{
    // Unlike check, this shows a pending offer even when no version is published.
    if (m_driver->presentPending())
        return;
    check();
}

void Updater::setAvailableVersion(std::optional<QString> version)
{
    if (version == m_availableVersion)
        return;
    m_availableVersion = std::move(version);
    Q_EMIT availabilityChanged();
}

void Updater::setAvailableReady(bool ready)
{
    if (ready == m_availableReady)
        return;
    m_availableReady = ready;
    Q_EMIT availabilityChanged();
}
