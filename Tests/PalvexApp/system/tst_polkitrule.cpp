// The enhanced-mode polkit rule, run under duktape (the JavaScript engine polkitd itself uses) with
// a small stand-in of polkitd's rule API: a local, active user may start and stop exactly the
// tunnel instance the controller names for them; everything else keeps the default authentication.
#include "system/SystemdTunnelController.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The action the rule is meant to judge. Any other action id, such as manage-unit-files in the
// table, must stay unhandled.
const QString manageUnits = u"org.freedesktop.systemd1.manage-units"_s;

// What polkitd offers a rule: polkit.addRule and the results; subject and action of one request.
const char *const prelude = R"JS(
var polkit = {
    Result: { NO: "no", YES: "yes", AUTH_SELF: "auth_self", AUTH_SELF_KEEP: "auth_self_keep",
              AUTH_ADMIN: "auth_admin", AUTH_ADMIN_KEEP: "auth_admin_keep", NOT_HANDLED: null },
    rules: [],
    addRule: function (rule) { this.rules.push(rule); },
    addAdminRule: function (rule) {},
    log: function (message) {},
    spawn: function (argv) { throw "spawn is not available"; }
};
)JS";

// Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are not
// doubled again. For example, `a"b\` becomes `"a\"b\\"`.
QString jsString(const QString &text)
{
    QString out = text;
    out.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
    return u'"' + out + u'"';
}

// `PALVEX_POLKIT_RULES` is the build-supplied directory of the installed rule, and the file name
// is fixed.
QString ruleFile()
{
    return QStringLiteral(PALVEX_POLKIT_RULES) + u"/50-dev.palvex.Palvex.tunnel.rules"_s;
}

} // namespace

class PolkitRuleTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of duktape's `duk` executable, set in `initTestCase`. Every verdict runs through it.
    QString m_duk;

    // The rules' verdict: "yes" etc., or "null" when no rule handles the request.
    QString evaluate(const QString &actionId, const QString &unit, const QString &verb, const QString &user, bool local,
        bool active)
    {
        // When the verb is a null QString it is left out entirely, so `lookup("verb")` yields
        // undefined, which is the "own, no verb" row.
        QString details = u"{ unit: "_s + jsString(unit);
        if (!verb.isNull())
            details += u", verb: "_s + jsString(verb);
        details += u" }"_s;
        // Declares the request, then asks each registered rule in order until one returns a truthy
        // value. It prints the rule count and the result; a null result prints as "null".
        const QString request = u"var details = "_s + details + u";\n"
            "var action = { id: "_s + jsString(actionId) + u", lookup: function (key) { return details[key]; } };\n"
            "var subject = { user: "_s + jsString(user) + u", groups: [], seat: \"seat0\", session: \"1\", pid: 1,"
            " local: "_s + (local ? u"true"_s : u"false"_s) + u", active: "_s + (active ? u"true"_s : u"false"_s)
            + u", isInGroup: function (g) { return false; }, isInNetGroup: function (g) { return false; } };\n"
              "var result = null;\n"
              "for (var i = 0; i < polkit.rules.length && result === null; ++i) {\n"
              "    var r = polkit.rules[i](action, subject);\n"
              "    if (r) result = r;\n"
              "}\n"
              "print(\"rules \" + polkit.rules.length + \" result \" + result);\n"_s;
        // `request.js` is overwritten on every call, while the prelude written once in
        // `initTestCase` is reused.
        QFile requestFile(m_dir.filePath(u"request.js"_s));
        if (!requestFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return u"cannot write"_s;
        requestFile.write(request.toUtf8());
        requestFile.close();
        QProcess duk;
        duk.setProcessChannelMode(QProcess::MergedChannels);
        // `duk` loads the prelude, the rule file and the request in that order into one global
        // scope. The rule file's `polkit.addRule` therefore fills `polkit.rules` before the
        // request loop reads it.
        duk.start(m_duk, { m_dir.filePath(u"prelude.js"_s), ruleFile(), m_dir.filePath(u"request.js"_s) });
        // Merged channels put `duk`'s error output into the failure text. Both a 30 s time-out and
        // a non-zero exit end up here.
        if (!duk.waitForFinished(30000) || duk.exitCode() != 0)
            return u"failed: "_s + QString::fromUtf8(duk.readAll());
        const QString output = QString::fromUtf8(duk.readAll()).trimmed();
        // Requiring the prefix "rules 1 result " also checks that the rule file registers exactly
        // one rule. `mid(15)` drops those 15 characters and leaves only the verdict.
        if (!output.startsWith(u"rules 1 result "_s))
            return u"unexpected: "_s + output;
        return output.mid(15);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_duk = QStandardPaths::findExecutable(u"duk"_s);
        // `QSKIP` in `initTestCase` skips the whole class where `duk` is absent.
        if (m_duk.isEmpty())
            QSKIP("duktape's duk is not installed");
        QFile prelude(m_dir.filePath(u"prelude.js"_s));
        QVERIFY(prelude.open(QIODevice::WriteOnly));
        // The QFile closes, and so flushes, when it leaves scope at the end of `initTestCase`,
        // before any verdict runs.
        prelude.write(::prelude);
        QVERIFY(QFile::exists(ruleFile()));
    }

    void verdicts_data()
    {
        QTest::addColumn<QString>("actionId");
        // When `unitOf` is set, the unit column is ignored and the unit name comes from
        // `SystemdTunnelController::unitName`.
        QTest::addColumn<QString>("unitOf"); // the user whose instance is asked for; "" = the unit column
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("verdict");
        const QString self = u"alice"_s;
        // Only start and stop of the asker's own unit, from a local and active session, get "yes".
        // Every other row expects "null", meaning no rule handled the request.
        QTest::newRow("own start") << manageUnits << self << QString() << u"start"_s << self << true << true << u"yes"_s;
        QTest::newRow("own stop") << manageUnits << self << QString() << u"stop"_s << self << true << true << u"yes"_s;
        QTest::newRow("dotted name") << manageUnits << u"a.b-c_d"_s << QString() << u"start"_s << u"a.b-c_d"_s << true
                                     << true << u"yes"_s;
        QTest::newRow("own restart") << manageUnits << self << QString() << u"restart"_s << self << true << true << u"null"_s;
        QTest::newRow("own, no verb") << manageUnits << self << QString() << QString() << self << true << true << u"null"_s;
        QTest::newRow("another user's") << manageUnits << u"bob"_s << QString() << u"start"_s << self << true << true
                                        << u"null"_s;
        // Asking for alice2's unit as alice must fail, so the user name in the unit is matched
        // whole, not as a prefix.
        QTest::newRow("name a prefix of another") << manageUnits << u"alice2"_s << QString() << u"start"_s << self << true
                                                  << true << u"null"_s;
        QTest::newRow("the daemon's service") << manageUnits << QString() << u"dev.palvex.Palvex.helper.service"_s
                                              << u"start"_s << self << true << true << u"null"_s;
        QTest::newRow("the template itself") << manageUnits << QString() << u"dev.palvex.Palvex.tunnel@.service"_s
                                             << u"start"_s << self << true << true << u"null"_s;
        QTest::newRow("remote session") << manageUnits << self << QString() << u"start"_s << self << false << true
                                        << u"null"_s;
        QTest::newRow("inactive session") << manageUnits << self << QString() << u"start"_s << self << true << false
                                          << u"null"_s;
        QTest::newRow("unit files action") << u"org.freedesktop.systemd1.manage-unit-files"_s << self << QString()
                                           << u"start"_s << self << true << true << u"null"_s;
        // The unit is given literally, because the user name contains a blank.
        QTest::newRow("odd user name") << manageUnits << QString() << u"dev.palvex.Palvex.tunnel@x y.service"_s
                                       << u"start"_s << u"x y"_s << true << true << u"null"_s;
    }
    void verdicts()
    {
        QFETCH(QString, actionId);
        QFETCH(QString, unitOf);
        QFETCH(QString, unit);
        QFETCH(QString, verb);
        QFETCH(QString, user);
        QFETCH(bool, local);
        QFETCH(bool, active);
        QFETCH(QString, verdict);
        if (!unitOf.isEmpty()) {
            // The very name the controller asks systemd for.
            const std::optional<QString> name = SystemdTunnelController::unitName(unitOf);
            // Each `unitOf` in the table must be a name `unitName` accepts.
            QVERIFY(name);
            unit = *name;
        }
        QCOMPARE(evaluate(actionId, unit, verb, user, local, active), verdict);
    }
};

PALVEX_TEST_GUILESS_MAIN(PolkitRuleTest)
#include "tst_polkitrule.moc"
