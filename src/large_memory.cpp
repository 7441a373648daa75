/*
 * Serves requests below 2 MiB from malloc and gives larger ones a mapping of their own. Nothing
 * records which was used: release_large repeats the size test and the rounding, so it needs the
 * byte count passed to allocate_large.
 */
#include "large_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace so2w {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

}  // namespace

void* allocate_large(std::size_t bytes)
{
    if (bytes < huge_page) {
        // malloc(0) may return null, which would pass for a failure.
        void* memory = std::malloc(std::max<std::size_t>(bytes, 1));
        if (memory == nullptr) throw std::bad_alloc();
        return memory;
    }
    // Mapped on its own, aligned to a huge page, and returned to the system
    // when released.
    const std::size_t size = whole_huge_pages(bytes);
    if (size > static_cast<std::size_t>(-1) - huge_page) throw std::bad_alloc();
    // The extra huge page leaves room for an aligned run of size bytes wherever the mapping
    // starts.
    void* const mapped = ::mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(mapped);
    // A start 0.5 MiB past a boundary moves up 1.5 MiB, leaving 0.5 MiB to trim at the end; an
    // aligned start stays put.
    char* const aligned = start + (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
    if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    char* const end = start + size + huge_page;
    if (end > aligned + size) ::munmap(aligned + size, static_cast<std::size_t>(end - (aligned + size)));
    ::madvise(aligned, size, MADV_HUGEPAGE);  // a hint; a refusal changes nothing
    return aligned;
}

void release_large(void* memory, std::size_t bytes) noexcept
{
    if (bytes < huge_page)
        std::free(memory);
    else
        ::munmap(memory, whole_huge_pages(bytes));
}

}  // namespace so2w
