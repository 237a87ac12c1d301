#pragma once

#include <string>
#include <vector>

// The first of `commands` that renames or deletes a file, or stores under `name` itself; empty if none. A run
// stopped while it stored under the temporary name must have left the file's own name alone.
inline std::string firstTouchOfName(const std::vector<std::string>& commands, const std::string& name)
{
    for (const std::string& command : commands)
        if (command.rfind("RNFR", 0) == 0 || command.rfind("RNTO", 0) == 0 || command.rfind("DELE", 0) == 0
            || command == "STOR " + name)
            return command;
    return {};
}
