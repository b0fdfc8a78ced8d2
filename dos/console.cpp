// Screen, keyboard, clock and speaker.
#include "dos/internal.h"

namespace dos::internal {
void console_start() {}
}  // namespace dos::internal
