// One entry line of a profile as the node lists show it. The engine reads only the name (a chain's
// allowed members are the names of the [Proxy] lines); the display fields come with the node pages.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

struct NodeRecord {
    QString id;
    QString name;      // the text left of the first "=", trimmed
    QString section;   // the caller's section, else "Proxy Group" for a subscription and "Proxy"
    QString reference; // the key latency measurements are stored under: the name
    bool isSubscription = false; // the line carries a policy-path parameter

    static NodeRecord fromLine(QStringView line, const QString &id, const std::optional<QString> &section);

    // The line split once at its first "=", empty pieces dropped, each trimmed of spaces, tabs and
    // the other space separators (never line breaks): "=abc" gives the single piece "abc".
    static QStringList splitOnce(QStringView line);
};
