// A small reader of systemd unit files: sections of "Key=Value" lines. A line that is only a
// template placeholder ("@NAME@") is accepted, so that the bundle's templates read too.
#pragma once

#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct UnitFile {
    // Section → key → values in order (a key may repeat, like Environment=).
    QMap<QString, QMap<QString, QStringList>> sections;

    QStringList values(const QString &section, const QString &key) const { return sections.value(section).value(key); }
    std::optional<QString> value(const QString &section, const QString &key) const
    {
        const QStringList all = values(section, key);
        return all.isEmpty() ? std::nullopt : std::optional(all.last());
    }

    // None when a line is neither blank, a comment, a section header, a key=value pair nor a
    // placeholder, or when a key comes before the first section.
    static std::optional<UnitFile> parse(QByteArrayView text);
    static std::optional<UnitFile> read(const QString &path);
};
