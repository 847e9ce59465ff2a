/*
 * Parses a unit file into sections of keys, each key holding its values in file order. Lines are
 * trimmed, and blank lines and lines opening with # or ; are skipped, as are whole-line build
 * placeholders. Any other malformed line rejects the whole file. read yields nullopt when the file
 * cannot be opened.
 */
#include "system/UnitFile.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Checked by hand rather than with regular expressions: the helper's units are read at every
// start, and a first match compiles its pattern to machine code.
bool allOf(QStringView text, bool (*allowed)(char16_t))
{
    // Empty text never passes, so an empty key or "@@" fails.
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [allowed](QChar c) { return allowed(c.unicode()); });
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// A line the build leaves for a template: @NAME@.
bool isPlaceholder(QStringView line)
{
    // "@PREFIX_2@" passes; "@@" is too short, and "@x@" fails on the lowercase letter.
    return line.size() > 2 && line.startsWith(u'@') && line.endsWith(u'@')
        && allOf(line.sliced(1, line.size() - 2),
            [](char16_t c) { return (c >= u'A' && c <= u'Z') || isDigit(c) || c == u'_'; });
}

bool isKey(QStringView name)
{
    return allOf(name, [](char16_t c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || isDigit(c) || c == u'_' || c == u'-';
    });
}

} // namespace

std::optional<UnitFile> UnitFile::parse(QByteArrayView text)
{
    UnitFile unit;
    QString section;
    const QString whole = QString::fromUtf8(text);
    for (const QString &raw : whole.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            // "[]" fails the size check, so a section name must be non-empty.
            if (!line.endsWith(u']') || line.size() < 3)
                return std::nullopt;
            section = line.mid(1, line.size() - 2);
            // Creates the section even if no keys follow it.
            unit.sections[section];
            continue;
        }
        if (isPlaceholder(line))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // A key line needs a non-empty name before '=' and a section above it; "=x", or a key
        // before any section, rejects the file.
        if (equals <= 0 || section.isEmpty())
            return std::nullopt;
        const QString name = line.left(equals).trimmed();
        if (!isKey(name))
            return std::nullopt;
        // A repeated key appends: two "ExecStart=" lines give two values, and an empty value is
        // kept.
        unit.sections[section][name].append(line.mid(equals + 1).trimmed());
    }
    return unit;
}

std::optional<UnitFile> UnitFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}
