// The IPv6 switch on a Core that runs no core: the key written over the text it was made from, a
// second switch meanwhile refused, the gates, and an unreadable profile left alone.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include "config/ConfigText.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

const QByteArray base = "[General]\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n";

} // namespace

class IPv6SettingTest : public QObject, CoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::inherited, base);
    }

    void cleanup() { tearDown(); }

    void switchOnAndOff()
    {
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(core->config().setIPv6(true)), std::nullopt);
        QCOMPARE(ConfigText::lines(u"General", QString::fromUtf8(TestSupport::readFile(profile))),
            (QStringList { u"loglevel = info"_s, u"ipv6 = true"_s }));
        QCOMPARE(QCoro::waitFor(core->config().setIPv6(false)), std::nullopt);
        QVERIFY(TestSupport::readFile(profile).contains("ipv6 = false"));
        QVERIFY(!core->config().settingIPv6());
        QVERIFY(fakes->tools->calls.isEmpty()); // no check before this write
    }

    void refusals()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setReloading(true);
        QCOMPARE(QCoro::waitFor(core->config().setIPv6(true)), std::optional(u"正在应用配置，请稍后再修改 IPv6"_s));
        inject.setReloading(false);
        inject.setSettingIPv6(true);
        QCOMPARE(QCoro::waitFor(core->config().setIPv6(true)), std::optional(u"正在更新 IPv6 设置"_s));
        QCOMPARE(TestSupport::readFile(profile), base);
    }

    // An unreadable profile is not replaced by a text holding the one key.
    void unreadableProfile()
    {
        TestSupport::writeFile(profile, "\xff\xfe[General]\n");
        const auto core = makeCore();
        const std::optional<QString> result = QCoro::waitFor(core->config().setIPv6(true));
        QVERIFY(result && result->startsWith(u"IPv6 设置没有保存\n"_s));
        QCOMPARE(TestSupport::readFile(profile), QByteArray("\xff\xfe[General]\n"));
        QVERIFY(!core->config().settingIPv6());
    }
};

PALVEX_TEST_GUILESS_MAIN(IPv6SettingTest)
#include "tst_ipv6setting.moc"
