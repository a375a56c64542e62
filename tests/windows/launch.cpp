// A test-only launcher: starts a program with a command line given
// exactly, which wine's own start from a Unix argument vector cannot do
// (it quotes each argument). The program's path and its whole command
// line, name included, come in the variables ENVPATCH_TEST_PROGRAM and
// ENVPATCH_TEST_COMMAND_LINE, which the program does not get. Standard
// handles are passed on; the launcher exits with the program's status.
// With ENVPATCH_TEST_PIPE_NAME set, the launcher also serves a named pipe
// of that name: it writes the text of ENVPATCH_TEST_PIPE_TEXT (one byte a
// character) to the program that opens it, then closes its end, so that
// the program reads a pipe to the end its writer gives it.
// With ENVPATCH_TEST_STANDARD_OUTPUT set to "null" or "invalid", the
// program gets that as its standard output handle, as a parent that has
// none to pass (or passes a wrong one) gives it; Wine's own start from a
// Unix shell cannot, as a closed descriptor 1 can hang Wine itself.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" [[noreturn]] void start();
extern "C" void __main() {}

namespace {

wchar_t program[32768];
wchar_t command_line[32768];
wchar_t pipe_name[32768];
wchar_t pipe_text[32768];
char pipe_bytes[32768];
wchar_t standard_output[32768];

[[noreturn]] void fail(const char* text, DWORD n)
{
    DWORD done;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, n, &done, nullptr);
    ExitProcess(99);
}

bool take(const wchar_t* name, wchar_t* to)
{
    DWORD n = GetEnvironmentVariableW(name, to, 32768);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return false;
    SetEnvironmentVariableW(name, nullptr);
    return n < 32768;
}

}  // namespace

void start()
{
    if (!take(L"ENVPATCH_TEST_PROGRAM", program) || !take(L"ENVPATCH_TEST_COMMAND_LINE", command_line))
        fail("launch: ENVPATCH_TEST_PROGRAM and ENVPATCH_TEST_COMMAND_LINE are needed\n", 70);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    if (take(L"ENVPATCH_TEST_PIPE_NAME", pipe_name)) {
        take(L"ENVPATCH_TEST_PIPE_TEXT", pipe_text);
        pipe = CreateNamedPipeW(pipe_name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                4096, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            fail("launch: the pipe could not be made\n", 35);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    if (take(L"ENVPATCH_TEST_STANDARD_OUTPUT", standard_output))
        startup.hStdOutput = standard_output[0] == 'n' ? nullptr : INVALID_HANDLE_VALUE;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    if (!CreateProcessW(program, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child))
        fail("launch: the program could not be started\n", 41);
    if (pipe != INVALID_HANDLE_VALUE) {
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD n = 0, done;
            for (; pipe_text[n] != 0; ++n)
                pipe_bytes[n] = static_cast<char>(pipe_text[n]);
            WriteFile(pipe, pipe_bytes, n, &done, nullptr);
            FlushFileBuffers(pipe);
        }
        CloseHandle(pipe);
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 99;
    GetExitCodeProcess(child.hProcess, &status);
    ExitProcess(status);
}
