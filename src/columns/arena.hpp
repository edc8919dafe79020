// The memory of numeric columns: blocks that several columns share, each freed when the last
// column in it (or the last export of one) lets go.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telbit::columns {

struct Arena;

// Columns up to this size share blocks of up to arena_limit bytes; a larger one has a block of
// its own. So a column kept alive keeps at most arena_limit bytes of other columns' memory.
inline constexpr std::size_t own_block_from = std::size_t{8} << 20;
inline constexpr std::size_t arena_limit = std::size_t{64} << 20;

// Blocks of 2 MiB and more that are let go of are kept for later calls, up to this many bytes
// in all: what a process that decodes once keeps beyond its columns.
inline constexpr std::size_t kept_limit = std::size_t{64} << 20;

// Where each item of a block starts is a multiple of this.
inline constexpr std::size_t column_alignment = 64;

// A new block of at least `bytes` bytes (uninitialised), held once; null when the memory cannot
// be had. Blocks of 2 MiB and more lie on 2 MiB boundaries, and on Linux ask for transparent
// huge pages, so that filling them faults a page in per 2 MiB, not per 4 KiB. Needs no
// interpreter lock.
[[nodiscard]] Arena* arena_new(std::size_t bytes) noexcept;
[[nodiscard]] std::uint8_t* arena_data(const Arena* arena) noexcept;
// Another holder; and one holder fewer, the memory freed with the last. Thread-safe, and needs
// no interpreter lock: an exported column may be let go of from any thread.
void arena_hold(Arena* arena) noexcept;
void arena_drop(Arena* arena) noexcept;

}  // namespace telbit::columns
