// The system facts that are the same on every platform.
#include "engine/io/sysinfo.h"

#include <thread>

namespace dulo::sysinfo {

unsigned cores() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

}  // namespace dulo::sysinfo
