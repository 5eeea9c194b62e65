// The precode solver's block area: L blocks of bb bytes that every phase of a
// solve works in and that finally becomes the caller's output. It is the
// largest buffer of a solve (up to gigabytes), so it is allocated once,
// given the kernel's memory advice before its first write, and only then
// zeroed.
//
// Advice, Linux only (elsewhere the step is skipped): from 2 MiB of whole
// pages on, ask for huge pages; for N >= 32000 and 32 MiB of whole pages
// also pre-fault the buffer, since the solver's scattered block accesses
// would otherwise fault page by page. The advice changes speed only; its
// results are ignored.
//
// Pure functions and per-call buffers; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessera_v2 {

// What to advise for a buffer: the page-aligned range [start, start + length)
// inside it (length 0: no advice at all) and whether to pre-fault it.
struct BlockAreaAdvice {
    uintptr_t start = 0;
    uint64_t length = 0;
    bool populate = false;
};

// The advice for `bytes` bytes at `address` in a system of `blockCount`
// peel columns, with the given page size (no advice unless it is a positive
// power of two).
BlockAreaAdvice PlanBlockAreaAdvice(uintptr_t address, uint64_t bytes, uint32_t blockCount,
                                    long pageSize) noexcept;

// Makes `area` exactly `bytes` zero bytes. Storage `area` already holds is
// kept when it is large enough: it is only zeroed, which spares a caller
// that solves message after message the faulting in of fresh pages.
// Otherwise the storage is fresh, advised as above on the way (the page size
// from sysconf). Throws std::bad_alloc or std::length_error when the storage
// cannot be had; `area` is then empty.
void AllocateBlockArea(std::vector<uint8_t>& area, uint64_t bytes, uint32_t blockCount);

// AllocateBlockArea for the area of one byte range of a solve whose ranges
// run at once on several threads, without any advice. A pre-fault holds the
// process's address-space lock while it faults a whole area in, so the
// ranges' pre-faults run one after another; and where fresh memory must
// first be backed by a host (a virtual machine that hands free memory back),
// fresh huge pages came at a quarter of the rate of small ones: a 256 MiB
// segment's solve on 8 ranges took 0.55 s with the advice and 0.33 s without.
void AllocateRangeBlockArea(std::vector<uint8_t>& area, uint64_t bytes);

// Frees block storage after handing its pages back first (Linux; elsewhere
// it is only freed). Several threads freeing areas at once would otherwise
// take turns, since freeing a mapping holds the address-space lock while
// its pages are given back, whereas giving pages back shares that lock.
void FreeBlockStorage(std::vector<uint8_t>& area) noexcept;

// `bytes` bytes of uninitialised scratch storage with the block area's
// huge-page advice (never pre-faulted). Throws std::bad_alloc when the
// storage cannot be had.
std::unique_ptr<uint8_t[]> AllocateScratchBlocks(uint64_t bytes);

}  // namespace tessera_v2
