/*
 * Holds the import sheet's state through the submit cycle: begin marks it busy and chooses prepare
 * or create by whether a preview is held, and prepared, failed or created end the step. Any real
 * change of name or source drops both the preview and the error, so a preview never outlives its
 * inputs.
 */
#include "ProfileImportState.h"

#include "ProfileTexts.h"

#include "config/ProfileStore.h"

#include <QFileInfo>
#include <QUrl>

// Two flags give the four phases: a held preview is ready, or creating while busy; without one it
// is entry, or checking while busy.
ProfileImportState::Phase ProfileImportState::phase() const
{
    if (m_prepared)
        return m_busy ? Phase::creating : Phase::ready;
    return m_busy ? Phase::checking : Phase::entry;
}

void ProfileImportState::setName(const QString &name)
{
    // Setting the same text keeps the preview; only an actual change discards it.
    if (name == m_name)
        return;
    m_name = name;
    m_prepared.reset();
    m_error.reset();
}

void ProfileImportState::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    m_prepared.reset();
    m_error.reset();
}

void ProfileImportState::pickFile(const QString &path)
{
    setSource(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    // completeBaseName drops only the last suffix, so "x.tar.conf" gives "x.tar"; a typed name is
    // kept.
    if (m_name.isEmpty())
        setName(QFileInfo(path).completeBaseName());
}

QString ProfileImportState::primaryTitle() const
{
    if (m_busy)
        return ProfileTexts::working;
    return m_prepared ? ProfileTexts::create : ProfileTexts::readAndCheck;
}

ProfileImportState::Step ProfileImportState::begin()
{
    if (m_busy)
        return Step::none;
    m_busy = true;
    m_error.reset();
    try {
        ProfileStore::validateName(m_name); // the rules of every profile name, before Core is asked
    } catch (...) {
        // With no message the error is an empty string; busy is cleared so the user can retry.
        m_error = ProfileStore::messageOf(std::current_exception()).value_or(QString());
        m_busy = false;
        return Step::refuse;
    }
    return m_prepared ? Step::create : Step::prepare;
}

void ProfileImportState::prepared(PreparedProfileImport preview)
{
    m_prepared = std::move(preview);
    m_busy = false;
}

void ProfileImportState::failed(QString message)
{
    m_error = std::move(message);
    m_busy = false;
}
