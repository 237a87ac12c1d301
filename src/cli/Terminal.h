#pragma once

#include <cstdio>

// Whether a standard stream goes to a terminal (and not to a file, a pipe or a log).
bool isTerminal(std::FILE* stream);

// Gives a command-line run its terminal. On Windows the program is a window program that starts without a console:
// started from cmd or PowerShell it writes its lines to theirs (streams redirected to a file or a pipe stay so);
// from the task scheduler there is none, and upload.log keeps the record. Elsewhere there is nothing to do.
void useParentConsole();
