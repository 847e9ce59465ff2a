#include "Platform/PrivilegedRunner.h"

#include "Platform/Text.h"

using namespace Qt::StringLiterals;

const QString PrivilegedRunner::cancelledMessage = u"Cancelled"_s;
const QString PrivilegedRunner::noAuthorityMessage
    = u"系统总线上没有 polkit 授权服务响应，无法请求管理员授权；请确认 polkit 已安装并在运行"_s;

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
    // pkexec could not reach polkit. Its own words end in the socket's "No such file or directory",
    // which would read as a missing file of the user's: what failed is said instead.
    if (result.status == 127
        && Text::trimWhitespace(result.output).startsWith(u"Error getting authority: "_s))
        return ServiceResult<QString>::failure(noAuthorityMessage);
    return ServiceResult<QString>::failure(Text::trimWhitespace(result.output).toString());
}
