#pragma once
// Zeroed memory for the grid's large arrays, taken from the system in blocks of
// fresh pages, which are zero already. Arrays written end to end (the rasters of a
// grid) are asked for as huge pages where the system offers them (Linux's transparent
// huge pages): touching tens of megabytes of fresh memory otherwise costs a page fault
// every 4 KiB, and in a virtual machine a fault costs as much as binning hundreds of
// points. The tiles of sums stay in ordinary pages: a grid of a few gigabytes of them
// fills in the order the points come, and in huge pages the system took a third longer
// to provide them (the hour line at 1 m: 8.3 s against 6.0 s). The memory is given
// back as a whole.
#include <cstddef>
#include <vector>

namespace veska::grid {

class ZeroedMemory {
public:
    enum class Pages { ordinary, huge };
    explicit ZeroedMemory(Pages pages = Pages::ordinary) : pages_(pages) {}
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

    Pages pages_;
    std::vector<Block> blocks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
};

}  // namespace veska::grid
