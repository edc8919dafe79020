// The blocks of memory a call's numeric columns lie in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "columns/arena.hpp"

namespace telbit::columns {

// The blocks of memory a call's numeric columns lie in, held until the columns hold them.
class Blocks {
public:
    Blocks() = default;
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    ~Blocks() {
        for (Arena* arena : arenas_) {
            if (arena != nullptr) arena_drop(arena);
        }
    }
    // Where a column of `bytes` bytes goes: which block, and where in it. Small columns share a
    // block of up to arena_limit bytes; a large one has its own.
    std::pair<std::size_t, std::size_t> place(std::size_t bytes) {
        const std::size_t rounded = (bytes + column_alignment - 1) / column_alignment * column_alignment;
        if (rounded >= own_block_from) {
            sizes_.push_back(rounded);
            return {sizes_.size() - 1, 0};
        }
        if (shared_ == no_block || sizes_[shared_] + rounded > arena_limit) {
            shared_ = sizes_.size();
            sizes_.push_back(0);
        }
        const std::size_t offset = sizes_[shared_];
        sizes_[shared_] += rounded;
        return {shared_, offset};
    }
    void reserve() { arenas_.assign(sizes_.size(), nullptr); }
    // Every block's memory; false when some cannot be had. Needs no interpreter lock.
    [[nodiscard]] bool allocate() noexcept {
        for (std::size_t b = 0; b < sizes_.size(); ++b) {
            arenas_[b] = arena_new(sizes_[b]);
            if (arenas_[b] == nullptr) return false;
        }
        return true;
    }
    [[nodiscard]] Arena* arena(std::size_t block) const noexcept { return arenas_[block]; }

private:
    static constexpr std::size_t no_block = static_cast<std::size_t>(-1);
    std::vector<std::size_t> sizes_;
    std::vector<Arena*> arenas_;
    std::size_t shared_ = no_block;
};

}  // namespace telbit::columns
