// What a view may ask of the run: the core started, stopped or restarted, and the log emptied.
#pragma once

class RunCommands {
public:
    virtual ~RunCommands() = default;
    // `resetProblemHistory` lets every recent problem headline be shown again.
    virtual void start(bool resetProblemHistory) = 0;
    virtual void stop() = 0;
    virtual void restart() = 0;
    // Empties the log, lines waiting to be shown included.
    virtual void clearLogs() = 0;
};
