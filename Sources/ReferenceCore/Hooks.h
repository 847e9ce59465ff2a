// Test hooks: read from PALVEX_TEST_* only when PALVEX_TEST_HOOKS=1, so a stray variable never
// changes a user's core.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace refcore {

struct Hooks {
    bool enabled = false;
    std::optional<int> startDelayMs;
    std::optional<int> startFailCode;
    std::vector<std::string> startFailTexts;
    std::optional<int> exitAfterMs;
    int exitAfterCode = 0;
    std::optional<std::string> exitAfterText;
    bool ignoreInt = false;
    bool ignoreTerm = false;
    std::map<std::string, std::string> status; // member -> value
    std::map<std::string, int> httpStatus; // endpoint key -> status
    std::map<std::string, int> delayMs; // endpoint key -> ms
    bool splitUtf8 = false;
    std::optional<std::string> outputFile;
    std::optional<std::string> finalOutput;
    std::optional<int> exitDelayMs; // a slow end of the process after the core has stopped
    std::optional<std::string> fixtureFile;
    std::optional<std::string> sseScriptFile;
    std::optional<std::string> probeFile;
    std::string groupTest; // "", "truncate", "plain"
    std::optional<std::string> ipInfoFile;
    std::optional<std::string> diagReplyPath;
    std::optional<std::string> profileRoot; // a switch's absolute path is taken inside this folder
    std::optional<std::string> subscriptionInfoFile;
    std::optional<std::string> testUrl;
    std::optional<int> apiAuthenticateMs; // time a control API connection has to authenticate
    std::optional<int> halfCloseIdleMs;   // silence that ends a half-closed tunnel
    std::optional<int> silentTunnelMs;    // silence both ways that ends a tunnel
    std::optional<int> wallClockStepMs;   // the data plane's wall clock leaps this far before each traffic tick
    std::optional<int> sockDiagFailSends;       // questions about peers that fail at their send
    std::optional<std::string> processNameGate; // programs are named only once this file exists
    std::optional<int> closeNameWaitMs;         // a closed connection's conn_close waits this long for its name
    std::optional<int> processNameDelayMs;      // a lookup of names starts this long after its first question
    std::optional<int> refusalNameWaitMs;       // a refusal waits at most this long for its client's name
    std::optional<int> eventStallMs;            // how long an event stream may take nothing before it is dropped
    std::optional<int> longReplyWindowMs;       // a long reply's reader takes its least share within this

    static Hooks fromEnvironment();
    int delayFor(const std::string &key) const;
};

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::string &path);

} // namespace refcore
