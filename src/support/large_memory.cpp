#include "large_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace so2w {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

// A mapping of `size` bytes (whole huge pages) aligned to a huge page.
char* map_aligned(std::size_t size, int protection)
{
    if (size > static_cast<std::size_t>(-1) - huge_page) throw std::bad_alloc();
    void* const mapped = ::mmap(nullptr, size + huge_page, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(mapped);
    char* const aligned = start + (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
    if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    char* const end = start + size + huge_page;
    if (end > aligned + size) ::munmap(aligned + size, static_cast<std::size_t>(end - (aligned + size)));
    return aligned;
}

}  // namespace

void* allocate_large(std::size_t bytes)
{
    if (bytes < huge_page) {
        void* memory = std::malloc(std::max<std::size_t>(bytes, 1));
        if (memory == nullptr) throw std::bad_alloc();
        return memory;
    }
    // Mapped on its own, aligned to a huge page, and returned to the system
    // when released.
    const std::size_t size = whole_huge_pages(bytes);
    char* const aligned = map_aligned(size, PROT_READ | PROT_WRITE);
    ::madvise(aligned, size, MADV_HUGEPAGE);  // a hint; a refusal changes nothing
    return aligned;
}

void* reallocate_large(void* memory, std::size_t old_bytes, std::size_t new_bytes)
{
    if (memory == nullptr) return allocate_large(new_bytes);
    if (old_bytes < huge_page && new_bytes < huge_page) {
        void* const moved = std::realloc(memory, std::max<std::size_t>(new_bytes, 1));
        if (moved == nullptr) throw std::bad_alloc();
        return moved;
    }
    if (old_bytes >= huge_page && new_bytes >= huge_page) {
        const std::size_t old_size = whole_huge_pages(old_bytes);
        const std::size_t new_size = whole_huge_pages(new_bytes);
        if (new_size <= old_size) {
            if (new_size < old_size) ::munmap(static_cast<char*>(memory) + new_size, old_size - new_size);
            return memory;
        }
        // Grown where it is when the addresses after it are free; otherwise
        // its pages move to a range aligned to a huge page, reserved first,
        // or, where a limit on address space leaves no room for that range
        // beside the array, to wherever the system finds room. Either way
        // nothing is copied, and the mapping keeps its huge-page hint.
        if (::mremap(memory, old_size, new_size, 0) != MAP_FAILED) return memory;
        void* moved = MAP_FAILED;
        try {
            char* const target = map_aligned(new_size, PROT_NONE);
            moved = ::mremap(memory, old_size, new_size, MREMAP_MAYMOVE | MREMAP_FIXED, target);
            if (moved == MAP_FAILED) ::munmap(target, new_size);
        } catch (const std::bad_alloc&) {
        }
        if (moved == MAP_FAILED) moved = ::mremap(memory, old_size, new_size, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) throw std::bad_alloc();
        return moved;
    }
    // From the heap to a mapping of its own or back: copied, the smaller side
    // being under a huge page.
    void* const moved = allocate_large(new_bytes);
    std::memcpy(moved, memory, std::min(old_bytes, new_bytes));
    release_large(memory, old_bytes);
    return moved;
}

void release_large(void* memory, std::size_t bytes) noexcept
{
    if (bytes < huge_page)
        std::free(memory);
    else
        ::munmap(memory, whole_huge_pages(bytes));
}

}  // namespace so2w
