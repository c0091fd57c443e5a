#ifndef KIV_TOOL_RUNTIME_H
#define KIV_TOOL_RUNTIME_H
/* The small C run-time that the carried delta tool is linked with instead of the system's C
 * run-time DLL, so that its import table names KERNEL32.dll alone. These are its pieces that
 * compute rather than call the system: formatting, number parsing and the splitting of the
 * command line. They behave as the C run-time's own _vsnprintf, strtol, strtoll and argument
 * parsing do for everything the tool asks of them; the unit tests compare them with it. */

#include <stdarg.h>
#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* _vsnprintf: writes at most `size` bytes. Returns the length when it fits; when the text is
 * exactly `size` bytes long, no NUL follows it; when it is longer, the first `size` bytes are
 * written and the result is -1. Conversions: d i u o x X c s p f and %%, with the flags
 * - 0 + blank #, a width and a precision (numbers or *), and the sizes hh h l ll L j z t I I32
 * I64. */
int krt_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments);

/* strtoll and strtol: blanks, a sign, then digits of the base (0: by prefix, 0x or 0); on
 * overflow the largest value of the sign. `end` (may be null) receives the first character not
 * used, or `text` when there were no digits. */
long long krt_strtoll(const char* text, char** end, int base);
long krt_strtol(const char* text, char** end, int base);

/* Splits a command line into arguments as the C run-time does for a program's argv: the
 * program name up to a blank, or between quotes; then arguments separated by blanks and tabs,
 * where quotes group blanks, 2n backslashes before a quote stand for n and let the quote act,
 * 2n+1 backslashes before a quote stand for n and a literal quote, and two quotes inside quotes
 * stand for one. Writes up to `capacity` pointers to NUL-terminated UTF-16 texts, laid out in
 * `text` (which needs as many units as the line has, plus one per argument), and returns the
 * number of arguments, or -1 when `capacity` is too small. */
int krt_split_command_line(const wchar_t* line, wchar_t** arguments, int capacity, wchar_t* text);

/* The start-up: argv from the UTF-16 command line, main() called, the process ended with its
 * result. mainCRTStartup, the tool's entry point, does nothing else. */
void krt_start(void);

#ifdef __cplusplus
}
#endif

#endif
