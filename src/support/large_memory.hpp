// Large arrays that are written once they are allocated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace so2w {

// Memory for large arrays that are written as soon as they are allocated:
// the configuration stores and the reader's buffer. An array of 2 MiB or more is mapped on its
// own, in huge pages where the system offers them, so that filling it costs
// few page faults, and is returned to the system when released.
// allocate_large throws std::bad_alloc when the memory cannot be had;
// release_large takes the size that was allocated.
// reallocate_large resizes such memory (of old_bytes, or none when memory is
// null), keeping its first bytes as they were: a mapped array grows by
// having its pages moved, never copied, so that it never needs room for two
// copies at once.
void* allocate_large(std::size_t bytes);
void* reallocate_large(void* memory, std::size_t old_bytes, std::size_t new_bytes);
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

// A growing array of trivially copyable values in such memory. Its capacity
// at least doubles whenever it must grow, so that appending costs constant
// time on average and the capacity stays below twice the size; values
// appended are left uninitialised, to be written by the caller.
template <class T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    LargeArray() = default;
    LargeArray(const LargeArray& other)
    {
        extend(other.size_);
        std::copy_n(other.data_, other.size_, data_);
    }
    LargeArray(LargeArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0))
    {
    }
    LargeArray& operator=(LargeArray other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~LargeArray()
    {
        if (data_ != nullptr) release_large(data_, capacity_ * sizeof(T));
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    // Makes room for `count` values in all.
    void reserve(std::size_t count)
    {
        if (count <= capacity_) return;
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        data_ = static_cast<T*>(reallocate_large(data_, capacity_ * sizeof(T), count * sizeof(T)));
        capacity_ = count;
    }
    // Appends `count` values, left uninitialised.
    void extend(std::size_t count)
    {
        if (count > capacity_ - size_) reserve(std::max(size_ + count, 2 * capacity_));
        size_ += count;
    }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace so2w
