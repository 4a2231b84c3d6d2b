#pragma once
// Zeroed memory for the grid's large arrays, taken from the system in blocks of
// fresh pages, which are zero already, and asked for as huge pages where the system
// offers them (Linux's transparent huge pages). Touching tens of megabytes of fresh
// memory otherwise costs a page fault every 4 KiB, and in a virtual machine a fault
// costs as much as binning hundreds of points. The memory is given back as a whole.
#include <cstddef>
#include <vector>

namespace veska::grid {

class ZeroedMemory {
public:
    ZeroedMemory() = default;
    ~ZeroedMemory();
    ZeroedMemory(ZeroedMemory&& other) noexcept;
    ZeroedMemory& operator=(ZeroedMemory&&) = delete;
    ZeroedMemory(const ZeroedMemory&) = delete;
    ZeroedMemory& operator=(const ZeroedMemory&) = delete;

    /// n zeroed values of T, valid while this object lives; throws std::bad_alloc when
    /// the system has no more memory.
    template <class T>
    T* take(std::size_t n)
    {
        return static_cast<T*>(take_bytes(n * sizeof(T)));
    }

private:
    struct Block {
        void* start;
        std::size_t size;
    };
    void* take_bytes(std::size_t bytes);

    std::vector<Block> blocks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
};

}  // namespace veska::grid
