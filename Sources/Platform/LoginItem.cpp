/*
 * Writes, reads and removes the application's XDG autostart file. registerItem builds the text
 * with entryText, which passes the program through execArgument so it can stand as the Exec value,
 * and replaces the file through QSaveFile. status reads the file back through DesktopEntry::parse,
 * and unregisterItem deletes it.
 */
#include "LoginItem.h"

#include "DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

// A program path as one Exec argument: quoted when it holds a reserved character, with the
// characters special inside quotes escaped; then a string value's own backslash escape.
QString execArgument(const QString &program)
{
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`="_s;
    bool quote = false;
    for (const QChar c : program)
        if (reserved.contains(c))
            quote = true;
    // Example: "/opt/My App/run" holds a space, so it becomes "\"/opt/My App/run\"", quotes
    // included.
    QString argument = program;
    if (quote) {
        QString escaped;
        for (const QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                escaped += u'\\';
            escaped += c;
        }
        argument = u'"' + escaped + u'"';
    }
    // A literal percent sign is doubled so that the launcher does not read it as a field code such
    // as %f.
    argument.replace(u"%"_s, u"%%"_s);
    // This runs after quoting, so a backslash that was already escaped inside quotes is doubled
    // again: a\b becomes "a\\b" inside the quotes and then "a\\\\b" in the file.
    argument.replace(u"\\"_s, u"\\\\"_s);
    return argument;
}

} // namespace

AutostartLoginItem::AutostartLoginItem(QString directory, QString program)
    : m_directory(std::move(directory))
    , m_program(std::move(program))
{
}

QString AutostartLoginItem::filePath() const
{
    return m_directory + u"/Palvex.desktop"_s;
}

QByteArray AutostartLoginItem::entryText(const QString &program)
{
    QString text = u"[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=Palvex\n"
                   "Exec="_s
        + execArgument(program)
        + u"\n"
          "Icon=dev.palvex.Palvex\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n"_s;
    return text.toUtf8();
}

LoginItemService::Status AutostartLoginItem::status() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return Status::notRegistered;
    const std::optional<DesktopEntry> entry = DesktopEntry::parse(file.readAll());
    // A missing file, an unreadable file and a file DesktopEntry::parse rejects all read as
    // notRegistered.
    return entry && !entry->hidden ? Status::enabled : Status::notRegistered;
}

std::optional<QString> AutostartLoginItem::registerItem()
{
    // A folder that cannot be made shows as the file's own open error below.
    QDir().mkpath(m_directory);
    QSaveFile file(filePath());
    // QSaveFile writes to a temporary file and commit() renames it over the entry, so a failed
    // write leaves any earlier entry as it was.
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(entryText(m_program));
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> AutostartLoginItem::unregisterItem()
{
    QFile file(filePath());
    if (!file.exists())
        return std::nullopt;
    if (!file.remove())
        return file.errorString();
    return std::nullopt;
}
