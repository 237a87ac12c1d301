/*
 * Asks isatty() about the stream's descriptor; an invalid descriptor counts as no terminal.
 */
#include "cli/Terminal.h"

#include <unistd.h>

bool isTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

void useParentConsole() { }
