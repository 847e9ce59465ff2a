// A stand-in for systemctl on a machine without systemd as PID 1: `enable --now <name>.socket`
// starts the service of the same name the way systemd would, from the installed unit files only —
// its ExecStart= under systemd-socket-activate, with exactly its Environment= assignments (plus
// test-only locations the units do not name) — and `disable --now` ends it. Every call is
// appended to <state>/systemctl.log.
//
// fake_systemctl --units <dir> --socket <path> --state <dir> [--setenv NAME=VALUE]… -- <systemctl arguments>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <csignal>

#include <sys/stat.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// All diagnostics are written here; the exit code alone tells the caller whether a call worked.
QTextStream err(stderr);

// "%%" is the one specifier the helper's units may use; anything else is not expected here.
std::optional<QString> expandSpecifiers(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out += text[i];
            continue;
        }
        // A doubled %% becomes one %, so "100%%" gives "100%"; a lone or trailing % makes the
        // whole value unreadable.
        if (i + 1 < text.size() && text[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        return std::nullopt;
    }
    return out;
}

// Words as systemd splits a setting: blanks separate, quotes group, backslashes escape.
std::optional<QStringList> splitWords(const QString &text)
{
    QStringList words;
    qsizetype i = 0;
    while (true) {
        // Leading blanks are skipped, and reaching the end here returns the words so far, so an
        // empty or all-blank value gives an empty list.
        while (i < text.size() && text[i].isSpace())
            ++i;
        if (i >= text.size())
            return words;
        QString word;
        QChar quote;
        for (; i < text.size(); ++i) {
            const QChar c = text[i];
            // Blanks end a word only outside quotes, and the quotes themselves are dropped, so a"b
            // c"d is the single word "ab cd".
            if (quote.isNull() && c.isSpace())
                break;
            // A backslash escapes the next character even inside quotes: n and t become line feed
            // and tab, any other character stands for itself, and a backslash at the very end
            // fails the value.
            if (c == u'\\') {
                if (++i >= text.size())
                    return std::nullopt;
                const QChar e = text[i];
                word += e == u'n' ? u'\n' : e == u't' ? u'\t' : e;
            } else if (!quote.isNull() && c == quote) {
                quote = QChar();
            } else if (quote.isNull() && (c == u'"' || c == u'\'')) {
                quote = c;
            } else {
                word += c;
            }
        }
        // An unclosed quote fails the whole value instead of running to the end.
        if (!quote.isNull())
            return std::nullopt;
        words << word;
    }
}

// exec holds the ExecStart= words, environment gathers the Environment= assignments from every
// such line, and listen is the first word of ListenStream=.
struct Unit {
    QStringList exec;
    QStringList environment;
    QString listen;
};

// The [Service] or [Socket] settings the stand-in needs; nullopt on anything it cannot read.
std::optional<Unit> readUnit(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "cannot read " << path << Qt::endl;
        return std::nullopt;
    }
    Unit unit;
    QString section;
    // Sections are matched by their exact bracket line, so a key counts only under a literal
    // [Service] or [Socket] header.
    for (const QString &raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            section = line;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // A line with no =, or one that starts with =, stops the read. Every value, even one for
        // an unused key, must also pass specifier expansion and word splitting.
        if (equals <= 0) {
            err << "unreadable line in " << path << ": " << line << Qt::endl;
            return std::nullopt;
        }
        const QString key = line.left(equals).trimmed();
        const std::optional<QString> value = expandSpecifiers(line.mid(equals + 1).trimmed());
        const std::optional<QStringList> words = value ? splitWords(*value) : std::nullopt;
        if (!words) {
            err << "unreadable value in " << path << ": " << line << Qt::endl;
            return std::nullopt;
        }
        // A later ExecStart= replaces an earlier one, while Environment= lines add up.
        if (section == u"[Service]" && key == u"ExecStart")
            unit.exec = *words;
        else if (section == u"[Service]" && key == u"Environment")
            unit.environment << *words;
        else if (section == u"[Socket]" && key == u"ListenStream")
            unit.listen = words->value(0);
    }
    return unit;
}

bool processGone(qint64 pid)
{
    // A process counts as gone when its /proc entry can't be opened or its state is zombie. The
    // state letter comes after the last ')' and a space, because the command name in parentheses
    // may itself contain ')'.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// Filled from the command line; arguments holds everything after --, which are the systemctl
// arguments.
struct Options {
    QString units;
    QString socket;
    QString state;
    QStringList extraEnvironment;
    QStringList arguments;
};

QString pidFile(const Options &o)
{
    return o.state + u"/helper.pid"_s;
}

int stopService(const Options &o)
{
    QFile file(pidFile(o));
    // With no pid file there is nothing to stop, and that still counts as success.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 pid = file.readAll().trimmed().toLongLong();
    file.close();
    // SIGTERM first, then up to 15 s of polling every 20 ms before SIGKILL. A pid that doesn't
    // parse to a positive number skips both signals.
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    QDeadlineTimer deadline(15000);
    while (pid > 0 && !processGone(pid) && !deadline.hasExpired())
        QThread::msleep(20);
    if (pid > 0 && !processGone(pid)) {
        ::kill(pid_t(pid), SIGKILL);
        err << "the service did not stop" << Qt::endl;
    }
    // The pid file and socket path are removed in every case, so a later enable starts afresh.
    QFile::remove(pidFile(o));
    QFile::remove(o.socket);
    return 0;
}

int startSocket(const Options &o, const QString &socketUnit)
{
    // Only .socket units are handled; chopped(7) below drops that suffix, so x.socket gives
    // x.service.
    if (!socketUnit.endsWith(u".socket"_s)) {
        err << "only sockets are started here: " << socketUnit << Qt::endl;
        return 1;
    }
    const std::optional<Unit> socket = readUnit(o.units + u'/' + socketUnit);
    const QString serviceName = socketUnit.chopped(7) + u".service"_s;
    const std::optional<Unit> service = readUnit(o.units + u'/' + serviceName);
    if (!socket || !service)
        return 1;
    if (socket->listen.isEmpty() || service->exec.isEmpty()) {
        err << "no ListenStream= or no ExecStart=" << Qt::endl;
        return 1;
    }
    const QString activate = QStandardPaths::findExecutable(u"systemd-socket-activate"_s);
    if (activate.isEmpty()) {
        err << "systemd-socket-activate is missing" << Qt::endl;
        return 1;
    }
    // -l binds the path given by --socket; ListenStream= from the unit only has to be present.
    QStringList arguments { u"-l"_s, o.socket };
    QStringList names;
    // Each Environment= assignment is passed as -E NAME=VALUE, and its name is kept for the clash
    // check below.
    for (const QString &assignment : service->environment) {
        names << assignment.section(u'=', 0, 0);
        arguments << u"-E"_s << assignment;
    }
    for (const QString &assignment : o.extraEnvironment) {
        // The test adds locations, never replaces what the installed unit says.
        if (names.contains(assignment.section(u'=', 0, 0))) {
            err << "the unit already sets " << assignment.section(u'=', 0, 0) << Qt::endl;
            return 1;
        }
        arguments << u"-E"_s << assignment;
    }
    // The ExecStart= words follow the options as the command that systemd-socket-activate runs.
    arguments << service->exec;
    QDir().mkpath(QFileInfo(o.socket).path());
    // A stale socket file is removed so the wait below can only see the new one.
    QFile::remove(o.socket);
    QProcess process;
    process.setProgram(activate);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(o.state + u"/service.log"_s, QIODevice::Append);
    process.setStandardErrorFile(o.state + u"/service.log"_s, QIODevice::Append);
    process.setProcessEnvironment(QProcessEnvironment()); // systemd's services start from a clean slate
    qint64 pid = 0;
    // Started detached so the service outlives this process; its pid is what stopService later
    // signals.
    if (!process.startDetached(&pid)) {
        err << "cannot start " << activate << Qt::endl;
        return 1;
    }
    QFile file(pidFile(o));
    // If the pid file can't be written, a later disable could not find the process, so the call
    // returns 1.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QByteArray::number(pid)) <= 0)
        return 1;
    file.close();
    // systemctl returns once the socket listens.
    QDeadlineTimer deadline(20000);
    // Polls every 20 ms for up to 20 s; an activator that has exited or become a zombie ends the
    // wait early.
    while (!QFile::exists(o.socket)) {
        if (processGone(pid) || deadline.hasExpired()) {
            err << "the socket never appeared" << Qt::endl;
            return 1;
        }
        QThread::msleep(20);
    }
    // systemd-socket-activate knows no SocketMode=; the helper's socket unit says 0666.
    ::chmod(QFile::encodeName(o.socket).constData(), 0666);
    return 0;
}

} // namespace

// Options come as flag and value pairs until --; a flag with no value, or an unknown flag, exits
// with 2. Each call is logged before it is handled, including unsupported ones.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    QStringList args = app.arguments().mid(1);
    while (!args.isEmpty()) {
        const QString flag = args.takeFirst();
        if (flag == u"--") {
            o.arguments = args;
            break;
        }
        if (args.isEmpty())
            return 2;
        const QString value = args.takeFirst();
        if (flag == u"--units")
            o.units = value;
        else if (flag == u"--socket")
            o.socket = value;
        else if (flag == u"--state")
            o.state = value;
        else if (flag == u"--setenv")
            o.extraEnvironment << value;
        else
            return 2;
    }
    // The state directory is made first because the log, the pid file and the service log all live
    // there.
    QDir().mkpath(o.state);
    QFile log(o.state + u"/systemctl.log"_s);
    if (log.open(QIODevice::Append))
        log.write(o.arguments.join(u' ').toUtf8() + '\n');
    log.close();

    const QStringList a = o.arguments;
    // daemon-reload and plain enable succeed with no effect. disable --now stops the recorded
    // service whatever unit is named, enable --now with one unit starts a socket, and stop always
    // succeeds; anything else returns 1.
    if (a.value(0) == u"daemon-reload" && a.size() == 1)
        return 0;
    if (a.value(0) == u"disable" && a.value(1) == u"--now")
        return stopService(o);
    if (a.value(0) == u"enable" && a.value(1) == u"--now" && a.size() == 3)
        return startSocket(o, a[2]);
    if (a.value(0) == u"enable" && a.size() == 2)
        return 0;
    // Only enhanced-mode instances are stopped by name, and none runs here.
    if (a.value(0) == u"stop")
        return 0;
    err << "unsupported: " << a.join(u' ') << Qt::endl;
    return 1;
}
