// Writing the volumes: complete ZIP archives named destination + base name +
// number + ".ZIP", each holding the entries its plan places, their central
// directory (gathered in the scratch file C_DIR.CDR) and an end record.
#pragma once

#include <string>

#include "splitter/run_state.h"

namespace brisel {

// The name of volume `zipnum`: the destination word as a plain prefix.
std::string volume_name(const settings& options, int zipnum);

// Nothing is created that is the source itself: not the scratch file, not
// any volume the run can reach.  Remembers the source's canonical name for
// the same check on each volume as it is begun.
exit_code refuse_source_as_output(const settings& options, const source_archive& source, volume_state& volume);

// Takes over the Ctrl-Break vector (INT 23h): a break (Ctrl-C, Ctrl-Break,
// SIGINT, SIGTERM, SIGHUP, SIGQUIT) found at any break check ends the run at
// once with exit code 1, the unfinished volume and the scratch file removed,
// so that nothing half-written looks like an archive; finished volumes stay.
void install_break_handler(run_state& run);

// The volume loop with its prompts, from the first disk to the last volume.
// The settings and the source are only read; the volume being written and
// the I/O block its copies pass through are the writer's own.
exit_code write_volumes(const settings& options, const source_archive& source, volume_state& volume, io_block& io);

}  // namespace brisel
