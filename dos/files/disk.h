// What the drive, name and file modules of the layer share (names.cpp,
// paths.cpp and the file modules of files.h).  Not for programs, and not for
// the other modules.
#pragma once

#include "dos/console/cp437.h"
#include "dos/machine/internal.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dos::disk {

// ---------------------------------------------------------------------------
// Names (names.cpp)

// Host names are UTF-8; DOS names are code page 437 in DOS's upper case.
using internal::dos_upper;
using internal::utf8_to_cp437;
// A name as a program spelled it (code page 437 bytes, or UTF-8 when it is
// valid UTF-8 already) as the host name to create, and as DOS sees it (code
// page 437, upper case).
std::string host_name_for(std::string_view spelled);
std::string dos_form(std::string_view spelled);
// A name DOS would accept as a file name (upper case already): 1-8
// characters, an optional dot with 1-3 more, none of the refused ones.
bool valid_83(std::string_view name);
// DOS wildcard match of an upper-case 8.3 name against a pattern.
bool wildcard_match(std::string_view pattern, std::string_view name);
// The 11-byte blank-padded form (FCB form) of a name or pattern, `*` filled
// with `?` to the end of its part.
std::string fcb_form(std::string_view name);

// One entry of a directory as DOS sees it.
struct entry {
    std::string host;  // host name, bytes as on disk
    std::string dos;   // 8.3 name in code page 437, upper case
};
// The DOS view of a host directory, sorted by host name bytes; "." and ".."
// are not in it.  Shared with the layer's cache of listings, never copied.
struct listing {
    std::vector<entry> entries;
    std::unordered_map<std::string, size_t> by_dos;  // 8.3 name -> index
    const entry* find_host(std::string_view host) const;
};
using listing_ptr = std::shared_ptr<const listing>;
// Null when the directory cannot be read (errno set).  The second form takes
// the directory's stat, which revalidates the cached listing.
listing_ptr list_directory(const std::string& host_dir);
listing_ptr list_directory(const std::string& host_dir, const struct stat& st);
// Look one DOS path element up in a host directory whose stat the caller
// holds: the 8.3 name, then the exact host name, then the host name without
// regard to case.  False when absent.  `found` gets the entry's host and DOS
// names; `entry_st`, when given, the lstat of the entry (false when it is gone).
bool lookup(const std::string& host_dir, const struct stat& dir_st, std::string_view element, entry& found,
            struct stat* entry_st);
// Forget the cached listing of a directory after a change made through it.
void changed(const std::string& host_dir);

// ---------------------------------------------------------------------------
// Drives and paths (paths.cpp)

struct drive_state {
    std::string root;                    // host root, empty: no such drive
    uint64_t root_dev = 0;
    std::vector<std::string> host_dirs;  // current directory, host names below root
    std::vector<std::string> dos_dirs;   // the same directories by their DOS names
};
drive_state& drive(int d);  // 0 = A
int current_drive_index();
void set_current_drive(int d);

// A DOS path taken apart: the directory it names an entry of, and the entry.
struct resolved {
    int drive = 0;
    std::vector<std::string> host_dirs;  // directory, host names below root
    std::vector<std::string> dos_dirs;   // the same directories by their DOS names
    std::string parent;                  // host path of that directory
    std::string last;                    // last element as spelled; empty: the directory itself
    std::string host_name;               // host name of the last element when it exists
    std::string dos_name;                // its DOS name (empty when it does not exist)
    bool exists = false;                 // last element found (or names the directory itself)
    std::string host;                    // host path of the entry (parent + host_name or last)
};
// Every element but the last must be an enterable directory (3 otherwise); the
// last is looked up but may be missing.  15 for a drive that does not exist.
uint16_t resolve(std::string_view dos_path, resolved& out);
std::string join(const std::string& root, const std::vector<std::string>& parts);
uint16_t dos_path_of_host(std::string_view host_path, std::string& dos_path);
uint16_t map_host_directory(std::string_view host_dir, std::string& root);
uint16_t temporary_drive(std::string& root);
// The directory of a resolved entry, opened again beneath its drive's root
// without following any symbolic link, so that a link put in place of a
// directory after the lookup cannot lead outside.  Calls that change entries
// go through it (openat, unlinkat, ...).
struct parent_dir {
    int fd = -1;
    explicit parent_dir(const resolved& res);
    ~parent_dir();
    parent_dir(const parent_dir&) = delete;
    parent_dir& operator=(const parent_dir&) = delete;
};
// A host directory that DOS may enter: a real directory (never a symbolic
// link) on the file system of its parent.
bool enterable(const std::string& host_path, const std::string& parent_path);
// The DOS names of host directories below a drive root ("" at the root).
bool dos_names(int d, const std::vector<std::string>& host_dirs, std::string& path);
void paths_start();
// A name a new file or directory may be created with (no wildcards or
// control characters; the rest is kept exactly as spelled).
bool valid_new_name(std::string_view name);
// The host directory that holds a host path ("/" for the top).
std::string parent_of(const std::string& host_path);
// A string in the transfer area (pop it again), and one INT 21h call with a
// path in DS:DX and the other registers of `r`: 0 or the DOS error code.
far_ptr push_string(std::string_view s);
error call_with_path(uint16_t ax, std::string_view path, regs& r);
error call_with_path(uint16_t ax, std::string_view path);
// The other side: the path a service is given in DS:DX.
inline std::string path_in_dx(const regs& r) { return read_asciiz(far_ptr{r.dx, r.ds}, 0xFFFF); }

// ---------------------------------------------------------------------------
// Errors (errors.cpp) and attributes (attributes.cpp)

using internal::dos_error;
using internal::fail;
using internal::ok;
// A host call that failed with `err`: a failure of the device or medium
// raises INT 24h first, and the answer decides.  False: run the call again
// (retry).  True: the call is over, with carry and the DOS error in `r`, or
// with carry clear when the handler said ignore and the call is `ignorable`
// (an open that made no handle is not).
enum class io { other, reading, writing };
bool host_failed(regs& r, int err, int drive, io kind, int& attempts, bool ignorable = true);
// Attributes of a host entry as DOS sees it; false when it does not exist.
bool entry_attributes(const std::string& host_path, const std::string& parent, uint8_t& attributes);
// The same from the entry's lstat; `directory`: a directory DOS may enter.
uint8_t attributes_of(const std::string& host_path, const struct stat& st, bool directory);

}  // namespace dos::disk
