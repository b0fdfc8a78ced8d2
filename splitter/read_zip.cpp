#include "splitter/read_zip.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "splitter/screen.h"
#include "splitter/size_order.h"

namespace brisel {

namespace {

using zipfmt::central_header;
using zipfmt::fault;
using zipfmt::fault_kind;
using zipfmt::local_header;

// Memory left for the loading line: the records count against a fixed pool of
// 64 MB, as a DOS program's records counted against the far heap.  A record
// costs its fixed central header and three far pointers plus its buffers, a
// slot one far pointer.
constexpr uint32_t memory_pool = 64u << 20;
constexpr uint32_t far_pointer_size = 4;
constexpr uint32_t record_cost = central_header::fixed_size + 3 * far_pointer_size, slot_cost = far_pointer_size;
// The free space an entry needs, as the out-of-memory message estimates it.
constexpr long estimate_per_entry = 98;
// DOS file positions are 32-bit: this is the last byte a program can reach.
constexpr uint32_t last_dos_position = 0xFFFFFFFF;

// The source through DOS, read through the I/O block as a window on the
// file, since the reader's walk, the directory and the local header checks
// make many small reads close together.
class dos_source final : public zipfmt::byte_source {
public:
    dos_source(io_block& io, uint16_t handle) : io_(io), handle_(handle) {}

    // The file's length, or one byte more than DOS reaches when it has a
    // byte at the last DOS position (it is 4 GiB or larger).
    bool measure() {
        uint32_t end = 0;
        if (dos::seek(handle_, dos::seek_from::end, 0, end) != 0) return false;
        size_ = end;
        uint8_t byte = 0;
        const std::optional<size_t> got = read_at(last_dos_position, std::span(&byte, 1));
        if (got && *got == 1) size_ = uint64_t(last_dos_position) + 1;
        return true;
    }
    uint64_t size() const override { return size_; }

    std::optional<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        size_t done = 0;
        while (done < out.size()) {
            const uint64_t at = offset + done;
            if (at >= window_pos_ && at < window_pos_ + window_len_) {
                const size_t n = size_t(std::min<uint64_t>(out.size() - done, window_pos_ + window_len_ - at));
                std::memcpy(out.data() + done, io_.bytes() + (at - window_pos_), n);
                done += n;
                continue;
            }
            uint32_t got = 0;
            window_len_ = 0;
            if (at > last_dos_position || seek_to(handle_, uint32_t(at)) != 0 ||
                block_read(io_, handle_, block_size, got) != 0)
                return std::nullopt;
            window_pos_ = at;
            window_len_ = got;
            if (got == 0) break;
        }
        return done;
    }

private:
    io_block& io_;
    uint16_t handle_;
    uint64_t size_ = 0;
    uint64_t window_pos_ = 0, window_len_ = 0;  // the file bytes the block holds
};

// The reader's steps on the screen: the counters, the count and limit lines
// and the loading lines, with the records counted against the memory pool.
// A record that does not fit stops the reading with its message kept.
class shown_progress final : public zipfmt::read_progress {
public:
    shown_progress(const settings& options, uint32_t used) : options_(options), memory_used_(used) {}

    void local_record_counted(uint64_t k) override {
        say_number(k, 5);
        say("\r");
        ++walked_;
    }
    bool counted(uint64_t entries) override {
        entries_ = entries;
        say_count(entries, options_, walked_);
        if (entries != 0 && !obtain(entries * slot_cost + record_cost)) return refuse("Problems allocating memory.\n");
        return true;
    }
    void loading(uint64_t k) override {
        say("Loading: ");
        say_number(k, 5);
        say(", Memory left: ");
        say_number(memory_pool - memory_used_, 8);
        say("\r");
    }
    bool header_read(uint64_t k, uint64_t parts_size) override {
        if (obtain(parts_size) && (k == entries_ || obtain(record_cost))) return true;
        return refuse(format("Out of memory at record %u.\nThis ZIP needs around %ld bytes of free space.\n",
                             unsigned(k + 1), long(entries_) * estimate_per_entry));
    }

    // The counters a walk did not show, then the count line and the limit line.
    static void say_count(uint64_t entries, const settings& options, uint64_t shown) {
        for (uint64_t i = shown; i < entries; ++i) {
            say_number(i, 5);
            say("\r");
        }
        say(format("Total number of files in ZIPfile = %u.\n", unsigned(entries)));
        if (options.gave_limit)
            say(format("The maximum file size for output files is %lu.\n", (unsigned long)options.real_limit));
    }

    std::string refusal;  // why the reading was stopped

private:
    bool obtain(uint64_t bytes) {
        if (memory_used_ + bytes > memory_pool) return false;
        memory_used_ += uint32_t(bytes);
        return true;
    }
    bool refuse(std::string message) {
        refusal = std::move(message);
        return false;
    }

    const settings& options_;
    uint32_t memory_used_;
    uint64_t entries_ = 0;
    uint64_t walked_ = 0;
};

exit_code open_source(const settings& options, source_archive& src) {
    src.input_fname = options.source_word;
    if (!options.source_exact && src.input_fname.find('.') == std::string::npos) src.input_fname += ".ZIP";
    // Deny-write: no volume or scratch file can truncate the source under
    // another name (a hard link, another drive over the same directory).
    if (dos::open(src.input_fname, dos::open_mode::read | dos::open_mode::deny_write, src.r_handle) != 0)
        return fail(format("File %s not found.\n", src.input_fname.c_str()));
    src.open = true;
    return exit_code::success;
}

const char* field_name(zipfmt::header_field field) {
    switch (field) {
    case zipfmt::header_field::compressed_size: return "compressed bytes";
    case zipfmt::header_field::uncompressed_size: return "uncompressed bytes";
    case zipfmt::header_field::crc: return "as CRC";
    case zipfmt::header_field::method: return "as compression method";
    default: return "";
    }
}

// A local header that contradicts its central header.
std::string disagreement_message(const char* name, const fault& f) {
    const auto k = unsigned(f.entry);
    const auto at = (unsigned long)f.offset;
    const auto local = (unsigned long)f.values[0], central = (unsigned long)f.values[1];
    using zipfmt::header_field;
    if (f.which == header_field::name)
        return format("\nEntry %u of %s: its local header at offset %lu names another file than its central "
                      "directory entry.\n", k, name, at);
    if (f.which == header_field::crc)
        return format("\nEntry %u of %s: its local header at offset %lu gives %8.8lx as CRC, its central "
                      "directory entry %8.8lx.\n", k, name, at, local, central);
    return format("\nEntry %u of %s: its local header at offset %lu gives %lu %s, its central directory entry "
                  "%lu.\n", k, name, at, local, field_name(f.which), central);
}

// The one table from a fault of the reader to what brisel says of it.
std::string fault_message(const source_archive& src, const fault& f, const std::string& refusal) {
    const char* name = src.input_fname.c_str();
    const auto k = unsigned(f.entry);
    switch (f.kind) {
    case fault_kind::read_failed: return format("Error reading file %s.\n", name);
    case fault_kind::too_large: return format("File %s is 4 GiB or larger, beyond what DOS reads of a file.\n", name);
    case fault_kind::no_end_record:
        return format("File %s has no end record: its central directory cannot be found.\n", name);
    case fault_kind::ends_inside_record: return format("File %s ends inside record %u.\n", name, k);
    case fault_kind::ends_before_directory: return format("File %s ends before its central directory.\n", name);
    case fault_kind::spans_disks: return format("File %s is one part of an archive that spans several disks.\n", name);
    case fault_kind::directory_past_end:
        return format("The end record of %s at offset %lu puts a central directory of %llu bytes at offset %llu, "
                      "past the end record.\n",
                      name, (unsigned long)f.offset, (unsigned long long)f.values[0], (unsigned long long)f.values[1]);
    case fault_kind::count_too_large:
        return format("The end record of %s lists %llu files, more than its central directory at offset %lu "
                      "holds.\n",
                      name, (unsigned long long)f.values[0], (unsigned long)f.offset);
    case fault_kind::damaged_entry:
        return format("\nCentral directory entry %u of %s, at offset %lu, is damaged.\n", k, name,
                      (unsigned long)f.offset);
    case fault_kind::missing_zip64_field:
        return format("\nCentral directory entry %u of %s, at offset %lu, lacks its ZIP64 extra field.\n", k, name,
                      (unsigned long)f.offset);
    case fault_kind::no_local_header:
        return format("\nCentral directory entry %u of %s points at offset %llu, where no local header stands.\n",
                      k, name, (unsigned long long)f.offset);
    case fault_kind::local_central_disagree: return disagreement_message(name, f);
    case fault_kind::runs_into_directory:
        return format("\nEntry %u of %s, from its local header at offset %lu, runs into the central directory at "
                      "offset %lu.\n",
                      k, name, (unsigned long)f.offset, (unsigned long)f.values[0]);
    case fault_kind::overlap:
        return format("\nEntries %u and %u of %s share the bytes at offset %lu.\n", k, unsigned(f.other_entry), name,
                      (unsigned long)f.offset);
    case fault_kind::stopped: return refusal;
    }
    return refusal;
}

// A source without an end record: the walk's count line, then why nothing is split.
exit_code refuse_unfinished(const source_archive& src, const settings& options, const fault& f) {
    shown_progress::say_count(f.entry, options, f.entry);
    if (f.entry == 0) return fail(format("No records found.  Is %s a .ZIP file?\n", src.input_fname.c_str()));
    return fail(fault_message(src, f, ""));
}

void order_entries(source_archive& src) {
    say("\nSorting entry ");
    for (unsigned p = 1; p <= src.entries.size(); ++p) {
        say_number(p, 5);
        say(".\b\b\b\b\b\b");
    }
    std::vector<uint32_t> sizes(src.entries.size());
    for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = src.entries[i].csize;
    src.table = size_order(sizes);
}

// The first bytes of the source, which must hold a local header's worth.
exit_code check_start(source_archive& src, dos_source& in) {
    uint8_t image[local_header::fixed_size];
    const std::optional<size_t> got = in.read_at(0, image);
    if (!got) return fail(format("Error reading file %s.\n", src.input_fname.c_str()));
    if (*got < sizeof image) return fail(format("Difficulty reading file %s.\n", src.input_fname.c_str()));
    if (!in.measure()) return fail(format("Error reading file %s.\n", src.input_fname.c_str()));
    return exit_code::success;
}

}  // namespace

exit_code load_source(run_state& run) {
    source_archive& src = run.source;
    src = source_archive{};
    if (!obtain_io_block(run.io))
        return fail("Memory allocation error, core dumped. {Just kidding about the core!}\n"
                    "Not enough memory to run.\n");
    if (exit_code code = open_source(run.options, src); code != exit_code::success) return code;
    dos_source in(run.io, src.r_handle);
    if (exit_code code = check_start(src, in); code != exit_code::success) return code;

    shown_progress progress(run.options, io_size);
    // No more entries than the pool holds are ever loaded.
    zipfmt::read_result read = zipfmt::read_directory(in, progress, memory_pool / (record_cost + slot_cost));
    if (read.failure) {
        if (read.failure->kind == fault_kind::no_end_record) return refuse_unfinished(src, run.options, *read.failure);
        return fail(fault_message(src, *read.failure, progress.refusal));
    }
    static_cast<zipfmt::directory&>(src) = std::move(read.dir);
    src.cur_rec = uint32_t(src.entries.size());
    if (src.cur_rec == 0) return fail(format("No records found.  Is %s a .ZIP file?\n", src.input_fname.c_str()));
    order_entries(src);
    return exit_code::success;
}

void close_source(source_archive& src) {
    if (src.open) (void)dos::close(src.r_handle);  // opened for reading only
    src.open = false;
}

void offer_listing(const run_state& run) {
    if (!run.options.interactive) return;
    say("\nPress 'Y' to display list of filenames, or any other key to continue:");
    const uint8_t key = wait_key();
    say("\n");
    if (key != 'Y' && key != 'y') return;
    for (uint32_t slot : run.source.table) {
        const central_dir& d = run.source.entries[slot];
        say(format("Compressed size: %10.10lu, CRC: %8.8lx  Name: ", (unsigned long)d.csize,
                   (unsigned long)d.header.crc));
        say_name(run.source.fname(d));
        say("\n");
    }
}

}  // namespace brisel
