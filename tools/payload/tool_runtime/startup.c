/* The tool's entry point: the command line, taken as UTF-16 so that no path is lost to the ANSI
 * code page, split as the C run-time splits it and handed to main() in UTF-8. */

#include <windows.h>

#include "tool_runtime.h"

int main(int argc, char** argv);

static char* utf8Argument(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* narrow = bytes > 0 ? HeapAlloc(GetProcessHeap(), 0, (size_t)bytes) : NULL;
    if (narrow != NULL) WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, bytes, NULL, NULL);
    return narrow;
}

void krt_start(void) {
    const wchar_t* line = GetCommandLineW();
    size_t units = 0;
    while (line[units] != L'\0') ++units;
    /* No more arguments than every second unit begins one, and the program name. */
    const int capacity = (int)(units / 2 + 2);
    const HANDLE heap = GetProcessHeap();
    wchar_t** wide = HeapAlloc(heap, 0, (size_t)capacity * sizeof(wchar_t*));
    wchar_t* text = HeapAlloc(heap, 0, (units + (size_t)capacity + 1) * sizeof(wchar_t));
    char** argv = HeapAlloc(heap, 0, ((size_t)capacity + 1) * sizeof(char*));
    if (wide == NULL || text == NULL || argv == NULL) ExitProcess(1);
    const int argc = krt_split_command_line(line, wide, capacity, text);
    if (argc < 0) ExitProcess(1);
    for (int at = 0; at < argc; ++at) {
        argv[at] = utf8Argument(wide[at]);
        if (argv[at] == NULL) ExitProcess(1);
    }
    argv[argc] = NULL;
    ExitProcess((UINT)main(argc, argv));
}

__attribute__((force_align_arg_pointer)) void mainCRTStartup(void) { krt_start(); }
