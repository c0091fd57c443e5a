// The few hooks of the C++ run-time that would otherwise link its exception machinery into
// the updater. Each stands for a condition that ends the program in any case (memory exhausted,
// a string or container misused): the process then ends at once with the updater's failure
// code, as an unhandled exception would have ended it, only without the run-time's weight.

#include <windows.h>

#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void endAtOnce() { ::ExitProcess(static_cast<UINT>(-1)); }

void* allocate(std::size_t size) {
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) endAtOnce();
    return memory;
}

}  // namespace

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
