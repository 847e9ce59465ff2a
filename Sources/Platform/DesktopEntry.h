// The parts of an XDG desktop entry (a ".desktop" file) that name an application and its program:
// its name in each language, its icon and the program it runs.
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

struct DesktopEntry {
    QString type;
    QString name;
    // Name[<locale>] by locale as written ("en_US", "zh_CN", "sr@latin"), an encoding part dropped.
    QHash<QString, QString> localizedNames;
    QString icon;
    QString exec;
    QString tryExec;
    bool hidden = false;
    bool noDisplay = false;

    // Reads the "[Desktop Entry]" group; other groups, comments and malformed lines are skipped.
    // Absent when the group is missing.
    static std::optional<DesktopEntry> parse(QByteArrayView text);

    // A string value: \s \n \t \r and \\ turned into what they stand for.
    static QString unescape(QStringView value);
    // A list value: items separated by ';' (a "\;" stays in its item), the last ';' optional.
    static QStringList splitList(QStringView value);
    // The arguments of an Exec value: quoting resolved, field codes (%f, %U, …) removed, "%%" a
    // percent sign. Empty for a value that cannot be read (an unclosed quote).
    static QStringList execArguments(QStringView exec);

    // The file name of the program: TryExec's, else the first Exec argument's, skipping a leading
    // "env VAR=value …". Empty when there is none.
    QString executableName() const;
    // The full program path when the entry names one, else empty.
    QString executablePath() const;
};
