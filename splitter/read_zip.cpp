// brisel, the archive splitter: reads one ZIP archive and writes its members,
// largest first, into numbered complete ZIP archives (volumes) that each stay
// under a size limit: the -m value, or the free space of the destination disk.
#include "splitter/read_zip.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "splitter/usage.h"
#include "zipfmt/zipfmt.h"

namespace brisel {

bool muted = false;

namespace {

// ---------------------------------------------------------------------------
// Screen output.  Text is gathered and handed to DOS in larger writes; it is
// flushed before every key is read, before standard error is written and at
// the end, so what the user sees comes out in the same order.

std::string out_buf;

void flush_out() {
    if (!out_buf.empty() && !muted) dos::print(out_buf);
    out_buf.clear();
}

void say(std::string_view text) {
    if (muted) return;
    out_buf += text;
    if (out_buf.size() >= 4096) flush_out();
}

[[gnu::format(printf, 1, 2)]] std::string format(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    std::vsnprintf(s.data(), s.size() + 1, f, again);
    va_end(again);
    return s;
}

// ---------------------------------------------------------------------------
// Source reading

constexpr uint32_t io_size = 8192;  // copies run in steps of this, one spinner character each
uint8_t buffer[io_size];            // header and end record images

// The I/O block in the program's conventional memory: DOS reads the source
// into it and writes the volumes from it, so the data is never copied on the
// way.
constexpr uint32_t block_size = 0xFFF0;  // the most one DOS call moves, in paragraphs
constexpr uint16_t block_paragraphs = block_size / 16;
uint16_t io_segment = 0;

uint8_t* io_block() { return dos::memory() + (uint32_t(io_segment) << 4); }

// Shrinks the program's own block, which DOS gave all free memory at start,
// and takes the I/O block from what that frees.
bool obtain_io_block() {
    if (io_segment != 0) return true;
    const uint16_t psp = dos::get_psp();
    // The block's size, in paragraphs, stands in its memory control block.
    uint16_t size = dos::peekw(uint16_t(psp - 1), 3), largest = 0;
    if (size > block_paragraphs + 0x1000 + 1)
        dos::resize_memory(psp, uint16_t(size - block_paragraphs - 1), largest);
    return dos::allocate_memory(block_paragraphs, io_segment, largest) == 0;
}

// INT 21h 3Fh and 40h on the I/O block, `count` at most FFFFh.
uint16_t block_read(uint16_t handle, uint32_t count, uint32_t& done) {
    done = 0;
    while (done < count) {
        dos::regs r;
        r.ax = 0x3F00;
        r.bx = handle;
        r.cx = uint16_t(count - done);
        r.ds = io_segment;
        r.dx = uint16_t(done);
        dos::intr(0x21, r);
        if (r.carry()) return r.ax;
        if (r.ax == 0) break;
        done += r.ax;
    }
    return 0;
}

[[maybe_unused]] uint16_t block_write(uint16_t handle, uint32_t count, uint32_t& done) {
    dos::regs r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = uint16_t(count);
    r.ds = io_segment;
    r.dx = 0;
    dos::intr(0x21, r);
    done = r.carry() ? 0 : r.ax;
    return r.carry() ? r.ax : 0;
}

// Memory left for the loading line: the records count against a fixed pool of
// 64 MB, as a DOS program's records counted against the far heap.  A record
// costs its fixed central header and three far pointers plus its buffers, a
// slot one far pointer.
constexpr uint32_t memory_pool = 64u << 20;
constexpr uint32_t far_pointer_size = 4;
constexpr uint32_t record_cost = zipfmt::central_header::fixed_size + 3 * far_pointer_size,
                   slot_cost = far_pointer_size;
uint32_t memory_used = 0;

bool obtain(uint32_t bytes) {
    if (uint64_t(memory_used) + bytes > memory_pool) return false;
    memory_used += bytes;
    return true;
}

uint16_t seek_to(uint16_t handle, uint32_t position) {
    uint32_t at = 0;
    uint16_t err = dos::seek(handle, dos::seek_from::start, int32_t(position), at);
    if (err == 0 && at != position) err = 25;  // seek error
    return err;
}

int read_failure(const source_archive& src) {
    say(format("Error reading file %s.\n", src.input_fname.c_str()));
    return 1;
}

// The headers of the source are read through the I/O block as a window on
// the file: the walk, the directory and the local header checks make many
// small reads close together.
uint32_t src_pos = 0;                      // where the next read starts
uint64_t window_pos = 0, window_len = 0;   // the file bytes the block holds

void source_seek(uint32_t position) { src_pos = position; }

// Reads up to `count` bytes of the source; false after a read error, else
// `done` says how many arrived (fewer at the end of the file).
bool read_source(source_archive& src, void* to, uint32_t count, uint32_t& done) {
    done = 0;
    auto* out = static_cast<uint8_t*>(to);
    while (done < count) {
        if (src_pos >= window_pos && src_pos < window_pos + window_len) {
            uint32_t n = uint32_t(std::min<uint64_t>(count - done, window_pos + window_len - src_pos));
            std::memcpy(out + done, io_block() + (src_pos - window_pos), n);
            done += n;
            src_pos += n;
            continue;
        }
        uint32_t got = 0;
        window_len = 0;
        if (seek_to(src.r_handle, src_pos) != 0 || block_read(src.r_handle, block_size, got) != 0) return false;
        window_pos = src_pos;
        window_len = got;
        if (got == 0) break;
    }
    return true;
}

int damaged(const source_archive& src, unsigned entry) {
    say(format("\nCentral directory entry %u of %s is damaged.\n", entry, src.input_fname.c_str()));
    return 1;
}

// The counting walk over the chain of local headers from the start of the file.
// Returns 0 or an exit code; `walked` gets the offset of every local record.
int count_records(source_archive& src, std::vector<uint32_t>& walked) {
    uint32_t done = 0;
    source_seek(0);
    if (!read_source(src, buffer, zipfmt::local_header::fixed_size, done)) return read_failure(src);
    if (done < zipfmt::local_header::fixed_size) {
        say(format("Difficulty reading file %s.\n", src.input_fname.c_str()));
        return 1;
    }
    uint32_t file_end = 0;
    if (dos::seek(src.r_handle, dos::seek_from::end, 0, file_end) != 0) return read_failure(src);

    uint32_t record = 0;
    while (auto h = zipfmt::local_header::read({buffer, done}, zipfmt::signature_check::kind_bytes)) {
        if (src.cur_rec == 65535) {
            // The entry counts are 16-bit, in the records and in this program.
            say("Too many records.  (WOW!  That's over 16,380 files!)\n");
            say("If it's less, please contact the author.\n");
            return 1;
        }
        uint64_t next = record + h->size();
        if (next > file_end) {
            say(format("File %s ends inside record %u.\n", src.input_fname.c_str(), src.cur_rec + 1u));
            return 1;
        }
        walked.push_back(record);
        record = uint32_t(next);
        src.cur_loc = record;
        say(format("%5.5u\r", unsigned(src.cur_rec)));
        ++src.cur_rec;
        source_seek(record);
        if (!read_source(src, buffer, zipfmt::local_header::fixed_size, done)) return read_failure(src);
        if (done < zipfmt::local_header::fixed_size) {
            say(format("File %s ends before its central directory.\n", src.input_fname.c_str()));
            return 1;
        }
    }
    return 0;
}

// Loads the central directory from cur_loc: at most cur_rec entries, and
// exactly cur_rec, or the archive is refused.
int load_central(source_archive& src) {
    src.entries.clear();
    src.entries.reserve(src.cur_rec);
    if (!obtain(uint32_t(src.cur_rec) * slot_cost + record_cost)) {
        say("Problems allocating memory.\n");
        return 1;
    }
    source_seek(src.cur_loc);
    uint32_t done = 0;
    auto next_header = [&] {
        return zipfmt::central_header::read({buffer, done}, zipfmt::signature_check::kind_bytes);
    };
    if (!read_source(src, buffer, zipfmt::central_header::fixed_size, done)) return read_failure(src);
    std::optional<zipfmt::central_header> header = next_header();
    unsigned k = 1;
    auto out_of_memory = [&] {
        say(format("Out of memory at record %u.\n", k));
        say(format("This ZIP needs around %ld bytes of free space.\n", long(src.cur_rec) * 98));
        return 1;
    };
    while (header && src.entries.size() < src.cur_rec) {
        say(format("Loading: %5.5u, Memory left: %8.8lu\r", k, (unsigned long)(memory_pool - memory_used)));
        ++k;
        central_dir d;
        d.header = *header;
        if (!obtain(uint32_t(d.header.fnlen) + d.header.eflen + d.header.comlen)) return out_of_memory();
        d.fname.resize(d.header.fnlen);
        d.efield.resize(d.header.eflen);
        d.comment.resize(d.header.comlen);
        bool whole = true;
        for (std::string* part : {&d.fname, &d.efield, &d.comment}) {
            if (part->empty()) continue;
            if (!read_source(src, part->data(), uint32_t(part->size()), done)) return read_failure(src);
            whole = whole && done == part->size();
        }
        if (!whole) break;  // the directory ends inside this entry
        src.entries.push_back(std::move(d));
        if (src.entries.size() < src.cur_rec && !obtain(record_cost)) return out_of_memory();
        if (!read_source(src, buffer, zipfmt::central_header::fixed_size, done)) return read_failure(src);
        header = next_header();
    }

    // Local records and central entries must match one to one: an archive with
    // data descriptors or with data before its first local header would
    // otherwise lose members without a word.
    if (src.entries.size() < src.cur_rec) {
        say(format("\nOnly %u of the %u files counted are in the central directory of %s.\n",
                   unsigned(src.entries.size()), unsigned(src.cur_rec), src.input_fname.c_str()));
        say("The archive is damaged, or of a kind that cannot be split.\n");
        return 1;
    }
    if (header) {
        say(format("\nThe central directory of %s lists more than the %u files counted.\n",
                   src.input_fname.c_str(), unsigned(src.cur_rec)));
        say("The archive is damaged, or of a kind that cannot be split.\n");
        return 1;
    }
    return 0;
}

// Every entry must carry the whole central signature (its header is written
// to the volumes as it stands) and point at a local record of the walk, each
// record taken by one entry only, with a local header whose own name and
// extra-field lengths give the bytes to copy; those must end before the
// central directory, the compressed size the same in both headers.
int check_local_headers(source_archive& src, const std::vector<uint32_t>& walked) {
    std::vector<bool> taken(walked.size(), false);
    for (size_t i = 0; i < src.entries.size(); ++i) {
        central_dir& d = src.entries[i];
        if (!d.header.has_whole_signature()) return damaged(src, unsigned(i + 1));
        auto at = std::lower_bound(walked.begin(), walked.end(), d.header.local_offset);
        if (at == walked.end() || *at != d.header.local_offset) return damaged(src, unsigned(i + 1));
        size_t slot = size_t(at - walked.begin());
        if (taken[slot]) return damaged(src, unsigned(i + 1));
        taken[slot] = true;
        source_seek(d.header.local_offset);
        uint32_t done = 0;
        if (!read_source(src, buffer, zipfmt::local_header::fixed_size, done)) return read_failure(src);
        std::optional<zipfmt::local_header> h = zipfmt::local_header::read({buffer, done});
        if (!h) return damaged(src, unsigned(i + 1));
        // The record as the central entry sizes it: the local header's own
        // name and extra field, the central compressed size.
        zipfmt::local_header claimed = *h;
        claimed.csize = d.header.csize;
        const uint64_t size = claimed.size();
        if (d.header.local_offset + size > src.cur_loc) {
            say(format("\nFile %s ends inside record %u.\n", src.input_fname.c_str(), unsigned(slot + 1)));
            return 1;
        }
        // The walk stepped over the record by the local header's size; a central
        // size that differs would cut the member short or take in the next one.
        if (h->csize != d.header.csize) return damaged(src, unsigned(i + 1));
        d.local_size = uint32_t(size);
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Command line

int16_t parse_args(int args, std::vector<std::string>& arglist) {
    auto is_option = [&](int i) { return !arglist[i].empty() && (arglist[i][0] == '-' || arglist[i][0] == '/'); };
    for (;;) {
        int i = 1;
        while (i <= args && !is_option(i)) ++i;
        if (i == 3) break;
        int j = i;
        while (j <= args && is_option(j)) ++j;
        if (j > args) break;
        std::swap(arglist[i], arglist[j]);
    }
    int16_t count = 0;
    for (int i = 1; i <= args; ++i) {
        if (is_option(i)) arglist[i].erase(0, 1);
        else ++count;
    }
    return count;
}

uint32_t convert_limit(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(uint8_t(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(uint8_t(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(1) << 32) value = int64_t(1) << 32;  // saturates below
    }
    if (negative) value = -value;
    value = std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
    return uint32_t(int32_t(value));
}

// ---------------------------------------------------------------------------
// Ordering
//
// The exchange sort leaves the sizes in falling order; only the order of equal
// sizes needs working out.  For a size v, the entries of size v and those
// larger (B) keep their relative order as if the sort ran on that subsequence
// alone; there v is the smallest, and each pass that places one B either drops
// a leading B, or carries the leading v entry past the run of v entries that
// follows it into the place of the first B.  So with R the run of v entries
// before the first B and run_i the v entries between the i-th and the next B,
// the final order of the v entries is R after, for each i in turn:
// R = rotate_left(R, 1) + run_i (R = run_i when R is empty).

std::vector<uint32_t> size_order(const std::vector<uint32_t>& sizes) {
    const size_t n = sizes.size();
    std::vector<uint32_t> by_size(n);
    for (size_t i = 0; i < n; ++i) by_size[i] = uint32_t(i);
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](uint32_t a, uint32_t b) { return sizes[a] > sizes[b]; });

    std::vector<uint32_t> fenwick(n + 1, 0);  // entries placed so far, by position
    auto larger_before = [&](uint32_t pos) {
        uint32_t c = 0;
        for (size_t i = pos; i > 0; i -= i & (~i + 1)) c += fenwick[i];
        return c;
    };
    auto add = [&](uint32_t pos) {
        for (size_t i = pos + 1; i <= n; i += i & (~i + 1)) ++fenwick[i];
    };

    std::vector<uint32_t> result;
    result.reserve(n);
    std::vector<uint32_t> before;
    size_t group = 0;
    while (group < n) {
        size_t end = group;
        while (end < n && sizes[by_size[end]] == sizes[by_size[group]]) ++end;
        const uint32_t larger = uint32_t(group);  // B: every entry of a larger size
        if (end - group == 1) {
            result.push_back(by_size[group]);
        } else {
            before.clear();
            for (size_t g = group; g < end; ++g) before.push_back(larger_before(by_size[g]));
            std::list<uint32_t> ring;  // circular, starting at head
            auto head = ring.end();
            uint32_t passed = 0;  // B consumed so far
            auto rotate = [&](uint64_t steps) {
                steps %= ring.size();
                while (steps--) {
                    if (++head == ring.end()) head = ring.begin();
                }
            };
            for (size_t g = group; g < end;) {
                uint32_t c = before[g - group];
                if (!ring.empty()) rotate(c - passed);
                passed = c;
                bool was_empty = ring.empty();
                for (; g < end && before[g - group] == c; ++g) ring.insert(head, by_size[g]);
                if (was_empty) head = ring.begin();
            }
            if (!ring.empty()) rotate(larger - passed);
            for (size_t k = 0; k < ring.size(); ++k) {
                result.push_back(*head);
                if (++head == ring.end()) head = ring.begin();
            }
        }
        for (size_t g = group; g < end; ++g) add(by_size[g]);
        group = end;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Loading the source

int load_source(const std::string& source_word, bool limit_given, uint32_t real_limit,
                source_archive& src) {
    src = source_archive{};
    memory_used = 0;
    window_len = 0;
    if (!obtain_io_block() || !obtain(io_size)) {
        say("Memory allocation error, core dumped. {Just kidding about the core!}\n");
        say("Not enough memory to run.\n");
        return 1;
    }
    src.input_fname = source_word;
    if (src.input_fname.find('.') == std::string::npos) src.input_fname += ".ZIP";
    // Deny-write: no volume or scratch file can truncate the source under
    // another name (a hard link, another drive over the same directory).
    if (dos::open(src.input_fname, dos::open_mode::read | dos::open_mode::deny_write, src.r_handle) != 0) {
        say(format("File %s not found.\n", src.input_fname.c_str()));
        return 1;
    }
    src.open = true;

    std::vector<uint32_t> walked;
    if (int code = count_records(src, walked)) return code;
    say(format("Total number of files in ZIPfile = %u.\n", unsigned(src.cur_rec)));
    if (limit_given) say(format("The maximum file size for output files is %lu.\n", (unsigned long)real_limit));
    if (src.cur_rec == 0) {
        say(format("No records found.  Is %s a .ZIP file?\n", src.input_fname.c_str()));
        return 1;
    }
    if (int code = load_central(src)) return code;
    if (int code = check_local_headers(src, walked)) return code;

    say("\nSorting entry ");
    for (unsigned p = 1; p <= src.entries.size(); ++p) say(format("%5.5u.\b\b\b\b\b\b", p));
    std::vector<uint32_t> sizes(src.entries.size());
    for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = src.entries[i].header.csize;
    src.table = size_order(sizes);
    return 0;
}

void close_source(source_archive& src) {
    if (src.open) dos::close(src.r_handle);
    src.open = false;
}

}  // namespace brisel

#ifndef BRISEL_NO_MAIN

namespace {

using namespace brisel;

// Settings of the command line.
std::string zipbase = "NEWZIP";
std::string maxspace;
bool gave_limit = false;
uint32_t real_limit = 0;
bool interactive = true;

source_archive src;

// A member name from the archive, byte for byte as code page 437 text, except
// control bytes: on a console they would move the cursor or start escape
// sequences, so they show as '?'.
void say_name(const std::string& name) {
    std::string shown = name;
    for (char& c : shown)
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = '?';
    say(shown);
}

void say_error(std::string_view text) {
    flush_out();
    if (!muted) dos::print_error(text);
}

uint8_t wait_key() {
    flush_out();
    return dos::read_key_no_echo();
}

// The C runtime's text for a failed open, as perror prints it.
const char* dos_error_text(uint16_t code) {
    switch (code) {
    case 2:
    case 3: return "No such file or directory";
    case 4: return "Too many open files";
    case 5:
    case 32: return "Permission denied";
    case 15: return "No such device";
    case 19: return "Disk is write-protected";
    case 80: return "File exists";
    default: return "Input/output error";
    }
}


[[noreturn]] void finish(int code) {
    close_source(src);
    flush_out();
    dos::terminate(uint8_t(code));
}

void usage() {
    say("\a");
    say(usage_text());
}

std::string volume_name(const std::string& destination, int zipnum) {
    return destination + zipbase + format("%2.2d", zipnum) + ".ZIP";
}

// A volume or the scratch file that is the source archive under another name
// would destroy it before it is read.
bool is_source(const std::string& source_true, const std::string& name) {
    std::string canonical;
    return dos::truename(name, canonical) == 0 && canonical == source_true;
}

// Volume writing state.
std::string fname;
uint16_t w_handle = 0, rw_handle = 0;

[[noreturn]] void write_error() {
    say(format(" \nwrite error: probably out of disk space\n\tThis .ZIP is now corrupted (%s)\n", fname.c_str()));
    if (gave_limit) say("The output ZIPs were too large for the one drive.\n");
    say("unrecoverable error\a\a\n");
    finish(1);
}

void write_checked(uint16_t handle, const void* data, uint32_t count) {
    uint32_t done = 0;
    if (dos::write(handle, data, count, done) != 0 || done != count) write_error();
}

[[noreturn]] void copy_read_error(const std::string& from) {
    say(format(" \nError reading file %s.\n\tThis .ZIP is now corrupted (%s)\n", from.c_str(), fname.c_str()));
    say("unrecoverable error\a\a\n");
    finish(1);
}

// The copy step: the `size` bytes of a local record at `offset` of the source
// to offset `volume_at` of the volume, where the volume's file pointer stands.
// The spinner shows one character per 8192-byte step, and one more step than
// full steps, as the copy has always shown it.  The bytes go by the file
// server's copy, a piece at a time; before each piece the member's name and
// the spinner so far are put on the screen, so that a slow disk shows where
// the copy stands.  Where that copy is missing or fails, the rest goes
// through the I/O block, whose reads and writes tell a read error from a full
// disk as DOS reports them.
constexpr uint32_t copy_piece = 1u << 20;

void copy_record(uint32_t offset, uint32_t size, uint32_t volume_at) {
    static const char block[] = "|/-\\";
    const uint32_t steps = size / io_size + 1;
    uint32_t shown = 0;
    auto spin_to = [&](uint32_t n) {
        std::string s;
        for (; shown < std::min(n, steps); ++shown) {
            s += block[shown % 4];
            s += '\b';
        }
        say(s);
    };
    window_len = 0;  // the block is taken for the copy
    uint32_t moved = 0;
    while (moved < size) {
        const uint32_t piece = std::min(copy_piece, size - moved);
        spin_to(moved / io_size + 1);
        flush_out();
        uint32_t copied = 0;
        // A DOS without the service may leave the registers as they were
        // and still clear carry: only a full count is taken as done.
        const bool whole =
            dos::server_copy(src.r_handle, w_handle, offset + moved, volume_at + moved, piece, copied) == 0 &&
            copied == piece;
        moved += copied;
        if (!whole) break;
    }
    // The volume goes on where the copy stopped; what is left of the member
    // follows through the block.
    if (seek_to(w_handle, volume_at + moved) != 0) write_error();
    if (moved < size && seek_to(src.r_handle, offset + moved) != 0) {
        spin_to(moved / io_size + 1);
        copy_read_error(src.input_fname);
    }
    while (moved < size) {
        const uint32_t chunk = std::min(block_size, size - moved);
        spin_to(moved / io_size + 1);
        flush_out();
        uint32_t done = 0;
        // The record was checked to lie inside the file; a short read means the
        // file changed under us, and nothing unread may be written.
        if (block_read(src.r_handle, chunk, done) != 0 || done < chunk) {
            spin_to(moved / io_size + 1);
            copy_read_error(src.input_fname);
        }
        if (block_write(w_handle, chunk, done) != 0 || done < chunk) {
            spin_to((moved + done) / io_size + 1);
            write_error();
        }
        moved += chunk;
    }
    spin_to(steps);
}

// With -m the volumes can be counted beforehand: the packing below, without
// the copying.
int planned_volumes() {
    std::vector<uint32_t> pending = src.table, still;
    uint32_t total = 0, local = 1;
    int volumes = 0;
    while (local != 0 && total != src.cur_rec) {
        local = 0;
        ++volumes;
        uint64_t limit = real_limit;
        still.clear();
        for (uint32_t slot : pending) {
            const central_dir& d = src.entries[slot];
            const uint64_t bmove = d.local_size + d.header.size();
            if (bmove > real_limit) {
                ++total;
            } else if (bmove > limit) {
                still.push_back(slot);
            } else {
                ++local;
                limit -= bmove;
            }
        }
        pending.swap(still);
        total += local;
    }
    return volumes;
}

}  // namespace

int main(int argc, char** argv) {
    dos::start(argc, argv);
    dos::answer_gnu_option(argc, argv, "brisel", usage_text());
    say("Brisel V1.0\n");

    // The command line.
    std::vector<std::string> arglist = dos::arguments();
    int args = int(arglist.size()) - 1;
    bool bad_command_line = args < 2 || args > 5 || parse_args(args, arglist) != 2;
    if (bad_command_line) {
        usage();
        finish(1);
    }
    bool saw_base = false;
    for (int i = 3; i <= args; ++i) {
        const std::string& word = arglist[i];
        char letter = word.empty() ? '\0' : word[0];
        if (letter == 'b') {
            zipbase = word.substr(1);
            saw_base = true;
        } else if (letter == 'm') {
            maxspace = word.substr(1);
            gave_limit = true;
        } else if (letter == 'n') {
            interactive = false;
        }
    }
    if (!gave_limit && !interactive) {
        say("\awarning:  non-interactive mode requires the -m option\n");
        finish(1);
    }
    if (!saw_base) zipbase = "NEWZIP";
    if (gave_limit) {
        real_limit = convert_limit(maxspace);
        if (real_limit == 0) {
            say(format("A maximum file space of %s is not valid.\n", maxspace.c_str()));
            finish(1);
        }
    }
    if (zipbase.size() > 6) {
        say(format("Truncating %s to ", zipbase.c_str()));
        zipbase.resize(6);
        say(format("%s.\n", zipbase.c_str()));
    }
    const std::string destination = arglist[2];

    // The source archive, its entries and their order.
    if (int code = load_source(arglist[1], gave_limit, real_limit, src)) finish(code);

    // Nothing is created that is the source itself: not the scratch file, not
    // any volume the run can reach (one more than the entries at most).
    std::string source_true;
    if (dos::truename(src.input_fname, source_true) == 0) {
        std::vector<std::string> names = {"C_DIR.CDR"};
        // The volumes differ only in their number, so they share a directory;
        // when it is not the source's, none of them can be the source.
        auto directory = [](const std::string& canonical) { return canonical.substr(0, canonical.rfind('\\')); };
        std::string first;
        bool same_directory = dos::truename(volume_name(destination, 0), first) != 0 ||
                              directory(first) == directory(source_true);
        const int reachable = !same_directory ? 0 : gave_limit ? planned_volumes() : int(src.cur_rec) + 1;
        for (int z = 0; z < reachable; ++z) names.push_back(volume_name(destination, z));
        for (const std::string& name : names) {
            if (is_source(source_true, name)) {
                say(format("\n%s is the source file %s; it will not be overwritten.\n", name.c_str(),
                           src.input_fname.c_str()));
                finish(1);
            }
        }
    }

    if (interactive) {
        say("\nPress 'Y' to display list of filenames, or any other key to continue:");
        uint8_t key = wait_key();
        say("\n");
        if (key == 'Y' || key == 'y') {
            for (uint32_t slot : src.table) {
                const central_dir& d = src.entries[slot];
                say(format("Compressed size: %10.10lu, CRC: %8.8lx  Name: ", (unsigned long)d.header.csize,
                           (unsigned long)d.header.crc));
                say_name(d.fname);
                say("\n");
            }
        }
    }

    // The volumes.
    const char drive_letter = char(std::toupper(uint8_t(destination[0])));
    uint16_t local_files = 1, total_files = 0;
    int zipnum = 0;
    if (!gave_limit) say(format("Enter disk in drive %c:, and press ANY KEY when ready: ", drive_letter));
    else if (interactive) say("Hit ANY KEY to begin: ");
    if (interactive) wait_key();
    say("\n");

    std::vector<uint32_t> pending = src.table;  // the table less the entries done
    std::vector<uint8_t> record;
    while (local_files != 0 && total_files != src.cur_rec) {
        local_files = 0;
        fname = volume_name(destination, zipnum);
        ++zipnum;
        if (!source_true.empty() && is_source(source_true, fname)) {
            say(format("\n%s is the source file %s; it will not be overwritten.\n", fname.c_str(),
                       src.input_fname.c_str()));
            finish(1);
        }
        uint16_t err = dos::create(fname, 0, w_handle);
        if (err != 0) {
            say(format("Unable to open %s for output.\n", fname.c_str()));
            say_error(format("error: %s\n", dos_error_text(err)));
            finish(1);
        }
        err = dos::create("C_DIR.CDR", 0, rw_handle);  // open for reading and writing
        if (err != 0) {
            say("Unable to open output C_DIR.CDR (central directory data file).\n");
            say_error(format("error: %s\n", dos_error_text(err)));
            finish(2);
        }

        uint64_t limit = real_limit;
        if (!gave_limit) {
            dos::disk_free dt = dos::get_free_space(uint8_t(drive_letter - 'A' + 1));
            if (dt.sectors_per_cluster == 0xFFFF) {
                say(format("Error reading drive information for drive %c.\n", destination[0]));
                finish(1);
            }
            uint64_t free = uint64_t(dt.available_clusters) * dt.sectors_per_cluster * dt.bytes_per_sector;
            if (free < 1024) {
                // 1024 bytes are held back for the end record; with less there
                // is no room for any volume, and the empty files go again.
                dos::close(rw_handle);
                dos::close(w_handle);
                dos::remove("C_DIR.CDR");
                dos::remove(fname);
                say(format("Drive %c: has only %lu bytes free; %s was not made.\n", drive_letter,
                           (unsigned long)free, fname.c_str()));
                finish(1);
            }
            limit = free - 1024;
            real_limit = uint32_t(limit);
        }

        uint32_t nzsize = 0, nzsize_2 = 0;
        std::vector<uint32_t> still_pending;
        still_pending.reserve(pending.size());
        for (uint32_t slot : pending) {
            central_dir& d = src.entries[slot];
            const uint32_t central_size = uint32_t(d.header.size());
            const uint64_t bmove = uint64_t(d.local_size) + central_size;
            if (bmove > real_limit) {
                say("Skipping file ");
                say_name(d.fname);
                say(format("\n\tbecause it is larger than the maximum size of %lu.\n", (unsigned long)real_limit));
                if (gave_limit) {
                    say("\a\t(because the limit is not based on disk size,\n");
                    say("\tthe file will be removed from the list.\n");
                    ++total_files;
                    continue;
                }
            }
            if (bmove > limit) {
                still_pending.push_back(slot);
                continue;
            }
            ++local_files;
            say_name(d.fname);
            copy_record(d.header.local_offset, d.local_size, nzsize);
            say(" \n");
            zipfmt::central_header h = d.header;
            h.local_offset = nzsize;
            record.resize(central_size);
            h.write(record);
            auto name_at = record.begin() + zipfmt::central_header::fixed_size;
            std::copy(d.fname.begin(), d.fname.end(), name_at);
            std::copy(d.efield.begin(), d.efield.end(), name_at + d.header.fnlen);
            std::copy(d.comment.begin(), d.comment.end(), name_at + d.header.fnlen + d.header.eflen);
            write_checked(rw_handle, record.data(), central_size);
            nzsize += d.local_size;
            nzsize_2 += central_size;
            limit -= bmove;
        }
        pending.swap(still_pending);
        total_files = uint16_t(total_files + local_files);

        // The central directory from the scratch file, then the end record.
        if (seek_to(rw_handle, 0) != 0) copy_read_error("C_DIR.CDR");
        for (;;) {
            uint32_t done = 0, put = 0;
            if (block_read(rw_handle, block_size, done) != 0) copy_read_error("C_DIR.CDR");
            if (done > 0 && (block_write(w_handle, done, put) != 0 || put < done)) write_error();
            if (done < block_size) break;
        }
        dos::close(rw_handle);
        dos::remove("C_DIR.CDR");
        zipfmt::end_record e;
        e.disk_entries = e.total_entries = local_files;
        e.cd_size = nzsize_2;
        e.cd_offset = nzsize;
        e.write(buffer);
        write_checked(w_handle, buffer, zipfmt::end_record::fixed_size);
        dos::close(w_handle);

        if (total_files != src.cur_rec) {
            if (!gave_limit) say(format("\aEnter disk in drive %c:, and press ANY KEY when ready: ", drive_letter));
            else if (interactive) say("\aPress ANY KEY to make next file: ");
            if (interactive) {
                wait_key();
                say("\n");
            }
        }
    }
    close_source(src);
    say("Filling of these .ZIP files done successfully.\n\a");
    finish(0);
}

#endif
