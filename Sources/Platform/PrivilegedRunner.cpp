#include "Platform/PrivilegedRunner.h"

#include "Platform/Text.h"

using namespace Qt::StringLiterals;

const QString PrivilegedRunner::cancelledMessage = u"Cancelled"_s;

QCoro::Task<ServiceResult<QString>> PkexecRunner::run(QStringList command)
{
    if (command.isEmpty() || !command.first().startsWith(u'/'))
        co_return ServiceResult<QString>::failure(u"privileged command needs an absolute path"_s);
    // Root needs no authorisation (and a machine set up from a terminal may have no polkit
    // daemon to ask): the command runs as it is.
    if (m_asRoot) {
        const QString program = command.takeFirst();
        const ToolResult result = co_await m_tools.run(program, command);
        co_return interpret(result);
    }
    const ToolResult result = co_await m_tools.run(m_pkexec, command);
    co_return interpret(result);
}

ServiceResult<QString> PkexecRunner::interpret(const ToolResult &result)
{
    if (result.status == 0)
        return result.output;
    // 126 is also the status of a command that could not be executed, or a script's own: only
    // pkexec's own line tells that the dialog was dismissed.
    if (result.status == 126
        && Text::trimWhitespace(result.output) == u"Error executing command as another user: Request dismissed"_s)
        return ServiceResult<QString>::failure(cancelledMessage);
    return ServiceResult<QString>::failure(Text::trimWhitespace(result.output).toString());
}
