/* The C library functions the delta tool calls, on KERNEL32 alone, under the names its object
 * file refers to. The tool is compiled against the MinGW headers as usual: calls that those
 * headers declare as imports from the C run-time DLL refer to an import slot __imp__NAME,
 * which this file defines as a pointer to our function, so the linker needs no DLL for them.
 * Names the tool opens files by are UTF-8 (the start-up hands it argv in UTF-8), so every
 * name is opened through the wide API and any path Windows allows works. */

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "tool_runtime.h"

/* ---- Memory ---------------------------------------------------------------------------- */

void* malloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }

void* calloc(size_t count, size_t size) {
    if (size != 0 && count > (size_t)-1 / size) return NULL;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * size != 0 ? count * size : 1);
}

void free(void* memory) {
    if (memory != NULL) HeapFree(GetProcessHeap(), 0, memory);
}

/* The block moves with the processor's string instructions: the decoder copies most of what it
 * writes through memcpy and memmove, so these must be as fast as the C run-time's. */
void* memcpy(void* to, const void* from, size_t size) {
    void* out = to;
    size_t words = size / 4, bytes = size % 4;
    __asm__ volatile("rep movsl\n\tmovl %[bytes], %%ecx\n\trep movsb"
                     : "+D"(out), "+S"(from), "+c"(words)
                     : [bytes] "r"(bytes)
                     : "memory");
    return to;
}

void* memmove(void* to, const void* from, size_t size) {
    unsigned char* out = to;
    const unsigned char* in = from;
    if (out <= in || out >= in + size) return memcpy(to, from, size);
    /* Overlapping with the source before the destination: from the end, backwards. */
    const unsigned char* last = in + size - 1;
    unsigned char* lastOut = out + size - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(lastOut), "+S"(last), "+c"(size) : : "memory");
    return to;
}

void* memset(void* to, int value, size_t size) {
    void* out = to;
    __asm__ volatile("rep stosb" : "+D"(out), "+c"(size) : "a"(value) : "memory");
    return to;
}

/* ---- Strings --------------------------------------------------------------------------- */

size_t strlen(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

int strcmp(const char* first, const char* second) {
    while (*first != '\0' && *first == *second) ++first, ++second;
    return (unsigned char)*first - (unsigned char)*second;
}

int strncmp(const char* first, const char* second, size_t size) {
    for (; size > 0; --size, ++first, ++second) {
        if (*first != *second || *first == '\0') return (unsigned char)*first - (unsigned char)*second;
    }
    return 0;
}

char* strcpy(char* to, const char* from) {
    char* out = to;
    while ((*out++ = *from++) != '\0') {}
    return to;
}

char* strncpy(char* to, const char* from, size_t size) {
    size_t at = 0;
    for (; at < size && from[at] != '\0'; ++at) to[at] = from[at];
    for (; at < size; ++at) to[at] = '\0';
    return to;
}

char* strchr(const char* text, int c) {
    for (;; ++text) {
        if (*text == (char)c) return (char*)text;
        if (*text == '\0') return NULL;
    }
}

char* strrchr(const char* text, int c) {
    const char* found = NULL;
    for (;; ++text) {
        if (*text == (char)c) found = text;
        if (*text == '\0') return (char*)found;
    }
}

long strtol(const char* text, char** end, int base) { return krt_strtol(text, end, base); }
long long strtoll(const char* text, char** end, int base) { return krt_strtoll(text, end, base); }

/* ---- Text between UTF-8 and UTF-16 ------------------------------------------------------ */

/* A new UTF-16 copy of a UTF-8 text, from the heap; null when it cannot be made. */
static wchar_t* wideCopy(const char* text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    if (units <= 0) return NULL;
    wchar_t* wide = malloc((size_t)units * sizeof(wchar_t));
    if (wide != NULL && MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, units) != units) {
        free(wide);
        return NULL;
    }
    return wide;
}

/* A new UTF-8 copy of a UTF-16 text, from the heap; null when it cannot be made. */
static char* utf8Copy(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (bytes <= 0) return NULL;
    char* narrow = malloc((size_t)bytes);
    if (narrow != NULL && WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, bytes, NULL, NULL) != bytes) {
        free(narrow);
        return NULL;
    }
    return narrow;
}

/* ---- Files by UTF-8 name ---------------------------------------------------------------- */

/* Stands in for CreateFileA, whose import slot the tool's calls go through. */
static HANDLE WINAPI createFileUtf8(LPCSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE templateFile) {
    wchar_t* wide = wideCopy(name);
    if (wide == NULL) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = CreateFileW(wide, access, sharing, security, disposition, flags, templateFile);
    const DWORD error = GetLastError();
    free(wide);
    SetLastError(error);
    return file;
}
void* imp_CreateFileA __asm__("__imp__CreateFileA@28") = (void*)createFileUtf8;

/* _stati64: only what the tool reads, the kind of entry and its size. */
static int statUtf8(const char* name, struct _stati64* status) {
    wchar_t* wide = wideCopy(name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    const BOOL found = wide != NULL && GetFileAttributesExW(wide, GetFileExInfoStandard, &data);
    free(wide);
    if (!found) return -1;
    memset(status, 0, sizeof *status);
    status->st_mode = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? _S_IFDIR : _S_IFREG;
    status->st_nlink = 1;
    status->st_size = ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    return 0;
}
void* _imp___stati64 = (void*)statUtf8;

/* getenv: the value as UTF-8, valid until the next call. */
char* getenv(const char* name) {
    static char* value;
    free(value);
    value = NULL;
    wchar_t* wideName = wideCopy(name);
    if (wideName == NULL) return NULL;
    const DWORD units = GetEnvironmentVariableW(wideName, NULL, 0);
    if (units != 0) {
        wchar_t* wide = malloc(units * sizeof(wchar_t));
        if (wide != NULL && GetEnvironmentVariableW(wideName, wide, units) == units - 1) value = utf8Copy(wide);
        free(wide);
    }
    free(wideName);
    return value;
}

/* ---- Formatted output and the standard handles ------------------------------------------ */

static int formatInto(char* buffer, size_t size, const char* format, va_list arguments) {
    return krt_vsnprintf(buffer, size, format, arguments);
}
void* _imp___vsnprintf = (void*)formatInto;

static int formatIntoWithArguments(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = krt_vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}
void* _imp___snprintf = (void*)formatIntoWithArguments;

/* The tool's FILE pointers are these three; each write goes straight to the standard handle. */
static FILE standardStreams[3];

static FILE* standardStream(unsigned index) { return index < 3 ? &standardStreams[index] : NULL; }
void* _imp____acrt_iob_func = (void*)standardStream;

static HANDLE handleOf(FILE* stream) {
    if (stream == &standardStreams[1]) return GetStdHandle(STD_OUTPUT_HANDLE);
    if (stream == &standardStreams[2]) return GetStdHandle(STD_ERROR_HANDLE);
    return INVALID_HANDLE_VALUE;
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    const HANDLE handle = handleOf(stream);
    if (size == 0 || count == 0) return 0;
    if (handle == INVALID_HANDLE_VALUE || handle == NULL || count > (DWORD)-1 / size) return 0;
    const char* bytes = data;
    DWORD left = (DWORD)(size * count);
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, left, &written, NULL) || written == 0) break;
        bytes += written;
        left -= written;
    }
    return (size * count - left) / size;
}

/* Nothing is buffered, so there is nothing to flush and no buffer to choose. */
int fflush(FILE* stream) {
    (void)stream;
    return 0;
}

int setvbuf(FILE* stream, char* buffer, int mode, size_t size) {
    (void)stream, (void)buffer, (void)mode, (void)size;
    return 0;
}

/* GCC's call at the top of main() that would run C++ constructors: the tool has none. */
void __main(void) {}
