#include "zeroed_memory.hpp"

#include <sys/mman.h>

#include <new>

namespace veska::grid {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
// Blocks of a few huge pages: a small grid takes little more than it needs.
constexpr std::size_t block_size = 4 * huge_page;
// Every array starts on a cache line.
constexpr std::size_t alignment = 64;

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

ZeroedMemory::~ZeroedMemory()
{
    for (const Block& b : blocks_) munmap(b.start, b.size);
}

ZeroedMemory::ZeroedMemory(ZeroedMemory&& other) noexcept
    : pages_(other.pages_), blocks_(std::move(other.blocks_)), next_(other.next_), left_(other.left_)
{
    other.blocks_.clear();
    other.next_ = nullptr;
    other.left_ = 0;
}

void* ZeroedMemory::take_bytes(std::size_t bytes)
{
    bytes = round_up(bytes == 0 ? 1 : bytes, alignment);
    if (bytes > left_) {
        const std::size_t size = bytes > block_size ? round_up(bytes, huge_page) : block_size;
        blocks_.reserve(blocks_.size() + 1);
        // Ordinary pages are made at once, whole blocks in one call: the sums of a tile
        // are read before they are first written, and a page first read is the shared
        // zero page, whose replacement at the first write costs a second fault and, with
        // the reading thread on another processor, a flush of its address translations
        // there (the hour line at 1 m binned in 2.1 s instead of 3.0). Huge pages are
        // made as the rasters are written, front to back.
        const int populate = pages_ == Pages::ordinary ? MAP_POPULATE : 0;
        void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
        if (start == MAP_FAILED) throw std::bad_alloc();
        // Advice only: without huge pages the memory is the same, in small pages.
        if (pages_ == Pages::huge) madvise(start, size, MADV_HUGEPAGE);
        blocks_.push_back({start, size});
        next_ = static_cast<std::byte*>(start);
        left_ = size;
    }
    void* taken = next_;
    next_ += bytes;
    left_ -= bytes;
    return taken;
}

}  // namespace veska::grid
