// The daemon's process-wide settings, read once from its environment at start.
#pragma once

#include "DescriptorLimit.h"
#include "UserWait.h"

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <optional>

#include <sys/types.h>

struct HelperSettings {
    QString selfDir; // directory of the daemon's executable, links resolved
    QProcessEnvironment env;
    QString coreBinary; // PALVEX_HELPER_CORE, else <bundle>/Resources/palvex
    QString allowedClient; // PALVEX_HELPER_CLIENT, else <selfDir>/Palvex
    QString coreLog; // PALVEX_HELPER_LOG, else the default log path
    QString coreStageDirectory; // PALVEX_HELPER_STAGE_DIR, else the default staging root
    QString proxyStateDirectory; // PALVEX_HELPER_PROXY_STATE_DIR, else the default backup directory
    QString socketPath;
    bool userDomain = false;
    // Durations of the daemon are divided by this under PALVEX_TEST_HOOKS=1 (tests run them short).
    int timeDivisor = 1;
    // Under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_RETRY_MS replaces every pause between restore
    // attempts (a test that shows what else brings a retry makes it long).
    std::optional<int> restoreRetryMs;
    // Under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_CONNECTION_MS replaces the connections' time-outs
    // (kept apart from the divisor: a loaded machine must not cut the other tests' clients off).
    std::optional<int> connectionTimeoutMs;
    // Under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_POLKIT_BUS: the bus address where polkit's
    // authority is asked (a test's private bus); empty: the system bus.
    QString polkitBus;
    // How long one question to polkit (or logind) may take before the request it gates is refused;
    // under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_POLKIT_MS replaces it.
    static constexpr std::chrono::milliseconds kPolkitAnswerLimit { 10000 };
    std::chrono::milliseconds polkitDeadline = kPolkitAnswerLimit;
    // How long a start's account and process checks (they ask the name service) may take before
    // the start is refused, on the user's worker as before it has one; under PALVEX_TEST_HOOKS=1,
    // PALVEX_HELPER_TEST_START_CHECK_MS replaces it.
    static constexpr std::chrono::milliseconds kStartCheckLimit { 5000 };
    std::chrono::milliseconds startCheckDeadline = kStartCheckLimit;
    // Under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_HOLD_START_CHECK="<uid>:<file>": those checks
    // of that uid wait for the file to appear, as a name service that does not answer would hold them.
    std::optional<uid_t> startCheckHoldUid;
    QString startCheckHold;
    // Under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_HOLD_AUTHORIZATION: a file whose appearance a
    // polkit question waits for, so that a test may act between a request's accept and its check.
    QString authorizationHold;
    // The capture device of an enhanced-mode core (the core's own name); under PALVEX_TEST_HOOKS=1,
    // PALVEX_HELPER_TEST_CAPTURE_DEVICE names another, so that a test's device is its own.
    QByteArray captureDevice = QByteArrayLiteral("palvex0");
    // How long a child that became a user (the profile's reader, the core's launch) may take;
    // under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_USER_WAIT_MS replaces it.
    std::chrono::milliseconds userChildLimit = UserWait::kUserChildLimit;
    // Under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_STOP_CHILD names the child ("reader:<uid>",
    // "launch:<uid>" or "tool:<uid>", a desktop's settings tool) that stops itself once it is that
    // user, as its user could stop it.
    QString stopChild;
    // Under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_LOG_WINDOW_MS replaces the minute in which a
    // user's lines after the first are only counted (helperLogForUid).
    std::optional<std::chrono::milliseconds> logWindow;
    // Under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_IDENTIFY_MS replaces how long a peer's
    // identification may take before its connection is refused (the listener's own deadline).
    std::optional<std::chrono::milliseconds> identifyDeadline;
    // How long an idle worker stays for its user's next request; under PALVEX_TEST_HOOKS=1,
    // PALVEX_HELPER_TEST_IDLE_GRACE_MS replaces it (a test keeps a user's worker between requests).
    static constexpr std::chrono::milliseconds kWorkerIdleGrace { 5000 };
    std::chrono::milliseconds workerIdleGrace = kWorkerIdleGrace;
    // The workers all non-root persons share (sized from the descriptor limit at start).
    int sharedWorkers = DescriptorLimit::kMaxSharedWorkers;

    static HelperSettings fromEnvironment(const QString &argv0, const QProcessEnvironment &env);
};
