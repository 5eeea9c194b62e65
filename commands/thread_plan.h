// How many worker threads each command takes and the memory it counts per
// thread: the one place the automatic caps and memory factors live, so the
// commands, the help texts that quote them and the bench agree. Plain
// functions of their arguments and the machine; any thread may call them.
#pragma once

#include <cstdint>

#include "engine/container/params.h"

namespace dulo {

// The most threads an automatic plan takes: create's encoders, repair's
// rebuilders, and the readers of verify, scrub, info and the checks inside
// repair.
inline constexpr std::uint32_t kCreateThreadCap = 8;
inline constexpr std::uint32_t kRepairThreadCap = 8;
inline constexpr std::uint32_t kCheckThreadCap = 4;
// The check of a repaired copy before it takes the file's place holds up the
// whole repair and shares the machine with nothing of the repair's own: it
// takes every core but the consuming thread's.
inline constexpr std::uint32_t kRecheckThreadCap = 64;

// A create worker holds its segment, the codec's work for it and the recovery
// blocks in flight: this many segments on top of level/100.
inline constexpr double kCreateSegmentsPerThread = 2.4;
// A repair worker holds its chunk, the whole recovered segment and the
// decoder.
inline constexpr double kRepairSegmentsPerThread = 3.4;

// The memory of one create worker in segments: level/100 + 2.4.
double createSegmentsPerThread(std::uint32_t level);

// The bytes of one worker, the product truncated to whole bytes.
std::uint64_t createBytesPerThread(std::uint32_t level, std::uint64_t segmentSize);
std::uint64_t repairBytesPerThread(std::uint64_t segmentSize);

// `requested` is the user's --threads (0 or less: automatic), `budget` the
// --memory budget in bytes (0: automatic).
ThreadPlan planCreateThreads(std::int64_t requested, std::uint32_t level, std::uint64_t segmentSize,
                             std::uint64_t budget);
ThreadPlan planRepairThreads(std::int64_t requested, std::uint64_t segmentSize,
                             std::uint64_t budget);
// Reading and checking needs no memory worth counting.
ThreadPlan planCheckThreads(std::int64_t requested);
ThreadPlan planRecheckThreads(std::int64_t requested);

}  // namespace dulo
