// The draw order of the first-generation codec's dense rows, shared by the
// matrix side (bit rows) and the value side (blocks), which must replay it
// exactly: per group of D peel columns, four deck shuffles and one running
// sum that starts with about half the group and changes by two columns per
// dense row.
#pragma once

#include <cstdint>

#include "codec/common/TesseraRandom.h"

namespace tessera {

// reset() clears the running sum, add(column) adds a peel column to it and
// emit(denseRow) adds the sum to that dense row. denseCount is 1..500.
template <class Reset, class Add, class Emit>
void WalkDenseRows(uint32_t denseSeed, uint32_t blockCount, uint32_t denseCount, Reset reset,
                   Add add, Emit emit) {
    const uint32_t d = denseCount;
    const uint32_t half = (d + 1) / 2;
    const uint32_t floorHalf = d / 2;
    uint16_t rows[512];
    uint16_t deck[512];
    PCGRandom generator;
    generator.Seed(denseSeed);
    for (uint32_t g = 0; g < blockCount; g += d) {
        const uint32_t m = blockCount - g < d ? blockCount - g : d;
        // Entries past a short last group are skipped but still shuffled, so
        // the generator advances as for a full group.
        auto take = [&](uint16_t k) {
            if (k < m) add(g + k);
        };
        ShuffleDeck16(generator, rows, d);
        ShuffleDeck16(generator, deck, d);
        reset();
        for (uint32_t k = 0; k < half; ++k) take(deck[k]);
        emit(rows[0]);
        ShuffleDeck16(generator, deck, d);
        for (uint32_t i = 0; i < floorHalf; ++i) {
            take(deck[i]);
            take(deck[half + i]);
            emit(rows[1 + i]);
        }
        ShuffleDeck16(generator, deck, d);
        for (uint32_t i = 0; i + 1 < half; ++i) {
            take(deck[i]);
            take(deck[half + i]);
            emit(rows[1 + floorHalf + i]);
        }
    }
}

}  // namespace tessera
