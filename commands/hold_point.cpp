/*
 * Holds the hook pointer, null before any dynamic initializer runs.
 */
#include "commands/hold_point.h"

namespace dulo {

constinit HoldHook g_holdHook = nullptr;

}  // namespace dulo
