// The memory of numeric columns.
#include "columns/arena.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace telbit::columns {

struct Arena {
    std::atomic<std::size_t> holders{1};
    std::uint8_t* data = nullptr;
    std::size_t mapped = 0;  // the length of the mapping, when the block is one
};

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

#if defined(__linux__)
// A mapping of `bytes` on a 2 MiB boundary: a larger one, trimmed at both ends.
std::uint8_t* map_aligned(std::size_t bytes) noexcept {
    const std::size_t length = (bytes + huge_page - 1) / huge_page * huge_page;
    void* raw = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::uint8_t*>(raw);
    const std::size_t head = (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
    if (head != 0) munmap(start, head);
    if (huge_page - head != 0) munmap(start + head + length, huge_page - head);
    std::uint8_t* aligned = start + head;
#if defined(MADV_HUGEPAGE)
    madvise(aligned, length, MADV_HUGEPAGE);  // a request: without huge pages the block works all the same
#endif
    return aligned;
}
#endif

// Blocks let go of are kept for the next calls, up to a bound: a mapping's pages, once
// faulted in, then serve call after call, where a new mapping would fault (and the kernel
// zero) every one of them again. The blocks are mappings only: smaller ones come from the
// allocator, which keeps its own.
class KeptBlocks {
public:
    // A kept mapping of exactly `length` bytes, or null.
    std::uint8_t* take(std::size_t length) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (Kept& kept : blocks_) {
            if (kept.data != nullptr && kept.length == length) {
                total_ -= length;
                return std::exchange(kept.data, nullptr);
            }
        }
        return nullptr;
    }
    // Whether the block was kept; when it was not, the caller unmaps it.
    bool keep(std::uint8_t* data, std::size_t length) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (total_ + length > kept_limit) return false;
        for (Kept& kept : blocks_) {
            if (kept.data == nullptr) {
                kept = Kept{data, length};
                total_ += length;
                return true;
            }
        }
        return false;
    }

private:
    struct Kept {
        std::uint8_t* data = nullptr;
        std::size_t length = 0;
    };
    std::mutex mutex_;
    std::array<Kept, 8> blocks_{};
    std::size_t total_ = 0;
};

// Never destroyed: a column may outlive the module's other state at exit.
KeptBlocks& kept_blocks() noexcept {
    static auto* blocks = new KeptBlocks;
    return *blocks;
}

}  // namespace

Arena* arena_new(std::size_t bytes) noexcept {
    auto* arena = new (std::nothrow) Arena;
    if (arena == nullptr) return nullptr;
    const std::size_t size = bytes == 0 ? column_alignment : bytes;
#if defined(__linux__)
    if (size >= huge_page) {
        arena->mapped = (size + huge_page - 1) / huge_page * huge_page;
        arena->data = kept_blocks().take(arena->mapped);
        if (arena->data == nullptr) arena->data = map_aligned(arena->mapped);
    }
#endif
    if (arena->mapped == 0) {
        arena->data = static_cast<std::uint8_t*>(::operator new(size, std::align_val_t{column_alignment}, std::nothrow));
    }
    if (arena->data == nullptr) {
        delete arena;
        return nullptr;
    }
    return arena;
}

std::uint8_t* arena_data(const Arena* arena) noexcept { return arena->data; }

void arena_hold(Arena* arena) noexcept { arena->holders.fetch_add(1, std::memory_order_relaxed); }

void arena_drop(Arena* arena) noexcept {
    if (arena->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
#if defined(__linux__)
    if (arena->mapped != 0) {
        if (!kept_blocks().keep(arena->data, arena->mapped)) munmap(arena->data, arena->mapped);
        delete arena;
        return;
    }
#endif
    ::operator delete(arena->data, std::align_val_t{column_alignment});
    delete arena;
}

}  // namespace telbit::columns
