// The program is built without exceptions (-fno-exceptions): nothing in it
// throws or catches. The C++ library's own code still reports its few
// failures (an allocation that fails, a length beyond the largest string) by
// throwing, which would bring the whole exception machinery into the image
// only to end the program. These definitions come before the library's: each
// failure ends the program at once, through abort, which the crash handler
// logs.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

// The strings' out-of-line members (growing, replacing, appending), which
// the library's headers leave to the library's own copies. Those are built
// with exceptions: each copy brings the unwind table of every member of its
// string type, which keeps all of them in the image whether called or not
// (the linker keeps whatever a kept unwind table names), and the personality
// routine and the unwinder with them. Made here from the same templates,
// without exceptions, only the members the program calls stay, and their
// failures reach the functions below as before.
template class std::basic_string<char>;
template class std::basic_string<wchar_t>;

namespace {

[[noreturn]] void Fail() {
    std::abort();
}

void* Allocate(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block)
        Fail();
    return block;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace std {

void __throw_bad_alloc() {
    Fail();
}
void __throw_bad_array_new_length() {
    Fail();
}
void __throw_length_error(const char*) {
    Fail();
}
void __throw_logic_error(const char*) {
    Fail();
}
void __throw_out_of_range(const char*) {
    Fail();
}
void __throw_out_of_range_fmt(const char*, ...) {
    Fail();
}
void __throw_invalid_argument(const char*) {
    Fail();
}
void __throw_bad_function_call() {
    Fail();
}

}  // namespace std
