#include "codec/blocks/TesseraV2SolveMemory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tessera_v2 {
namespace {

constexpr uint64_t kHugePageAdviceAbove = 0x1FFFFF;   // 2 MiB and more
constexpr uint64_t kPopulateAdviceAbove = 0x1FFFFFF;  // 32 MiB and more
constexpr uint32_t kPopulateAboveBlockCount = 31999;  // N >= 32000

#if defined(__linux__)
void GiveAdvice(const BlockAreaAdvice& advice) {
    if (advice.length == 0) return;
    void* start = reinterpret_cast<void*>(advice.start);
    const size_t length = static_cast<size_t>(advice.length);
#ifdef MADV_HUGEPAGE
    (void)madvise(start, length, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    if (advice.populate) (void)madvise(start, length, MADV_POPULATE_WRITE);
#endif
    (void)start;
    (void)length;
}

long PageSize() { return sysconf(_SC_PAGESIZE); }
#endif

}  // namespace

BlockAreaAdvice PlanBlockAreaAdvice(uintptr_t address, uint64_t bytes, uint32_t blockCount,
                                    long pageSize) noexcept {
    BlockAreaAdvice advice;
    if (bytes <= kHugePageAdviceAbove) return advice;
    if (pageSize <= 0) return advice;
    const uint64_t page = static_cast<uint64_t>(pageSize);
    if ((page & (page - 1)) != 0) return advice;
    // Round the start up to a page; neither the rounding nor the buffer's
    // end may wrap the address space.
    const uint64_t begin = address;
    if (begin > UINTPTR_MAX - (page - 1)) return advice;
    if (bytes - 1 > UINTPTR_MAX - begin) return advice;
    const uint64_t aligned = (begin + page - 1) & ~(page - 1);
    const uint64_t end = begin + bytes;
    if (aligned >= end) return advice;
    const uint64_t length = (end - aligned) & ~(page - 1);
    if (length <= kHugePageAdviceAbove) return advice;
    advice.start = static_cast<uintptr_t>(aligned);
    advice.length = length;
    advice.populate = blockCount > kPopulateAboveBlockCount && length > kPopulateAdviceAbove;
    return advice;
}

void AllocateBlockArea(std::vector<uint8_t>& area, uint64_t bytes, uint32_t blockCount) {
    if (bytes <= area.capacity()) {
        area.assign(static_cast<size_t>(bytes), 0);
        return;
    }
    // The old storage goes first, so that the two are never held together.
    std::vector<uint8_t>().swap(area);
    std::vector<uint8_t> fresh;
    if (bytes > fresh.max_size()) throw std::bad_alloc();
    // reserve() takes the storage without writing it, so the advice comes
    // before the first touch of any page.
    fresh.reserve(static_cast<size_t>(bytes));
#if defined(__linux__)
    GiveAdvice(PlanBlockAreaAdvice(reinterpret_cast<uintptr_t>(fresh.data()), bytes, blockCount,
                                   PageSize()));
#else
    (void)blockCount;
#endif
    fresh.resize(static_cast<size_t>(bytes));
    area.swap(fresh);
}

void AllocateRangeBlockArea(std::vector<uint8_t>& area, uint64_t bytes) {
    if (bytes <= area.capacity()) {
        area.assign(static_cast<size_t>(bytes), 0);
        return;
    }
    std::vector<uint8_t>().swap(area);
    if (bytes > area.max_size()) throw std::bad_alloc();
    area.resize(static_cast<size_t>(bytes));
}

void FreeBlockStorage(std::vector<uint8_t>& area) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
    const long pageSize = PageSize();
    if (pageSize > 0 && area.capacity() != 0) {
        // Only whole pages of the storage: the allocator keeps its own
        // records next to it.
        const auto page = static_cast<uintptr_t>(pageSize);
        const auto begin = reinterpret_cast<uintptr_t>(area.data());
        const uintptr_t first = (begin + page - 1) / page * page;
        const uintptr_t last = (begin + area.capacity()) / page * page;
        if (first < last)
            (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
#endif
    std::vector<uint8_t>().swap(area);
}

std::unique_ptr<uint8_t[]> AllocateScratchBlocks(uint64_t bytes) {
    if (bytes > SIZE_MAX) throw std::bad_alloc();
    // Left uninitialised, so the advice still comes before the first touch.
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[static_cast<size_t>(bytes)]);
#if defined(__linux__)
    GiveAdvice(PlanBlockAreaAdvice(reinterpret_cast<uintptr_t>(scratch.get()), bytes, 0,
                                   PageSize()));
#endif
    return scratch;
}

}  // namespace tessera_v2
