// What the file modules of the layer share among themselves (handles.cpp,
// sharing.cpp, file_io.cpp, entries.cpp, attributes.cpp, search.cpp,
// errors.cpp): the handle table, SHARE's rules, the answer to a failed move
// of file data, DOS's packed date and time, the disk transfer area.  Not for
// the other modules.
#pragma once

#include "dos/files/disk.h"

#include <sys/types.h>

#include <ctime>
#include <string>

namespace dos::disk {

// ---------------------------------------------------------------------------
// SHARE's rules (sharing.cpp)

// What an open does to a file and what it denies every other open of it, as
// role bits.  Two opens of one file conflict when one has a role that the
// other denies: reading beside "denies reading", writing beside "denies
// writing".
struct sharing {
    static constexpr uint8_t reads = 1, writes = 2, denies_read = 4, denies_write = 8;
    uint8_t roles = 0;

    // The roles another open may not have beside this one.
    constexpr uint8_t forbidden() const { return uint8_t((roles & 3) << 2 | (roles >> 2 & 3)); }
    constexpr bool conflicts(sharing other) const { return (roles & other.forbidden()) != 0; }
};
// An open with access `mode` (0-2) and the sharing bits `share` (70h).
sharing sharing_of(uint8_t mode, uint8_t share);
// Create (3Ch) counts as an open for reading and writing in compatibility
// mode, over an existing file as well; delete and rename count as writing.
constexpr sharing creating{sharing::reads | sharing::writes};
constexpr sharing changing_entry{sharing::writes};

// The part of other processes: an open host descriptor `fd` of the file takes
// the host locks that say what `wanted` does and denies, unless another
// process's open (or another handle's) forbids it.  `writable`: `fd` was
// opened for writing.  `unsupported`: the host has no locks for this file,
// nothing is taken, and the handle goes without them.
enum class host_sharing { taken, refused, unsupported };
host_sharing take_host_sharing(int fd, sharing wanted, bool writable);

// Whether an open handle of this program forbids `wanted` on the host file
// (told apart by device and inode, so another name, another drive or a hard
// link of the same file counts as the same file) (handles.cpp).  `follow`:
// through a symbolic link, as an open reads through one; else a link is an
// entry of its own, which no handle holds.
bool held_here(const std::string& host, sharing wanted, bool follow = true);

// Delete and rename: the entry's file held as an open for writing while the
// entry changes, so that no open that denies writing comes between the check
// and the change.  `refused`: a handle of this program or of another process
// denies writing (error 32).  A symbolic link is an entry of its own, and an
// entry that is no regular file, or that the host will not open, is not held.
struct entry_hold {
    int fd = -1;
    bool refused = false;
    entry_hold(const parent_dir& dir, const resolved& entry);
    ~entry_hold();
    entry_hold(const entry_hold&) = delete;
    entry_hold& operator=(const entry_hold&) = delete;
};

// ---------------------------------------------------------------------------
// Handles (handles.cpp)

enum class handle_kind { unused, file, console, null_device };

struct open_file {
    handle_kind what = handle_kind::unused;
    int fd = -1;
    // The file pointer: reads and writes go to it on the host file, so that a
    // seek (42h) costs no host call.  No other process shares it: EXEC's
    // children get no handles.
    off_t position = 0;
    uint8_t mode = 0;
    int drive = 0;
    bool written = false;
    bool time_set = false;  // 5701h: the stamp survives later writes
    struct timespec stamp{};
    dev_t dev = 0;          // the host file, for the sharing rules
    ino_t ino = 0;
    sharing shared;         // what the handle does and denies
};

// The open handle `h`, or null when it is not open.
open_file* handle_of(uint16_t h);

// A regular file of a directory opened with `flags` (close-on-exec, never a
// controlling terminal, never waiting on a FIFO): its descriptor, or -1 with
// errno set (EACCES for an entry that is no regular file).
int open_host(const parent_dir& dir, const std::string& name, int flags);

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
// Whether a path names a host symbolic link (entries.cpp).
uint16_t entry_is_link(std::string_view path, bool& link);
void attributes_start();
void search_start();
void errors_start();

}  // namespace dos::disk
