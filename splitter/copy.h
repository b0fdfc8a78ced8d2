// The copy step: members' local records from the source into the volume,
// with the member's name and the spinner on the screen; and the failures of
// a volume being written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "splitter/run_state.h"

namespace brisel {

// The volume's write failed (normally a full disk), or a read of `from`:
// the message, and exit_code::failure.  The volume and the scratch file stay
// as they are.
exit_code write_error(const volume_writer& w);
exit_code copy_read_error(const volume_writer& w, const std::string& from);
// A write of `count` bytes that must write them all.
exit_code write_checked(const volume_writer& w, uint16_t handle, const void* data, uint32_t count);

// The `size` bytes of a local record at `offset` of the source to offset
// `volume_at` of the volume, a large piece at a time, with the spinner
// brought to the screen before each piece.
exit_code copy_record(volume_writer& w, uint32_t offset, uint32_t size, uint32_t volume_at);

// Records up to this size are gathered: many of them are read from the
// source in a few large reads, in the order they stand there, and written to
// the volume in one write, as a file server moves small files.
constexpr uint32_t gathered_record_limit = 64u << 10;
// The most bytes of records gathered for one write.
constexpr uint32_t gather_window = 8u << 20;

// A gathered record: where it is in the source, its size, where it goes.
struct gathered_record {
    uint32_t source_offset = 0;
    uint32_t size = 0;
    uint32_t volume_offset = 0;  // back to back with the record before it
};

// What became of a gathered copy: the records before `whole` reached the
// volume; the one at `whole`, if any, failed in the read or in the write,
// after `failed_after` of its bytes were written.
struct gather_result {
    size_t whole = 0;
    bool write_failed = false;
    uint32_t failed_after = 0;
};
gather_result copy_gathered(volume_writer& w, const std::vector<gathered_record>& records);

// The spinner of a record of `size` bytes as the copy shows it: one
// character per 8192-byte step and one more, each followed by a backspace;
// up to the step that byte `moved` falls in, or whole.
void say_spinner(uint32_t size, uint32_t moved);
void say_whole_spinner(uint32_t size);

}  // namespace brisel
