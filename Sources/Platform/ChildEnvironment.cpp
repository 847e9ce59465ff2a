/*
 * Records each variable the process sets for itself, then removes those names from a copy of the
 * current environment that is handed to started programs.
 */
#include "ChildEnvironment.h"

#include <QStringList>

#include <cstdlib>

namespace ChildEnvironment {
namespace {

QStringList &ownNames()
{
    static QStringList names;
    return names;
}

} // namespace

void setForThisProcess(const char *name, const char *value)
{
    // A name that is already set is not recorded, so children still inherit it.
    if (std::getenv(name))
        return;
    ::setenv(name, value, 1);
    ownNames().append(QString::fromLatin1(name));
}

QProcessEnvironment forChildren()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : ownNames())
        environment.remove(name);
    return environment;
}

} // namespace ChildEnvironment
