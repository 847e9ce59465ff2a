/*
 * Builds and tears down the engine test environment: a temporary home, environment overrides that
 * pick the core program, fakes and in-memory defaults made under that home, and on request a Core
 * built from them. setUp must run before writeProfile or makeCore, which both use the members it
 * creates, and tearDown undoes it.
 */
#include "CoreFixture.h"

#include "engine/Core.h"
#include "engine/SettingsKeys.h"

void CoreFixture::setUp(CoreProgram program, const QByteArray &profileText)
{
    home = std::make_unique<TestSupport::TempHome>();
    const auto set = [this](const char *name, const QByteArray &value) {
        m_env.push_back(std::make_unique<TestSupport::ScopedEnv>(name, value));
    };
    // The overrides are kept in m_env so tearDown can restore them; referenceWithHooks sets the
    // hooks variable and then falls through to set PALVEX_CORE as reference does.
    switch (program) {
    case CoreProgram::inherited:
        break;
    case CoreProgram::placeholder:
        set("PALVEX_CORE", "/opt/palvex-test/palvex");
        break;
    case CoreProgram::referenceWithHooks:
        set("PALVEX_TEST_HOOKS", "1");
        [[fallthrough]];
    case CoreProgram::reference:
        set("PALVEX_CORE", TestSupport::referenceCorePath().toUtf8());
        break;
    }
    // Made after the home, so its paths are the home's.
    fakes = std::make_unique<CoreFakes>();
    defaults = Defaults::inMemory();
    profile = home->dataHome() + QStringLiteral("/Palvex/profiles/Test.conf");
    // A default-constructed QByteArray is null and writes nothing, while an empty but non-null
    // array still writes an empty profile file.
    if (!profileText.isNull())
        writeProfile(profileText);
}

void CoreFixture::tearDown()
{
    defaults.reset();
    fakes.reset();
    // Restored in the reverse order of setting.
    while (!m_env.empty())
        m_env.pop_back();
    home.reset();
    profile.clear();
}

void CoreFixture::writeProfile(const QByteArray &text) const
{
    TestSupport::writeFile(profile, text);
}

std::unique_ptr<Core> CoreFixture::makeCore() const
{
    // The profile path is stored at each call, so every Core made here reads the profile named by
    // this fixture.
    defaults->setString(SettingsKeys::configPath.name, profile);
    return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, fakes->services());
}
