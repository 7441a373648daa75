// Large arrays that are written once they are allocated.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace so2w {

// Memory for large arrays that are written as soon as they are allocated:
// the configuration stores and the reader's buffer. An array of 2 MiB or more is mapped on its
// own, in huge pages where the system offers them, so that filling it costs
// few page faults, and is returned to the system when released.
// allocate_large throws std::bad_alloc when the memory cannot be had;
// release_large takes the size that was allocated.
void* allocate_large(std::size_t bytes);
void release_large(void* memory, std::size_t bytes) noexcept;

// An allocator of such memory whose values constructed without arguments
// are left uninitialised: a growing array is then not first filled with
// zeros that are overwritten at once.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_large(n * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t n) noexcept { release_large(memory, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Arguments>
    void construct(U* p, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Arguments>(arguments)...);
    }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept
    {
        return true;
    }
};

}  // namespace so2w
