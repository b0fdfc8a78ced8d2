// Memory control blocks, program segment prefix, EXEC, EMS and mouse.
#include "dos/internal.h"

namespace dos::internal {
void machine_start() {}
}  // namespace dos::internal
