#include "Platform/PrivilegedRunner.h"

#include "Platform/Text.h"

using namespace Qt::StringLiterals;

const QString PrivilegedRunner::cancelledMessage = u"Cancelled"_s;

QCoro::Task<ServiceResult<QString>> PkexecRunner::run(QStringList command)
{
    if (command.isEmpty() || !command.first().startsWith(u'/'))
        co_return ServiceResult<QString>::failure(u"privileged command needs an absolute path"_s);
    const ToolResult result = co_await m_tools.run(m_pkexec, command);
    co_return interpret(result);
}

ServiceResult<QString> PkexecRunner::interpret(const ToolResult &result)
{
    if (result.status == 0)
        return result.output;
    if (result.status == 126)
        return ServiceResult<QString>::failure(cancelledMessage);
    return ServiceResult<QString>::failure(Text::trimWhitespace(result.output).toString());
}
