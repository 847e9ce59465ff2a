// The outcome of a call into a system service: a value, or why there is none as the finished
// sentence the user sees. Services answer with values rather than exceptions so that coroutines
// on the main thread never unwind across an await.
#pragma once

#include <QString>

#include <optional>
#include <utility>

// Why a call to the privileged daemon failed in a way the user can repair.
enum class HelperIssue {
    none,        // any other failure
    missing,     // not installed, or nothing answers on its socket
    notApproved, // installed but not enabled
    failing,     // answers, but wrongly (old version, not root)
    notRunning,  // installed, but no service manager starts it and nothing runs it: the message's
                 // second line is the command that starts it by hand
};

struct ServiceError {
    QString message;
    HelperIssue helperIssue = HelperIssue::none;

    bool operator==(const ServiceError &) const = default;
};

template <typename T = void>
class ServiceResult {
public:
    // An answer not given yet (awaitable results must be default-constructible): not ok.
    ServiceResult() = default;
    ServiceResult(T value) : m_value(std::move(value)) { }
    ServiceResult(ServiceError error) : m_error(std::move(error)) { }
    static ServiceResult failure(QString message) { return ServiceError { std::move(message) }; }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return *m_value; }
    const T &operator*() const { return *m_value; }
    const T *operator->() const { return &*m_value; }
    // Meaningful only when !ok().
    const ServiceError &error() const { return m_error; }

private:
    std::optional<T> m_value;
    ServiceError m_error;
};

template <>
class ServiceResult<void> {
public:
    ServiceResult() = default;
    ServiceResult(ServiceError error) : m_error(std::move(error)) { }
    static ServiceResult failure(QString message) { return ServiceError { std::move(message) }; }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const ServiceError &error() const { return *m_error; }

private:
    std::optional<ServiceError> m_error;
};
