// The bytes the codec test program holds through the global allocation
// functions (replaced in TesseraV2SolveOomTest.cpp), all threads together:
// what a call allocates at its peak, measured without the machine's memory.
//
// Threads: any; the counts are atomic, and Start affects the whole program.
#pragma once

#include <cstdint>

namespace allocation_meter {

// False where the sizes of allocations cannot be known (outside glibc).
bool Available();

// Starts counting the peak from what is held now.
void Start();

// What is held now, and the most held since Start.
uint64_t Held();
uint64_t MostHeld();

}  // namespace allocation_meter
