// The codec's one rule for memory exhaustion inside: only the standard
// allocation and length failures travel as exceptions, and they are turned
// into Tessera_OOM at the boundary of each stage. Any thread.
#pragma once

#include <new>
#include <stdexcept>

#include "codec/common/tessera.h"

namespace tessera_v2 {

// Runs `body` (which returns a TesseraResult_t and throws nothing but the
// two standard memory failures) and reports those as Tessera_OOM.
template <typename Body>
TesseraResult_t ReportingOutOfMemory(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Tessera_OOM;
    } catch (const std::length_error&) {
        return Tessera_OOM;
    }
}

}  // namespace tessera_v2
