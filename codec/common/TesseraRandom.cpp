/*
 * Expands a sequence number into a repeatable stream of 32-bit outputs and spends that stream on
 * permutations. Seed sets both state words, Next advances the state, and ShuffleDeck16 cuts each
 * output into draws for PlaceCard. A shuffle advances the caller's generator, so the order of
 * shuffles and other draws on one generator changes what each of them gets.
 */
#include "codec/common/TesseraRandom.h"

#include <bit>

namespace tessera {

namespace {

constexpr uint64_t kMultiplier = 6364136223846793005ULL;

// One inside-out step: position i takes a random earlier entry's value and
// that entry becomes i.
inline void PlaceCard(uint16_t* deck, uint32_t i, uint32_t draw) {
    // Needs i >= 1. Because j < i, no value ends at its own index once count is 2 or more: count 2
    // gives 1, 0.
    const uint32_t j = draw % i;
    deck[i] = deck[j];
    deck[j] = static_cast<uint16_t>(i);
}

}  // namespace

void PCGRandom::Seed(uint32_t sequence) noexcept {
    // Widening before doubling keeps the top bit of sequences from 2^31 up.
    increment = 2 * static_cast<uint64_t>(sequence) + 1;
    state = increment * (kMultiplier + 1);
}

uint32_t PCGRandom::Next() noexcept {
    const uint64_t old = state;
    state = old * kMultiplier + increment;
    const uint32_t xorShifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
    return std::rotr(xorShifted, static_cast<int>(old >> 59));
}

void ShuffleDeck16(PCGRandom& generator, uint16_t* deck, uint32_t count) noexcept {
    if (count == 0) {
        return;
    }
    deck[0] = 0;
    uint32_t i = 1;
    // With at most 256 entries i stays below 256, so a byte draw can reach every j < i.
    if (count > 256) {
        for (;;) {
            const uint32_t draw = generator.Next();
            const uint32_t left = count - i;
            if (left >= 2) {
                PlaceCard(deck, i, draw & 0xFFFF);
                PlaceCard(deck, i + 1, draw >> 16);
                i += 2;
                continue;
            }
            if (left == 1) {
                PlaceCard(deck, i, draw & 0xFFFF);
            }
            return;
        }
    }
    for (;;) {
        const uint32_t draw = generator.Next();
        const uint32_t left = count - i;
        if (left >= 4) {
            for (uint32_t k = 0; k < 4; ++k) {
                PlaceCard(deck, i + k, (draw >> (8 * k)) & 0xFF);
            }
            i += 4;
            continue;
        }
        // A short tail ends on byte 2: 3 left use bytes 0-1-2, 2 left 1-2, 1 left 2.
        const uint32_t firstByte = 3 - left;
        for (uint32_t k = 0; k < left; ++k) {
            PlaceCard(deck, i + k, (draw >> (8 * (firstByte + k))) & 0xFF);
        }
        return;
    }
}

}  // namespace tessera
