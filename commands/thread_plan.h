// How many worker threads each command takes: the one place where the plans
// of the commands are made, so that the commands, the help texts that quote
// their figures and the bench agree.
//
// Create and repair plan from the memory their work really needs at each
// thread count (createMemory, repairMemory: the codec's own work for the
// segment's block count and block size, with every buffer of the run),
// take as many threads as the work can keep busy on all cores but the
// consuming thread's, and only as many as the memory budget holds. Work that
// cannot fit even on one thread is refused before any of it starts, with
// what it needs. The checks of verify, scrub and info need no memory worth
// counting.
//
// Plain functions of their arguments and the machine; any thread may call
// them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/container/params.h"
#include "engine/ops/report.h"

namespace dulo {

// The most threads an automatic plan of the readers of verify, scrub and
// info takes.
inline constexpr std::uint32_t kCheckThreadCap = 4;
// The check of a repaired copy before it takes the file's place holds up the
// whole repair and shares the machine with nothing of the repair's own: it
// takes every core but the consuming thread's.
inline constexpr std::uint32_t kRecheckThreadCap = 64;

// The machine the plans are made for: its cores and memory as the system
// tells them, unless a hook replaces them. The shipped program installs none;
// a test build does (console/test_machine.cpp), so that a test of a plan's
// refusal does not depend on the memory of the machine it runs on.
using MachineFactsHook = void (*)(detail::MachineFacts& facts);
extern constinit MachineFactsHook g_machineFactsHook;
detail::MachineFacts machineFacts();

// `requested` is the user's --threads (0 or less: automatic), `budget` the
// --memory budget in bytes (0: automatic). A request is taken as it is (at
// most 64). Throws UsageError "blocks of <size> in segments of <size> need
// about <memory> per thread; this machine has <memory> - use smaller blocks
// (-b) or segments (-s)." when even one thread needs more memory than the
// machine has (or has free: "... has <memory> free - ..."), and the Errors of
// createMemory for a shape create refuses.
ThreadPlan planCreateThreads(std::int64_t requested, std::uint64_t fileSize, const Params& params,
                             std::uint64_t budget);
// The same for the rebuild of the damage `report` lists, whose block sizes
// and counts come from the container: Error "blocks of <size> in segments of
// <size> need about <memory> per thread to repair; this machine has <memory>
// - nothing was changed." when one thread cannot fit.
ThreadPlan planRepairThreads(std::int64_t requested, const Report& report, std::uint64_t budget);
// Reading and checking needs no memory worth counting.
ThreadPlan planCheckThreads(std::int64_t requested);
ThreadPlan planRecheckThreads(std::int64_t requested);

// What the help texts quote, worked out by the plans themselves: the memory
// of a create and of a repair (one damaged block in every segment) of a
// 1 GiB file in 256 MiB segments of 8 KiB blocks, the automatic shape, on two
// threads, in units of the segment size; and of a create of a file of two
// 32 MiB blocks on one thread, in units of the block size.
double createSegmentsOfMemory();
double repairSegmentsOfMemory();
double createBlocksOfMemoryAtTwoBlocks();

namespace detail {

// The memory work takes at a given thread count.
using MemoryAt = std::function<std::uint64_t(std::uint32_t threads)>;

// The plan of work whose memory at t threads is `memoryAt(t)`, which can keep
// `usable` threads busy, on `machine`: a request as it is; automatic, the
// most threads up to `usable` and all cores but one whose memory the budget
// (`budgetOverride`, or a share of the machine's memory as planThreads takes
// it) holds, at least one. `ThreadPlan::perThread` is the memory of one
// thread, `ThreadPlan::memory` that of the count chosen.
ThreadPlan planByMemory(const MachineFacts& machine, std::int64_t requested, std::uint32_t usable,
                        const MemoryAt& memoryAt, std::uint64_t budgetOverride);

// The refusal of work whose one thread needs `perThread` bytes on `machine`,
// or an empty text when it fits (or the machine does not tell its memory):
// "blocks of <size> in segments of <size> need about <memory> per thread<what>;
// this machine has <memory>[ free] - <advice>", the need rounded up and the
// machine's memory down.
std::string refusalFor(const MachineFacts& machine, std::uint64_t perThread,
                       std::uint32_t blockSize, std::uint64_t segmentSize, const char* what,
                       const char* advice);

// A report of one damaged block in the middle of each of `segments`
// segments of `segmentSize` bytes in blocks of `blockSize`, the recovery
// blocks of the default level intact, made without the codec: what a repair
// of a container of that shape plans for.
Report sampleDamage(std::uint64_t segments, std::uint64_t segmentSize, std::uint32_t blockSize);

ThreadPlan planCreateThreadsOn(const MachineFacts& machine, std::int64_t requested,
                               std::uint64_t fileSize, const Params& params, std::uint64_t budget);
ThreadPlan planRepairThreadsOn(const MachineFacts& machine, std::int64_t requested,
                               const Report& report, std::uint64_t budget);

}  // namespace detail

}  // namespace dulo
