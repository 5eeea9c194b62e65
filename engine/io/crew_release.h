// Freeing a worker's large buffers on its crew. Giving pages back costs the
// system about as much per byte as faulting them in did, and one thread
// freeing hundreds of megabytes keeps the others waiting for it: the crew
// discards a piece each, and what is left to free costs little.
#pragma once

#include <initializer_list>

#include "engine/io/buffer.h"
#include "engine/io/range_crew.h"

namespace dulo {

// Releases every buffer; the crew's threads first discard their pages, a
// piece each. The buffers hold nothing afterwards, even when the crew fails.
void releaseOnCrew(RangeCrew& crew, std::initializer_list<Buffer*> buffers) noexcept;

}  // namespace dulo
