// What the file modules of the layer share among themselves (handles.cpp,
// file_io.cpp, entries.cpp, attributes.cpp, search.cpp, errors.cpp): the
// handle table, the answer to a failed move of file data, DOS's packed date
// and time, the disk transfer area.  Not for the other modules.
#pragma once

#include "dos/disk.h"

#include <sys/types.h>

#include <ctime>
#include <string>

namespace dos::disk {

// ---------------------------------------------------------------------------
// Handles (handles.cpp)

enum class handle_kind { unused, file, console, null_device };

struct open_file {
    handle_kind what = handle_kind::unused;
    int fd = -1;
    uint8_t mode = 0;
    int drive = 0;
    bool written = false;
    bool time_set = false;  // 5701h: the stamp survives later writes
    struct timespec stamp{};
    dev_t dev = 0;          // the host file, for the sharing rules
    ino_t ino = 0;
    uint8_t share = 0;      // sharing bits of the open mode (70h)
};

// The open handle `h`, or null when it is not open.
open_file* handle_of(uint16_t h);

// DOS's packed local date and time of a host time (DOS dates run from 1980
// to 2107; earlier and later times give the first and last of them).
void pack_time(time_t t, uint16_t& time, uint16_t& date);

// ---------------------------------------------------------------------------
// Failed host calls (errors.cpp)

// Retry answers are honoured this often, so that a handler that always says
// retry cannot hang the program on a dead medium.
constexpr int retry_limit = 100;

// What a read or write of file data does after the host call failed (errno
// set): call again (interrupted, or the handler said retry), stop with the
// bytes moved so far (ignore), or fail the call, which is then answered.
enum class step { again, stop, failed };
step after_failed_move(regs& r, int drive, io kind, int& attempts);

// ---------------------------------------------------------------------------
// Attributes (attributes.cpp)

// Whether DOS sees an entry as read-only.
bool dos_read_only(const std::string& host, const std::string& parent);
// The attributes given to a new file, on its open descriptor.
void apply_attributes(int fd, uint8_t attributes);

// ---------------------------------------------------------------------------
// The disk transfer area (search.cpp)

// Whether the DTA is still DOS's default, the running program's PSP at 80h;
// after a typed find call has lent it out, it is made the default again.
bool dta_is_default();
void use_default_dta();

// ---------------------------------------------------------------------------
// Each module's services, registered from files_start (handles.cpp).

void file_io_start();
void entries_start();
void attributes_start();
void search_start();
void errors_start();

}  // namespace dos::disk
