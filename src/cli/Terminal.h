#pragma once

#include <cstdio>

// Whether a standard stream goes to a terminal (and not to a file, a pipe or a log).
bool isTerminal(std::FILE* stream);
