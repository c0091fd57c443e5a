// The parts of the C and C++ run-times' start-up and hooks that the updater needs, in place of
// those the tool chain would link. The few hooks of the C++ run-time here would otherwise link
// its exception machinery into the updater. Each stands for a condition that ends the program in
// any case (memory exhausted, a string or container misused): the process then ends at once with
// the updater's failure code, as an unhandled exception would have ended it, only without the
// run-time's weight.

#include "app/runtime_support.h"

#include <windows.h>

#include <cstdlib>
#include <new>

using StaticInitialiser = void (*)();

// MinGW's linker script gathers every object's .ctors entries into one table of function
// pointers: a -1 first, the initialisers, then a null pointer. libgcc's _ctors.o defines an
// empty table of that name too (for linkers without such a script); the reference links it, and
// the script's definition prevails, as it does for the tool chain's own start-up code. (A name
// that only the script defines would leave the reference open until the script is applied,
// which crashes GNU ld 2.40 in a link optimised as a whole.)
extern "C" StaticInitialiser __CTOR_LIST__[];

namespace {

[[noreturn]] void endAtOnce() { ::ExitProcess(static_cast<UINT>(-1)); }

void* allocate(std::size_t size) {
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) endAtOnce();
    return memory;
}

}  // namespace

void kiv::runStaticInitialisers() {
    StaticInitialiser* end = __CTOR_LIST__ + 1;
    while (*end != nullptr) ++end;
    // From the last entry back to the first, as GCC lays the table out: the initialisers of a
    // higher priority number, and those of the objects linked later, stand nearer its start.
    for (StaticInitialiser* next = end; next != __CTOR_LIST__ + 1;) (*--next)();
}

// The C run-time's atexit for an executable is part of the start-up code (crt2.o), not of
// msvcrt.dll, which has only _onexit: the compiler registers the destructors of static objects
// through it, and msvcrt's exit runs what _onexit registered, last first.
extern "C" int atexit(void (*handler)()) { return ::_onexit(reinterpret_cast<_onexit_t>(handler)) != nullptr ? 0 : -1; }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace std {
[[noreturn]] void __throw_bad_alloc() { endAtOnce(); }
[[noreturn]] void __throw_bad_array_new_length() { endAtOnce(); }
[[noreturn]] void __throw_length_error(const char*) { endAtOnce(); }
[[noreturn]] void __throw_logic_error(const char*) { endAtOnce(); }
[[noreturn]] void __throw_out_of_range(const char*) { endAtOnce(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { endAtOnce(); }
[[noreturn]] void __throw_invalid_argument(const char*) { endAtOnce(); }
[[noreturn]] void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { endAtOnce(); }
}  // namespace std
