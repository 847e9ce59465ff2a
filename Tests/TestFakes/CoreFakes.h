// Every service Core uses, as scripted fakes, ready to hand to a Core under test.
#pragma once

#include "PlatformFakes.h"
#include "SystemFakes.h"

#include "Platform/AppPaths.h"
#include "Platform/FileOps.h"
#include "engine/CoreServices.h"
#include "system/HelperPrompt.h"

#include <memory>

struct CoreFakes {
    std::shared_ptr<FakeHelperClient> helper = std::make_shared<FakeHelperClient>();
    std::shared_ptr<HelperPrompt> helperPrompt = std::make_shared<HelperPrompt>();
    std::shared_ptr<FakeTunnelController> tunnel = std::make_shared<FakeTunnelController>();
    std::shared_ptr<FakePrivilegedRunner> privileged = std::make_shared<FakePrivilegedRunner>();
    std::shared_ptr<FakeToolRunner> tools = std::make_shared<FakeToolRunner>();
    std::shared_ptr<FakeProcessProbe> processes = std::make_shared<FakeProcessProbe>();
    std::shared_ptr<FakePortOwners> portOwners = std::make_shared<FakePortOwners>();
    std::shared_ptr<FakeProxyStateReader> proxyReader = std::make_shared<FakeProxyStateReader>();
    // None: the live takeover services over the fakes above.
    TakeoverSystemRef takeoverSystem;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FileOps> files = std::make_shared<PosixFileOps>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    // Waits a hundred times shorter than in the application.
    CoreDurations durations = CoreDurations {}.scaledDown(100);
    // The paths of the current environment: a test sets up a TempHome first.
    AppPaths paths = AppPaths::fromEnvironment();
    // No bundle: the core is found through PALVEX_CORE or the build tree.
    QString resourcesDirectory = QStringLiteral("/nonexistent/Resources");

    CoreServices services() const;
};
