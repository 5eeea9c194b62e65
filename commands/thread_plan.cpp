#include "commands/thread_plan.h"

namespace dulo {

double createSegmentsPerThread(std::uint32_t level) {
  return level / 100.0 + kCreateSegmentsPerThread;
}

std::uint64_t createBytesPerThread(std::uint32_t level, std::uint64_t segmentSize) {
  return static_cast<std::uint64_t>(createSegmentsPerThread(level) *
                                    static_cast<double>(segmentSize));
}

std::uint64_t repairBytesPerThread(std::uint64_t segmentSize) {
  return static_cast<std::uint64_t>(static_cast<double>(segmentSize) * kRepairSegmentsPerThread);
}

ThreadPlan planCreateThreads(std::int64_t requested, std::uint32_t level, std::uint64_t segmentSize,
                             std::uint64_t budget) {
  return planThreads(requested, createBytesPerThread(level, segmentSize), kCreateThreadCap, budget);
}

ThreadPlan planRepairThreads(std::int64_t requested, std::uint64_t segmentSize,
                             std::uint64_t budget) {
  return planThreads(requested, repairBytesPerThread(segmentSize), kRepairThreadCap, budget);
}

ThreadPlan planCheckThreads(std::int64_t requested) {
  return planThreads(requested, 0, kCheckThreadCap, 0);
}

ThreadPlan planRecheckThreads(std::int64_t requested) {
  return planThreads(requested, 0, kRecheckThreadCap, 0);
}

}  // namespace dulo
