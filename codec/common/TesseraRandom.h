// The pseudo-random generator and deck shuffle that shape the first-generation
// codec's dense rows and its invertible GF(2) blocks.
//
// Both are part of the recovery data format: the draws and the way a shuffle
// consumes them decide which columns every dense row combines, so neither may
// be "improved" (the modulo draw and the byte packing are the definition).
// Pure functions of their arguments; any thread may use its own generator.
#pragma once

#include <cstdint>

namespace tessera {

// PCG32 (XSH-RR): 64-bit state, odd increment, 32-bit outputs.
struct PCGRandom {
    uint64_t state = 0;
    uint64_t increment = 1;

    // Sequence q from a zero state: increment 2q + 1, state increment times
    // (multiplier + 1), the first step of the generator's own seeding folded in.
    void Seed(uint32_t sequence) noexcept;

    uint32_t Next() noexcept;
};

// Fills deck[0..count-1] with a permutation of 0..count-1 (inside-out
// shuffle, j = draw mod i). Above 256 entries each output gives two 16-bit
// draws, otherwise four byte draws; a short tail takes the high bytes of one
// more output, and a shuffle that used every draw exactly still takes and
// drops one more output.
void ShuffleDeck16(PCGRandom& generator, uint16_t* deck, uint32_t count) noexcept;

}  // namespace tessera
