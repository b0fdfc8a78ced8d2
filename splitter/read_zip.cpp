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
// The entry counts are 16-bit, in the records and in this program.
constexpr uint16_t most_records = 65535;

// The source as the loading steps read it: through the I/O block as a window
// on the file, since the walk, the directory and the local header checks make
// many small reads close together.
struct source_reader {
    io_block& io;
    source_archive& src;

    void seek(uint32_t position) { src.read_pos = position; }

    // Reads up to `count` bytes of the source; false after a read error, else
    // `done` says how many arrived (fewer at the end of the file).
    bool read(void* to, uint32_t count, uint32_t& done) {
        done = 0;
        auto* out = static_cast<uint8_t*>(to);
        while (done < count) {
            if (src.read_pos >= src.window_pos && src.read_pos < src.window_pos + src.window_len) {
                const uint64_t window_end = src.window_pos + src.window_len;
                const uint32_t n = uint32_t(std::min<uint64_t>(count - done, window_end - src.read_pos));
                std::memcpy(out + done, io.bytes() + (src.read_pos - src.window_pos), n);
                done += n;
                src.read_pos += n;
                continue;
            }
            uint32_t got = 0;
            src.window_len = 0;
            if (seek_to(src.r_handle, src.read_pos) != 0 || block_read(io, src.r_handle, block_size, got) != 0)
                return false;
            src.window_pos = src.read_pos;
            src.window_len = got;
            if (got == 0) break;
        }
        return true;
    }

    // A record's fixed part into the buffer: false after a read error, else
    // `image` holds the bytes that arrived.
    bool read_image(size_t size, std::span<const uint8_t>& image) {
        uint32_t done = 0;
        if (!read(io.buffer.data(), uint32_t(size), done)) return false;
        image = std::span<const uint8_t>(io.buffer.data(), done);
        return true;
    }

    bool obtain(uint32_t bytes) {
        if (uint64_t(src.memory_used) + bytes > memory_pool) return false;
        src.memory_used += bytes;
        return true;
    }

    exit_code read_failure() const { return fail(format("Error reading file %s.\n", src.input_fname.c_str())); }
    exit_code damaged(size_t entry) const {
        return fail(format("\nCentral directory entry %u of %s is damaged.\n", unsigned(entry),
                           src.input_fname.c_str()));
    }
};

exit_code open_source(const std::string& source_word, source_archive& src) {
    src.input_fname = source_word;
    if (src.input_fname.find('.') == std::string::npos) src.input_fname += ".ZIP";
    // Deny-write: no volume or scratch file can truncate the source under
    // another name (a hard link, another drive over the same directory).
    if (dos::open(src.input_fname, dos::open_mode::read | dos::open_mode::deny_write, src.r_handle) != 0)
        return fail(format("File %s not found.\n", src.input_fname.c_str()));
    src.open = true;
    return exit_code::success;
}

// The counting walk over the chain of local headers from the start of the
// file; `walked` gets the offset of every local record.
exit_code count_records(source_reader& in, std::vector<uint32_t>& walked) {
    source_archive& src = in.src;
    std::span<const uint8_t> image;
    in.seek(0);
    if (!in.read_image(local_header::fixed_size, image)) return in.read_failure();
    if (image.size() < local_header::fixed_size)
        return fail(format("Difficulty reading file %s.\n", src.input_fname.c_str()));
    uint32_t file_end = 0;
    if (dos::seek(src.r_handle, dos::seek_from::end, 0, file_end) != 0) return in.read_failure();

    uint32_t record = 0;
    while (auto h = local_header::read(image, zipfmt::signature_check::kind_bytes)) {
        if (src.cur_rec == most_records)
            return fail("Too many records.  (WOW!  That's over 16,380 files!)\n"
                        "If it's less, please contact the author.\n");
        const uint64_t next = record + h->size();
        if (next > file_end)
            return fail(format("File %s ends inside record %u.\n", src.input_fname.c_str(), src.cur_rec + 1u));
        walked.push_back(record);
        record = uint32_t(next);
        src.cur_loc = record;
        say(format("%5.5u\r", unsigned(src.cur_rec)));
        ++src.cur_rec;
        in.seek(record);
        if (!in.read_image(local_header::fixed_size, image)) return in.read_failure();
        if (image.size() < local_header::fixed_size)
            return fail(format("File %s ends before its central directory.\n", src.input_fname.c_str()));
    }
    return exit_code::success;
}

// The name, extra field and comment that follow a central header; `whole`
// is false when the directory ends inside them.
bool read_variable_parts(source_reader& in, central_dir& d, bool& whole) {
    d.fname.resize(d.header.fnlen);
    d.efield.resize(d.header.eflen);
    d.comment.resize(d.header.comlen);
    whole = true;
    for (std::string* part : {&d.fname, &d.efield, &d.comment}) {
        if (part->empty()) continue;
        uint32_t done = 0;
        if (!in.read(part->data(), uint32_t(part->size()), done)) return false;
        whole = whole && done == part->size();
    }
    return true;
}

// Local records and central entries must match one to one: an archive with
// data descriptors or with data before its first local header would
// otherwise lose members without a word.
exit_code check_entry_count(const source_archive& src, bool more_headers) {
    if (src.entries.size() < src.cur_rec)
        return fail(format("\nOnly %u of the %u files counted are in the central directory of %s.\n"
                           "The archive is damaged, or of a kind that cannot be split.\n",
                           unsigned(src.entries.size()), unsigned(src.cur_rec), src.input_fname.c_str()));
    if (more_headers)
        return fail(format("\nThe central directory of %s lists more than the %u files counted.\n"
                           "The archive is damaged, or of a kind that cannot be split.\n",
                           src.input_fname.c_str(), unsigned(src.cur_rec)));
    return exit_code::success;
}

// Loads the central directory from cur_loc: at most cur_rec entries, and
// exactly cur_rec, or the archive is refused.
exit_code load_central(source_reader& in) {
    source_archive& src = in.src;
    src.entries.clear();
    src.entries.reserve(src.cur_rec);
    if (!in.obtain(uint32_t(src.cur_rec) * slot_cost + record_cost)) return fail("Problems allocating memory.\n");
    in.seek(src.cur_loc);
    std::optional<central_header> header;
    auto read_header = [&] {
        std::span<const uint8_t> image;
        if (!in.read_image(central_header::fixed_size, image)) return false;
        header = central_header::read(image, zipfmt::signature_check::kind_bytes);
        return true;
    };
    if (!read_header()) return in.read_failure();
    unsigned k = 1;
    auto out_of_memory = [&] {
        return fail(format("Out of memory at record %u.\nThis ZIP needs around %ld bytes of free space.\n", k,
                           long(src.cur_rec) * estimate_per_entry));
    };
    while (header && src.entries.size() < src.cur_rec) {
        say(format("Loading: %5.5u, Memory left: %8.8lu\r", k, (unsigned long)(memory_pool - src.memory_used)));
        ++k;
        central_dir d;
        d.header = *header;
        if (!in.obtain(uint32_t(d.header.fnlen) + d.header.eflen + d.header.comlen)) return out_of_memory();
        bool whole = true;
        if (!read_variable_parts(in, d, whole)) return in.read_failure();
        if (!whole) break;  // the directory ends inside this entry
        src.entries.push_back(std::move(d));
        if (src.entries.size() < src.cur_rec && !in.obtain(record_cost)) return out_of_memory();
        if (!read_header()) return in.read_failure();
    }
    return check_entry_count(src, header.has_value());
}

// Every entry must carry the whole central signature (its header is written
// to the volumes as it stands) and point at a local record of the walk, each
// record taken by one entry only, with a local header whose own name and
// extra-field lengths give the bytes to copy; those must end before the
// central directory, the compressed size the same in both headers.
exit_code check_local_headers(source_reader& in, const std::vector<uint32_t>& walked) {
    source_archive& src = in.src;
    std::vector<bool> taken(walked.size(), false);
    for (size_t i = 0; i < src.entries.size(); ++i) {
        central_dir& d = src.entries[i];
        if (!d.header.has_whole_signature()) return in.damaged(i + 1);
        auto at = std::lower_bound(walked.begin(), walked.end(), d.header.local_offset);
        if (at == walked.end() || *at != d.header.local_offset) return in.damaged(i + 1);
        const size_t slot = size_t(at - walked.begin());
        if (taken[slot]) return in.damaged(i + 1);
        taken[slot] = true;
        in.seek(d.header.local_offset);
        std::span<const uint8_t> image;
        if (!in.read_image(local_header::fixed_size, image)) return in.read_failure();
        const std::optional<local_header> h = local_header::read(image);
        if (!h) return in.damaged(i + 1);
        // The record as the central entry sizes it: the local header's own
        // name and extra field, the central compressed size.
        local_header claimed = *h;
        claimed.csize = d.header.csize;
        const uint64_t size = claimed.size();
        if (d.header.local_offset + size > src.cur_loc)
            return fail(format("\nFile %s ends inside record %u.\n", src.input_fname.c_str(), unsigned(slot + 1)));
        // The walk stepped over the record by the local header's size; a central
        // size that differs would cut the member short or take in the next one.
        if (h->csize != d.header.csize) return in.damaged(i + 1);
        d.local_size = uint32_t(size);
    }
    return exit_code::success;
}

void order_entries(source_archive& src) {
    say("\nSorting entry ");
    for (unsigned p = 1; p <= src.entries.size(); ++p) say(format("%5.5u.\b\b\b\b\b\b", p));
    std::vector<uint32_t> sizes(src.entries.size());
    for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = src.entries[i].header.csize;
    src.table = size_order(sizes);
}

}  // namespace

exit_code load_source(run_state& run) {
    source_archive& src = run.source;
    src = source_archive{};
    source_reader in{run.io, src};
    if (!obtain_io_block(run.io) || !in.obtain(io_size))
        return fail("Memory allocation error, core dumped. {Just kidding about the core!}\n"
                    "Not enough memory to run.\n");
    if (exit_code code = open_source(run.options.source_word, src); code != exit_code::success) return code;

    std::vector<uint32_t> walked;
    if (exit_code code = count_records(in, walked); code != exit_code::success) return code;
    say(format("Total number of files in ZIPfile = %u.\n", unsigned(src.cur_rec)));
    if (run.options.gave_limit)
        say(format("The maximum file size for output files is %lu.\n", (unsigned long)run.options.real_limit));
    if (src.cur_rec == 0) return fail(format("No records found.  Is %s a .ZIP file?\n", src.input_fname.c_str()));
    if (exit_code code = load_central(in); code != exit_code::success) return code;
    if (exit_code code = check_local_headers(in, walked); code != exit_code::success) return code;
    order_entries(src);
    return exit_code::success;
}

void close_source(source_archive& src) {
    if (src.open) dos::close(src.r_handle);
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
        say(format("Compressed size: %10.10lu, CRC: %8.8lx  Name: ", (unsigned long)d.header.csize,
                   (unsigned long)d.header.crc));
        say_name(d.fname);
        say("\n");
    }
}

}  // namespace brisel
