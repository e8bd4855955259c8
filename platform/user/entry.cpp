// The process entry point of a program built on this layer: it hands over to WinMain.
// `--record FILE` (taken out of the program's command line) writes the game's record, the
// journal of what the program took from its queue, to FILE when WinMain returns.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "user/journal.h"

namespace {

bool WriteRecord(const char* path)
{
    const std::string json = JournalRecordJson();
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    const bool written = fwrite(json.data(), 1, json.size(), f) == json.size();
    return fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!BackendStartup())
        return 1;
    // The command line as Windows would pass it: everything after the program name.
    std::string cmdLine;
    const char* recordPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--record") && i + 1 < argc) {
            recordPath = argv[++i];
            continue;
        }
        if (!cmdLine.empty())
            cmdLine += ' ';
        cmdLine += argv[i];
    }
    if (recordPath)
        JournalStartRecording();
    // The conventional image base stands in for the module handle.
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
    int code = WinMain(instance, nullptr, cmdLine.data(), SW_SHOWDEFAULT);
    if (recordPath && !WriteRecord(recordPath)) {
        fprintf(stderr, "cannot write the record %s: %s\n", recordPath, strerror(errno ? errno : EIO));
        code = code ? code : 1;
    }
    // exit, not return: where waits unwind the stack to an event loop (a browser without
    // shared memory), a return from main reaches no one.
    exit(code);
}
