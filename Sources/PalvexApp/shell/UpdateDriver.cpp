/*
 * Turns the update engine's session callbacks into one UpdatePhase that listeners follow through
 * phaseChanged, and shows, raises or closes the window through an optional host. The engine's
 * pending replies wait in m_choice, m_cancel and m_acknowledge until a window action answers them.
 * std::exchange empties each field before the reply is called, so an answer goes out once even if
 * the engine calls back in. Found versions and readiness go to UpdateAvailability, and
 * sessionFinished clears what remains of a session.
 */
#include "shell/UpdateDriver.h"

#include "engine/FormatBytes.h"

#include <QStringDecoder>
#include <QTextDocumentFragment>

using namespace Qt::StringLiterals;

UpdateDriver::UpdateDriver(UpdateAvailability &availability, QObject *parent)
    : QObject(parent)
    , m_availability(availability)
{
}

QString UpdateDriver::plainText(const std::optional<QString> &html)
{
    if (!html || html->isEmpty())
        return {};
    // Example: "<p>Fixes</p>" becomes "Fixes".
    return QTextDocumentFragment::fromHtml(*html).toPlainText().trimmed();
}

QString UpdateDriver::byteCount(quint64 bytes)
{
    return formatBytes(double(bytes));
}

void UpdateDriver::setPhase(UpdatePhase phase)
{
    // Equality compares every field, so progress that repeats the same fraction emits nothing.
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

void UpdateDriver::present(UpdatePhase phase)
{
    setPhase(std::move(phase));
    // Without a host only the phase changes.
    if (!m_window)
        return;
    if (m_window->exists())
        m_window->raise();
    else
        m_window->present();
}

void UpdateDriver::closeWindow()
{
    if (m_window && m_window->exists())
        m_window->close();
}

void UpdateDriver::answerChoice(UpdateChoice choice)
{
    // A dismissed offer stays offered (menu item, banner) when the engine ends its session,
    // which it may do inside the reply.
    if (choice == UpdateChoice::dismiss && m_choice)
        m_offerDismissed = true;
    // Taken out before the call, so a reentrant call from the engine finds no pending choice and
    // cannot answer twice.
    const UpdateReply<UpdateChoice> reply = std::exchange(m_choice, {});
    if (reply)
        reply(choice);
}

void UpdateDriver::acknowledge()
{
    const UpdateSignal ack = std::exchange(m_acknowledge, {});
    if (ack)
        ack(true);
}

bool UpdateDriver::presentPending()
{
    // Only a found offer still waiting for its choice can be shown again; a pending
    // ready-to-install reply has phase ready and returns false.
    if (!m_choice || m_phase.kind != UpdatePhase::found)
        return false;
    present(m_phase);
    return true;
}

void UpdateDriver::later()
{
    answerChoice(UpdateChoice::dismiss);
    closeWindow();
}

void UpdateDriver::install()
{
    answerChoice(UpdateChoice::install);
}

void UpdateDriver::skip()
{
    answerChoice(UpdateChoice::skip);
    // A skipped version stops being published at once, not at the end of the session.
    m_availability.setAvailableVersion(std::nullopt);
    closeWindow();
}

void UpdateDriver::cancel()
{
    const UpdateCancel pending = std::exchange(m_cancel, {});
    if (pending)
        pending();
    closeWindow();
}

void UpdateDriver::done()
{
    acknowledge();
    closeWindow();
}

void UpdateDriver::windowClosedByUser()
{
    // Closing neither cancels a check nor a download: the window comes back with the next phase.
    answerChoice(UpdateChoice::dismiss);
    acknowledge();
}

void UpdateDriver::permissionRequested(UpdateReply<bool> reply)
{
    // Scheduled checks are always granted without asking the user.
    reply(true);
}

void UpdateDriver::userCheckStarted(UpdateCancel cancel)
{
    m_cancel = std::move(cancel);
    present(UpdatePhase::make(UpdatePhase::checking));
}

void UpdateDriver::updateFound(const UpdateFeedItem &item, UpdateSessionState state, UpdateReply<UpdateChoice> reply)
{
    // Downloaded or installing both count as ready.
    const bool ready = state.stage != UpdateStage::notDownloaded;
    const bool background = !state.userInitiated;
    m_choice = std::move(reply);
    UpdatePhase phase = UpdatePhase::make(UpdatePhase::found);
    phase.version = item.shortVersion;
    phase.notes = plainText(item.description);
    if (item.length != 0)
        phase.size = byteCount(item.length);
    m_availability.setAvailableVersion(item.shortVersion);
    m_availability.setAvailableReady(ready);
    // A background find that has no open window only updates the phase and the published version.
    // A user check, or a window that is already open, presents it.
    if (background && !(m_window && m_window->exists()))
        setPhase(std::move(phase));
    else
        present(std::move(phase));
}

void UpdateDriver::releaseNotesLoaded(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(data);
    // Notes replace the feed's description only during a found phase; invalid UTF-8, an empty
    // result or unchanged notes leave the phase as it is.
    if (decoder.hasError() || m_phase.kind != UpdatePhase::found)
        return;
    const QString notes = plainText(text);
    if (notes.isEmpty() || notes == m_phase.notes)
        return;
    UpdatePhase phase = m_phase;
    phase.notes = notes;
    setPhase(std::move(phase));
}

// A failure leaves the feed's description in place.
void UpdateDriver::releaseNotesFailed(const QString &)
{
}

void UpdateDriver::noUpdateFound(const QString &, UpdateSignal acknowledge)
{
    m_acknowledge = std::move(acknowledge);
    present(UpdatePhase::make(UpdatePhase::upToDate));
}

void UpdateDriver::updaterFailed(const QString &error, UpdateSignal acknowledge)
{
    m_acknowledge = std::move(acknowledge);
    UpdatePhase phase = UpdatePhase::make(UpdatePhase::failed);
    phase.failure = error;
    present(std::move(phase));
}

void UpdateDriver::downloadStarted(UpdateCancel cancel)
{
    m_cancel = std::move(cancel);
    // The counters restart for each download.
    m_expected = 0;
    m_received = 0;
    present(UpdatePhase::make(UpdatePhase::downloading));
}

void UpdateDriver::downloadLengthKnown(quint64 expected)
{
    m_expected = expected;
    UpdatePhase phase = UpdatePhase::make(UpdatePhase::downloading);
    // Without a known length the fraction stays none, meaning not known.
    if (expected != 0)
        phase.fraction = 0.0;
    setPhase(std::move(phase));
}

void UpdateDriver::downloadReceived(quint64 length)
{
    m_received += length;
    if (m_expected == 0)
        return;
    UpdatePhase phase = UpdatePhase::make(UpdatePhase::downloading);
    // Example: 3 MB received of an expected 4 MB gives 0.75; more bytes than announced are clamped
    // to 1.
    phase.fraction = std::min(double(m_received) / double(m_expected), 1.0);
    setPhase(std::move(phase));
}

void UpdateDriver::extractionStarted()
{
    m_cancel = {}; // an extraction cannot be cancelled
    UpdatePhase phase = UpdatePhase::make(UpdatePhase::extracting);
    phase.fraction = 0.0;
    setPhase(std::move(phase));
}

void UpdateDriver::extractionProgressed(double fraction)
{
    UpdatePhase phase = UpdatePhase::make(UpdatePhase::extracting);
    phase.fraction = fraction;
    setPhase(std::move(phase));
}

void UpdateDriver::readyToInstall(UpdateReply<UpdateChoice> reply)
{
    m_choice = std::move(reply);
    present(UpdatePhase::make(UpdatePhase::ready));
}

// Both arguments are unused; only the phase changes, and the window is not presented.
void UpdateDriver::installing(bool, std::function<void()>)
{
    setPhase(UpdatePhase::make(UpdatePhase::installing));
}

void UpdateDriver::installed(bool, UpdateSignal acknowledge)
{
    m_availability.setAvailableVersion(std::nullopt);
    m_acknowledge = std::move(acknowledge);
    present(UpdatePhase::make(UpdatePhase::installed));
}

void UpdateDriver::bringToFront()
{
    if (m_window && m_window->exists())
        m_window->raise();
}

void UpdateDriver::sessionFinished()
{
    // The published version is cleared only when no choice is pending, the offer was not dismissed
    // and a window is open. A background offer that was never shown stays published.
    if (!m_choice && !m_offerDismissed && m_window && m_window->exists())
        m_availability.setAvailableVersion(std::nullopt);
    m_offerDismissed = false;
    // Dropping a pending choice answers the engine with its default, dismiss; dropping a cancel
    // does nothing.
    m_choice = {};
    m_cancel = {};
    closeWindow();
}
