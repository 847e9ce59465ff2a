// What the daemon's install and its uninstall share: the bundle's templates, and the check that
// keeps a text out of a script written line by line.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace InstallFiles {

// The enhanced-mode instances of the tunnel unit, as a systemctl pattern.
inline const QString tunnelInstances = QStringLiteral("dev.palvex.Palvex.tunnel@*.service");

// The bundle's templates of one kind (a folder of its Resources): name → content, by name.
QList<std::pair<QString, QByteArray>> templates(const QString &directory);
// A path or a word with a line break would end a script's line: such an install is refused.
bool hasLineBreak(const QString &text);

} // namespace InstallFiles
