#include "config/NodeRecord.h"

#include "config/ConfigGroup.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin).toString();
}

} // namespace

QStringList NodeRecord::splitOnce(QStringView line)
{
    QStringList pieces;
    const qsizetype equals = line.indexOf(u'=');
    const QStringView first = equals < 0 ? line : line.left(equals);
    if (!first.isEmpty())
        pieces.append(trimBlanks(first));
    if (equals >= 0 && equals + 1 < line.size())
        pieces.append(trimBlanks(line.mid(equals + 1)));
    return pieces;
}

NodeRecord NodeRecord::fromLine(QStringView line, const QString &id, const std::optional<QString> &section)
{
    NodeRecord record;
    const QStringList pieces = splitOnce(line);
    record.name = pieces.isEmpty() ? line.toString() : pieces.first();
    QString value = pieces.size() > 1 ? pieces.at(1) : QString();
    if (section == u"Subscription"_s)
        value.prepend(u"select, "_s);
    const QStringList parts = ConfigGroup::splitParts(value);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringList keyValue = splitOnce(parts.at(i));
        if (keyValue.size() == 2 && keyValue.first().toLower() == u"policy-path"_s)
            record.isSubscription = true;
    }
    record.section = section ? *section : (record.isSubscription ? u"Proxy Group"_s : u"Proxy"_s);
    record.reference = record.name;
    record.id = id;
    return record;
}
