// A control call that got no complete HTTP reply: no core listening, the call's deadline, a lost
// connection. Kept apart from APIError, which reports what the core answered.
#pragma once

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <optional>

struct TransportError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    // The network stack's own text ("Connection refused", "The request timed out.").
    QString message;

    bool operator==(const TransportError &) const = default;
};

// The text a failed control call shows: the message of an APIError, DecodingError or
// TransportError, "Cancelled" for a cancellation, what() of a standard exception;
// empty for no error.
QString errorMessage(const std::exception_ptr &error);

// Rethrows a failed control call for a caller that reports APIError only: the core's own APIError
// as it came, any other failure as an APIError with errorMessage()'s text.
[[noreturn]] void rethrowAsAPIError(const std::exception_ptr &error);

// A common failure of the network stack, put into words of the interface: what happened and what
// to do. The raw text stays the caller's detail.
struct TransportSentence {
    QString sentence; // Chinese; completes "<what failed>："
    QString hint;
};

// The sentence for a transport text as the network stack words it alone ("Connection refused",
// "Connection closed", "Socket operation timed out", "Network unreachable", "Host x not found"…),
// case and a final full stop aside; none for any other text (a core's own message keeps its rule).
std::optional<TransportSentence> transportSentence(QStringView raw);

// "<what failed>：<transport text>" on one line with the transport text as its sentence; any other
// text as it is.
QString transportInWords(const QString &failure);

// Whether a failed control call may have reached the core without its answer reaching us: a
// transport failure (its deadline, a lost connection) or a reply that was no HTTP. The core may
// have acted on it; what it did has to be read back.
bool isLostReply(const std::exception_ptr &error);
