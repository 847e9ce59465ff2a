// What this process sets for itself alone stays out of its children: tools, and the desktop
// opener of addresses and files; what the user set is passed on as it came.
#include "Platform/ChildEnvironment.h"
#include "Platform/DesktopOpen.h"
#include "Platform/ToolRunner.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

class ChildEnvironmentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ownSettingsStayOutOfTools()
    {
        // The user's value is set first: setForThisProcess leaves an existing variable alone, and
        // only sets a variable that was absent.
        TestSupport::ScopedEnv chosen("PALVEX_CHILD_CHOSEN", "user");
        ChildEnvironment::setForThisProcess("PALVEX_CHILD_OWN", "1");
        ChildEnvironment::setForThisProcess("PALVEX_CHILD_CHOSEN", "1");
        QCOMPARE(qgetenv("PALVEX_CHILD_OWN"), "1");
        QCOMPARE(qgetenv("PALVEX_CHILD_CHOSEN"), "user");

        // forChildren keeps PATH and the user's value but drops what setForThisProcess added.
        const QProcessEnvironment children = ChildEnvironment::forChildren();
        QVERIFY(!children.contains(u"PALVEX_CHILD_OWN"_s));
        QCOMPARE(children.value(u"PALVEX_CHILD_CHOSEN"_s), u"user"_s);
        QVERIFY(children.contains(u"PATH"_s));

        // A real child, with and without variables of the call's own.
        ProcessToolRunner runner;
        // "${VAR-unset}" prints "unset" only when the variable is absent from the child. The last
        // expansion prints nothing without a call variable, which leaves the trailing space in
        // "unset user \n".
        const QString script = u"echo \"${PALVEX_CHILD_OWN-unset} $PALVEX_CHILD_CHOSEN ${PALVEX_CHILD_CALL-}\""_s;
        QCOMPARE(QCoro::waitFor(runner.run(u"/bin/sh"_s, { u"-c"_s, script }, {}, {})).output, u"unset user \n"_s);
        // Variables passed to run are added on top of the child environment.
        QCOMPARE(QCoro::waitFor(runner.run(u"/bin/sh"_s, { u"-c"_s, script }, { { u"PALVEX_CHILD_CALL"_s, u"call"_s } }, {}))
                     .output,
            u"unset user call\n"_s);
    }

    void desktopOpenerGetsOneArgumentAndTheChildEnvironment_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("argument");
        // An address reaches the opener percent-encoded: the space becomes %20, and ü becomes its
        // UTF-8 bytes.
        QTest::newRow("address") << QUrl(u"https://example.com/a b?q=ü"_s) << u"https://example.com/a%20b?q=%C3%BC"_s;
        // A local file goes as a plain path, with its space, quote and semicolon intact.
        QTest::newRow("folder with a space and a quote") << QUrl::fromLocalFile(u"/tmp/a b/it's; ls"_s)
                                                         << u"/tmp/a b/it's; ls"_s;
    }
    void desktopOpenerGetsOneArgumentAndTheChildEnvironment()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, argument);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A stand-in opener on PATH writes its arguments, one a line, and the variable.
        const QString report = dir.filePath(u"report"_s);
        QFile opener(dir.filePath(u"xdg-open"_s));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // The script writes a temporary file and then renames it, so QTRY_VERIFY never sees a
        // half-written report.
        opener.write(QByteArray("#!/bin/sh\n{ printf '%s\\n' \"$#\" \"$@\"; echo \"${PALVEX_CHILD_OPENER-unset}\"; } >\"$0.tmp\"\n"
                     "mv \"$0.tmp\" \"" + report.toUtf8() + "\"\n"));
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Putting the temporary folder first on PATH makes this script the xdg-open that is found.
        TestSupport::ScopedEnv path("PATH", (dir.path() + u":"_s + qEnvironmentVariable("PATH")).toUtf8());
        ChildEnvironment::setForThisProcess("PALVEX_CHILD_OPENER", "1");

        QVERIFY(DesktopOpen::open(url));
        QTRY_VERIFY(QFile::exists(report));
        QFile written(report);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The expected report is the argument count 1, the single argument, and then "unset",
        // because the opener gets the child environment.
        QCOMPARE(QString::fromUtf8(written.readAll()), u"1\n"_s + argument + u"\nunset\n"_s);
    }

    void invalidAddressStartsNothing()
    {
        // An empty QUrl is refused before anything is started.
        QVERIFY(!DesktopOpen::open(QUrl()));
    }
};

PALVEX_TEST_GUILESS_MAIN(ChildEnvironmentTest)
#include "tst_childenvironment.moc"
