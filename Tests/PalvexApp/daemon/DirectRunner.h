// Runs an administrator command itself, as pkexec would after its dialog (CI is root and has no
// polkit agent), and records every command.
#pragma once

#include "Platform/PrivilegedRunner.h"
#include "Platform/ToolRunner.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

class DirectRunner final : public PrivilegedRunner {
public:
    QCoro::Task<ServiceResult<QString>> run(QStringList command) override
    {
        commands.append(command);
        ProcessToolRunner tools;
        const ToolResult result = co_await tools.run(command.first(), command.mid(1), {}, std::nullopt);
        co_return PkexecRunner::interpret(result);
    }
    QList<QStringList> commands;
};
