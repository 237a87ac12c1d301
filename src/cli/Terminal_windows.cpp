#include "cli/Terminal.h"

#include <cstdlib>
#include <io.h>
#include <windows.h>

namespace
{
UINT g_parentCodePage = 0;

void restoreCodePage()
{
    ::SetConsoleOutputCP(g_parentCodePage);
}

// A stream the parent gave no handle of its own (not redirected) is pointed at the console.
void toConsole(std::FILE* stream, const char* device, const char* mode)
{
    const int fd = ::_fileno(stream);
    if (fd < 0 || ::_get_osfhandle(fd) == -1 || ::_get_osfhandle(fd) == -2)
        std::freopen(device, mode, stream);
}
} // namespace

bool isTerminal(std::FILE* stream)
{
    return ::_isatty(::_fileno(stream)) != 0;
}

void useParentConsole()
{
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    toConsole(stdin, "CONIN$", "r");
    toConsole(stdout, "CONOUT$", "w");
    toConsole(stderr, "CONOUT$", "w");
    // The lines are UTF-8 (Russian texts); the console's code page is the parent's again once the run is over.
    g_parentCodePage = ::GetConsoleOutputCP();
    if (g_parentCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit(restoreCodePage);
    // The progress line redraws itself with an escape sequence, which the console only takes when asked to.
    const HANDLE out
        = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD mode = 0;
        if (::GetConsoleMode(out, &mode))
            ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        ::CloseHandle(out);
    }
}
