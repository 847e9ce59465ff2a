#include "DesktopOpen.h"

#include "ChildEnvironment.h"

#include <QProcess>
#include <QUrl>

namespace DesktopOpen {

bool open(const QUrl &url)
{
    if (!url.isValid())
        return false;
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    // One argument, no shell; a local file as its path.
    opener.setArguments({ url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded) });
    opener.setProcessEnvironment(ChildEnvironment::forChildren());
    opener.setStandardInputFile(QProcess::nullDevice());
    return opener.startDetached();
}

} // namespace DesktopOpen
