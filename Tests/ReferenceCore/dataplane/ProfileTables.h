// Routing tables for the data plane tests, built the way the running core builds them: the
// control side parses and checks the profile, the bridge turns it into the table.
#pragma once

#include "dataplane/ProfileBridge.h"

#include "Profile.h"

#include <QtGlobal>

#include <memory>
#include <string>
#include <vector>

namespace profiletables {

// nullptr with every problem in `errors`: the check's problems, or else the table's own.
inline std::shared_ptr<const palvex::dataplane::PolicyTable> load(const std::string &text,
                                                                  std::vector<palvex::dataplane::LineError> *errors = nullptr,
                                                                  const std::string &profilePath = {})
{
    std::vector<refcore::ProfileError> problems;
    const auto profile = refcore::parseProfile(text, problems);
    if (!problems.empty()) {
        if (errors) {
            errors->clear();
            for (const auto &problem : problems)
                errors->push_back({problem.line, problem.message});
        }
        return nullptr;
    }
    return palvex::dataplane::tableFromProfile(profile, profilePath, errors);
}

// For profiles a test relies on being valid: anything else stops the test binary.
inline std::shared_ptr<const palvex::dataplane::PolicyTable> tableFrom(const std::string &text)
{
    std::vector<palvex::dataplane::LineError> errors;
    auto table = load(text, &errors);
    if (!table)
        qFatal("profile: %s", errors.empty() ? "refused" : errors.front().text().c_str());
    return table;
}

} // namespace profiletables
