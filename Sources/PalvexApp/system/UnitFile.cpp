#include "system/UnitFile.h"

#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

std::optional<UnitFile> UnitFile::parse(QByteArrayView text)
{
    static const QRegularExpression placeholder(u"^@[A-Z0-9_]+@$"_s);
    static const QRegularExpression key(u"^[A-Za-z0-9_-]+$"_s);
    UnitFile unit;
    QString section;
    const QString whole = QString::fromUtf8(text);
    for (const QString &raw : whole.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']') || line.size() < 3)
                return std::nullopt;
            section = line.mid(1, line.size() - 2);
            unit.sections[section];
            continue;
        }
        if (placeholder.match(line).hasMatch())
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || section.isEmpty())
            return std::nullopt;
        const QString name = line.left(equals).trimmed();
        if (!key.match(name).hasMatch())
            return std::nullopt;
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
