/* The C run-time's splitting of a program's command line into argv. */

#include "tool_runtime.h"

static int isSeparator(wchar_t c) { return c == L' ' || c == L'\t'; }

int krt_split_command_line(const wchar_t* line, wchar_t** arguments, int capacity, wchar_t* text) {
    int count = 0;
    const wchar_t* at = line;

    /* The program name: up to the first blank outside quotes; the quotes are dropped, and
     * nothing else is escaped in it. */
    if (capacity < 1) return -1;
    arguments[count++] = text;
    for (int quoted = 0; *at != L'\0' && (quoted || !isSeparator(*at)); ++at) {
        if (*at == L'"') {
            quoted = !quoted;
        } else {
            *text++ = *at;
        }
    }
    *text++ = L'\0';

    for (;;) {
        while (isSeparator(*at)) ++at;
        if (*at == L'\0') break;
        if (count == capacity) return -1;
        arguments[count++] = text;
        int quoted = 0;
        while (*at != L'\0' && (quoted || !isSeparator(*at))) {
            int backslashes = 0;
            while (*at == L'\\') {
                ++at;
                ++backslashes;
            }
            if (*at != L'"') {
                while (backslashes-- > 0) *text++ = L'\\';
                if (*at != L'\0' && (quoted || !isSeparator(*at))) *text++ = *at++;
                continue;
            }
            for (int half = backslashes / 2; half > 0; --half) *text++ = L'\\';
            if (backslashes % 2 == 1) {
                *text++ = *at++; /* an escaped quote */
            } else if (quoted && at[1] == L'"') {
                *text++ = L'"'; /* two quotes inside quotes */
                at += 2;
            } else {
                quoted = !quoted;
                ++at;
            }
        }
        *text++ = L'\0';
    }
    return count;
}
