// The run state of the core as Core publishes it.
#pragma once

#include <QMetaType>
#include <QString>

#include <utility>

class CoreState {
public:
    enum class Kind { failed, stopped, starting, running };

    static CoreState failed(QString message) { return CoreState(Kind::failed, std::move(message)); }
    static CoreState stopped() { return CoreState(Kind::stopped); }
    static CoreState starting() { return CoreState(Kind::starting); }
    static CoreState running() { return CoreState(Kind::running); }

    CoreState() = default; // stopped
    Kind kind() const { return m_kind; }
    bool isFailed() const { return m_kind == Kind::failed; }
    // The failure as the views show it; empty for the other cases.
    const QString &message() const { return m_message; }

    // Same case, and for failures the same message character for character.
    bool operator==(const CoreState &) const = default;

private:
    explicit CoreState(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) { }
    Kind m_kind = Kind::stopped;
    QString m_message;
};

Q_DECLARE_METATYPE(CoreState)
