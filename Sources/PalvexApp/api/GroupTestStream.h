// Streamed latency tests of a policy group: newline-delimited JSON, one event per line, from the
// control API (APIClient::testGroupStream) or from the core executable (GroupProbeStream).
#pragma once

#include "Platform/CancelToken.h"
#include "api/PolicyGroup.h"
#include "api/TestResults.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

struct GroupTestEvent {
    // One option has been measured.
    struct Result {
        GroupOption option;
        std::optional<QString> testURL; // the address the core probed, when it says so

        bool operator==(const Result &) const = default;
    };

    // Result, or the final GroupTestResult of the whole test.
    std::variant<Result, GroupTestResult> value;

    bool isComplete() const { return std::holds_alternative<GroupTestResult>(value); }
    const GroupTestResult *complete() const { return std::get_if<GroupTestResult>(&value); }
    const Result *result() const { return std::get_if<Result>(&value); }

    // One line's JSON object, chosen by its "kind"; throws DecodingError.
    static GroupTestEvent decode(QByteArrayView line);
    static inline const QString unknownKindMessage = QStringLiteral("Unknown group-test event");

    bool operator==(const GroupTestEvent &) const = default;
};

using GroupTestReceiver = std::function<QCoro::Task<>(GroupTestEvent)>;

// Hands the event to `receive`; the final result when the event is one, for the caller to stop.
QCoro::Task<std::optional<GroupTestResult>> deliverGroupTestEvent(const GroupTestReceiver &receive, GroupTestEvent event);

class GroupTestStreamParser {
public:
    static constexpr qsizetype maxLineBytes = 0x400000;
    static inline const QString tooLargeMessage = QStringLiteral("测速结果过大");

    // Takes one byte; returns the event of the line an LF completes. Empty lines are skipped.
    std::optional<GroupTestEvent> append(char byte);
    // The event of a last line that no LF ended.
    std::optional<GroupTestEvent> finish();

private:
    QByteArray m_line;
};

namespace GroupTestMessages {
inline const QString incomplete = QStringLiteral("测速未完整结束，请重试");
// "测速请求失败 (HTTP <status>)"
QString requestFailed(int status);
} // namespace GroupTestMessages

namespace GroupProbeStream {

// A process that ignores SIGTERM at the end of a run gets SIGKILL this much later.
inline constexpr std::chrono::milliseconds killGrace { 1000 };

// Runs `<binary> probe-group <config> <group> --stream` and passes every event to `receive`;
// returns the final result. The run is bounded by `timeout` (the API's group-test formula) and
// the process is terminated on time-out, cancellation, a failure, or once the result is in.
QCoro::Task<GroupTestResult> run(QString binary, QString config, QString group, GroupTestReceiver receive,
    std::chrono::milliseconds timeout, CancelToken cancel = {});

} // namespace GroupProbeStream
