// The crash handler: a fatal signal leaves one report (signal, version, pid, stack) in the crash
// directory, private to the user, and the process still dies of that signal.
#include "Platform/CrashReports.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestCrashReports : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fatalSignalLeavesAReport_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("segmentation fault") << SIGSEGV << QByteArray("SIGSEGV");
        QTest::newRow("abort") << SIGABRT << QByteArray("SIGABRT");
    }
    // The handler is installed and the signal raised in a forked child, so the test process
    // survives. Exit code 3 marks a failed install and 4 a signal that did not kill the child;
    // either one fails the WIFSIGNALED check.
    void fatalSignalLeavesAReport()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, name);
        TestSupport::TempHome home;
        // directoryIn appends the application's crashes folder to the given state directory.
        const QString directory = CrashReports::directoryIn(home.path() + u"/state"_s);
        QCOMPARE(directory, home.path() + u"/state/Palvex/crashes"_s);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (!CrashReports::install(directory, "1.4.2"))
                ::_exit(3);
            ::raise(signal);
            ::_exit(4);
        }
        int status = 0;
        // waitpid reaps the child. WTERMSIG must equal the raised signal, so the child died of
        // that signal rather than exiting.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(status)));
        QCOMPARE(WTERMSIG(status), signal);

        // There is exactly one file, and its name ends in the child's pid before ".txt", so it is
        // this child's report.
        const QStringList reports = QDir(directory).entryList(QDir::Files);
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports.first().startsWith(u"Palvex-crash-"_s));
        QVERIFY(reports.first().endsWith(u"-%1.txt"_s.arg(child)));
        const QByteArray text = TestSupport::readFile(directory + u'/' + reports.first());
        // The report opens with the version passed to install, then the signal number with its
        // name.
        const QByteArray head = QByteArray("Palvex 1.4.2\nsignal: ") + QByteArray::number(signal) + " (" + name + ")\n";
        QVERIFY2(text.startsWith(head), text.constData());
        const QByteArray pid = QByteArray("pid: ") + QByteArray::number(child) + "\n";
        QVERIFY(text.contains(pid));
        // The newline count above six is a loose check that the stack section is not empty.
        QVERIFY2(text.contains("\nstack:\n") && text.count('\n') > 6, text.constData());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(directory + u'/' + reports.first()).constData(), &st), 0);
        // The report is readable and writable by its owner only, and its directory is 0700.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(directory).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCrashReports)
#include "tst_crashreports.moc"
