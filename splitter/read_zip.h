// Reading the source archive: opening it, the counting walk over its local
// headers, loading and checking the central directory, and ordering the
// entries by compressed size; then the optional listing of the entries.
#pragma once

#include "splitter/run_state.h"

namespace brisel {

// Opens the source named by run.options, counts its local records, loads and
// checks the central directory and orders it into run.source.  Messages of a
// failure are on the screen when it returns anything but success.
exit_code load_source(run_state& run);
void close_source(source_archive& src);

// In interactive mode: asks whether to list the entries, and lists them in
// table order on 'Y' or 'y'.
void offer_listing(const run_state& run);

}  // namespace brisel
