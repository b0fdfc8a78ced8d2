// Drives, paths, names, files, directories and searches.
#include "dos/internal.h"

namespace dos::internal {
void files_start() {}
}  // namespace dos::internal
