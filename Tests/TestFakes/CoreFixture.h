// The set-up most engine tests share: a temporary home, Core's fakes with that home's paths,
// in-memory defaults and a profile at <data home>/Palvex/profiles/Test.conf. A test class derives
// from it after QObject, calls setUp() from init() and tearDown() from cleanup() (after dropping
// what it built on them), and uses the members as its own.
#pragma once

#include "CoreFakes.h"
#include "TestSupport.h"

#include "Platform/Defaults.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class Core;

class CoreFixture {
public:
    // The core program Core finds: whatever the environment says, a path that is never run, or
    // the reference core of the build tree (with its test hooks, or without them).
    enum class CoreProgram { inherited, placeholder, reference, referenceWithHooks };

protected:
    // A fresh home, fakes and defaults; the profile is written when `profileText` is given.
    void setUp(CoreProgram program = CoreProgram::inherited, const QByteArray &profileText = {});
    void tearDown();

    void writeProfile(const QByteArray &text) const;
    // A Core on the fakes whose defaults name the profile.
    std::unique_ptr<Core> makeCore() const;

    std::unique_ptr<TestSupport::TempHome> home;
    std::unique_ptr<CoreFakes> fakes;
    std::unique_ptr<Defaults> defaults;
    QString profile;

private:
    std::vector<std::unique_ptr<TestSupport::ScopedEnv>> m_env;
};
