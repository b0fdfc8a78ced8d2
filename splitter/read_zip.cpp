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
using zipfmt::data_descriptor;
using zipfmt::end_record;
using zipfmt::local_header;
using zipfmt::zip64_end_record;
using zipfmt::zip64_extra;
using zipfmt::zip64_locator;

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

// The source as the loading steps read it: through the I/O block as a window
// on the file, since the walk, the directory and the local header checks make
// many small reads close together.
struct source_reader {
    io_block& io;
    source_archive& src;
    uint32_t file_end = 0;
    uint32_t memory_used = 0;  // taken from the records' memory pool
    // The headers are read through the I/O block as a window on the file.
    uint32_t read_pos = 0;                    // where the next read starts
    uint64_t window_pos = 0, window_len = 0;  // the file bytes the block holds

    void seek(uint32_t position) { read_pos = position; }

    // Reads up to `count` bytes of the source; false after a read error, else
    // `done` says how many arrived (fewer at the end of the file).
    bool read(void* to, uint32_t count, uint32_t& done) {
        done = 0;
        auto* out = static_cast<uint8_t*>(to);
        while (done < count) {
            if (read_pos >= window_pos && read_pos < window_pos + window_len) {
                const uint64_t window_end = window_pos + window_len;
                const uint32_t n = uint32_t(std::min<uint64_t>(count - done, window_end - read_pos));
                std::memcpy(out + done, io.bytes() + (read_pos - window_pos), n);
                done += n;
                read_pos += n;
                continue;
            }
            uint32_t got = 0;
            window_len = 0;
            if (seek_to(src.r_handle, read_pos) != 0 || block_read(io, src.r_handle, block_size, got) != 0)
                return false;
            window_pos = read_pos;
            window_len = got;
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

    bool obtain(uint64_t bytes) {
        if (memory_used + bytes > memory_pool) return false;
        memory_used += uint32_t(bytes);
        return true;
    }

    const char* name() const { return src.input_fname.c_str(); }
    exit_code read_failure() const { return fail(format("Error reading file %s.\n", name())); }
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

// ---------------------------------------------------------------------------
// Where the central directory is: the end record, searched for back from the
// end of the file over an archive comment, and the ZIP64 end record that a
// locator before it names.  Offsets in these records count from the start of
// the archive, which lies `shift` bytes into the file when something (a
// self-extractor's stub) stands before it: the records at the end are where
// they are, and the difference from where they should be is the shift, as
// unzip works it out.

struct directory_place {
    uint32_t end_at = 0;     // the end record (the ZIP64 end record, if any)
    uint64_t entries = 0;    // central records, as the end record counts them
    uint32_t start = 0;      // the first central record, in the file
    uint32_t shift = 0;      // bytes before the archive's start
};

// The ZIP64 end record that the locator before the end record names: where
// the locator says, or right before the locator (where it stands in an
// archive that was shifted).
bool read_zip64_end(source_reader& in, uint32_t locator_at, zip64_end_record& z, uint32_t& z_at) {
    std::span<const uint8_t> image;
    in.seek(locator_at);
    if (!in.read_image(zip64_locator::fixed_size, image)) return false;
    const std::optional<zip64_locator> locator = zip64_locator::read(image);
    if (!locator) return false;
    std::vector<uint64_t> places = {locator->end_offset};
    if (locator_at >= zip64_end_record::fixed_size) places.push_back(locator_at - zip64_end_record::fixed_size);
    for (uint64_t at : places) {
        if (at > locator_at || locator_at - at < zip64_end_record::fixed_size) continue;  // never wraps
        in.seek(uint32_t(at));
        if (!in.read_image(zip64_end_record::fixed_size, image)) return false;
        if (const std::optional<zip64_end_record> r = zip64_end_record::read(image)) {
            z = *r;
            z_at = uint32_t(at);
            return true;
        }
    }
    return false;
}

// A file of 4 GiB or more has bytes that no DOS file position reaches.
bool beyond_dos_positions(source_reader& in) {
    uint8_t byte = 0;
    uint32_t got = 0;
    in.seek(last_dos_position);
    const bool read = in.read(&byte, 1, got);
        return read && got == 1;
}

// A directory that is where the offsets say, with other bytes between it
// and the end record, has no shift.
exit_code settle_shift(source_reader& in, directory_place& place, uint32_t cd_offset) {
    if (place.shift == 0 || place.entries == 0) return exit_code::success;
    std::span<const uint8_t> image;
    in.seek(place.start);
    if (!in.read_image(central_header::fixed_size, image)) return in.read_failure();
    if (central_header::matches(image)) return exit_code::success;
    in.seek(cd_offset);
    if (!in.read_image(central_header::fixed_size, image)) return in.read_failure();
    if (central_header::matches(image)) {
        place.shift = 0;
        place.start = cd_offset;
    }
    return exit_code::success;
}

// `found` is false when the file has no end record.
exit_code find_directory(source_reader& in, directory_place& place, bool& found) {
    found = false;
    if (beyond_dos_positions(in))
        return fail(format("File %s is 4 GiB or larger, beyond what DOS reads of a file.\n", in.name()));
    const uint32_t tail_size =
        uint32_t(std::min<uint64_t>(in.file_end, zipfmt::end_search_span + zip64_locator::fixed_size));
    std::vector<uint8_t> tail(tail_size);
    uint32_t got = 0;
    in.seek(in.file_end - tail_size);
    if (!in.read(tail.data(), tail_size, got) || got != tail_size) return in.read_failure();
    const std::optional<size_t> at = zipfmt::find_end_record(tail);
    if (!at) return exit_code::success;
    found = true;
    const uint32_t end_at = in.file_end - tail_size + uint32_t(*at);
    const end_record e = *end_record::read(std::span(tail).subspan(*at));
    uint64_t entries = e.total_entries, disk_entries = e.disk_entries, cd_size = e.cd_size,
             cd_offset = e.cd_offset;
    bool other_disks = e.disk != 0 || e.cd_disk != 0;
    place.end_at = end_at;
    zip64_end_record z;
    uint32_t z_at = 0;
    if (end_at >= zip64_locator::fixed_size && read_zip64_end(in, end_at - uint32_t(zip64_locator::fixed_size), z, z_at)) {
        entries = z.total_entries, disk_entries = z.disk_entries, cd_size = z.cd_size, cd_offset = z.cd_offset;
        other_disks = z.disk != 0 || z.cd_disk != 0;
        place.end_at = z_at;
    }
    if (other_disks || disk_entries != entries)
        return fail(format("File %s is one part of an archive that spans several disks.\n", in.name()));
    if (cd_size > place.end_at || cd_offset > place.end_at - cd_size)
        return fail(format("The end record of %s at offset %lu puts a central directory of %llu bytes at offset "
                           "%llu, past the end record.\n",
                           in.name(), (unsigned long)end_at, (unsigned long long)cd_size,
                           (unsigned long long)cd_offset));
    place.entries = entries;
    place.shift = uint32_t(place.end_at - (cd_offset + cd_size));
    place.start = uint32_t(cd_offset) + place.shift;
    return settle_shift(in, place, uint32_t(cd_offset));
}

// ---------------------------------------------------------------------------
// An archive without an end record: the walk over the chain of local headers
// from the start of the file counts what there is, and its end says what is
// wrong.

exit_code walk_local_headers(source_reader& in) {
    source_archive& src = in.src;
    std::span<const uint8_t> image;
    in.seek(0);
    if (!in.read_image(local_header::fixed_size, image)) return in.read_failure();
    uint32_t record = 0;
    while (auto h = local_header::read(image, zipfmt::signature_check::kind_bytes)) {
        const uint64_t next = record + h->size();
        if (next > in.file_end) return fail(format("File %s ends inside record %u.\n", in.name(), src.cur_rec + 1u));
        record = uint32_t(next);
        src.cur_loc = record;
        say(format("%5.5u\r", unsigned(src.cur_rec)));
        ++src.cur_rec;
        in.seek(record);
        if (!in.read_image(local_header::fixed_size, image)) return in.read_failure();
        if (image.size() < local_header::fixed_size)
            return fail(format("File %s ends before its central directory.\n", in.name()));
    }
    return exit_code::success;
}

// ---------------------------------------------------------------------------
// Loading the central directory: every entry the end record counts, each a
// whole central header with its name, extra field and comment inside the
// directory.

// The true compressed size and local header offset of an entry whose header
// holds ZIP64 markers, from its ZIP64 extra field; the extra field as the
// volumes hold it.  False when the field is missing or too short.
bool take_zip64_values(const source_archive& src, central_dir& d) {
    const central_header& h = d.header;
    const bool want_usize = h.usize == zipfmt::zip64_marker32, want_csize = h.csize == zipfmt::zip64_marker32,
               want_offset = h.local_offset == zipfmt::zip64_marker32, want_disk = h.dnum_st == zipfmt::zip64_marker16;
    d.csize = h.csize;
    d.local_offset = h.local_offset;
    d.volume_eflen = h.eflen;
    if (!want_usize && !want_csize && !want_offset && !want_disk) return true;
    const std::string_view extra = src.efield(d);
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
    const std::optional<zipfmt::extra_block> block = zipfmt::find_extra_block(bytes, zip64_extra::tag);
    if (!block) return false;
    std::optional<zip64_extra> z = zip64_extra::read(block->data, want_usize, want_csize, want_offset, want_disk);
    if (!z) return false;
    // Sizes and offsets beyond 32 bits lie outside a file that DOS reads: the
    // checks of the local records refuse them.
    if (z->csize) d.csize = uint32_t(std::min<uint64_t>(*z->csize, last_dos_position));
    if (z->local_offset) {
        d.local_offset = uint32_t(std::min<uint64_t>(*z->local_offset, last_dos_position));
        z->local_offset.reset();
        const size_t kept = z->data_size() == 0 ? 0 : zipfmt::extra_block::header_size + z->data_size();
        d.volume_eflen = uint16_t(h.eflen - (zipfmt::extra_block::header_size + block->data.size()) + kept);
    }
    return true;
}

exit_code damaged_entry(const source_reader& in, size_t k, uint32_t at) {
    return fail(format("\nCentral directory entry %u of %s, at offset %lu, is damaged.\n", unsigned(k), in.name(),
                       (unsigned long)at));
}

// The name, extra field and comment of the entry whose header is `d`, at the
// read position, into src.parts; its ZIP64 values.
exit_code load_parts(source_reader& in, central_dir& d, uint32_t at, size_t k) {
    source_archive& src = in.src;
    const uint32_t parts_size = uint32_t(d.header.size() - central_header::fixed_size);
    d.parts_at = uint32_t(src.parts.size());
    src.parts.resize(src.parts.size() + parts_size);
    uint32_t done = 0;
    if (!in.read(src.parts.data() + d.parts_at, parts_size, done)) return in.read_failure();
    if (done != parts_size) return damaged_entry(in, k, at);
    if (!take_zip64_values(src, d))
        return fail(format("\nCentral directory entry %u of %s, at offset %lu, lacks its ZIP64 extra field.\n",
                           unsigned(k), in.name(), (unsigned long)at));
    return exit_code::success;
}

exit_code load_central(source_reader& in, const directory_place& place) {
    source_archive& src = in.src;
    src.entries.clear();
    if (!in.obtain(uint64_t(src.cur_rec) * slot_cost + record_cost)) return fail("Problems allocating memory.\n");
    // The count comes from the archive: no more entries than the pool can
    // hold are ever loaded, so no more are reserved.
    src.entries.reserve(std::min<uint64_t>(src.cur_rec, memory_pool / (record_cost + slot_cost)));
    in.seek(place.start);
    unsigned k = 1;
    auto out_of_memory = [&] {
        return fail(format("Out of memory at record %u.\nThis ZIP needs around %ld bytes of free space.\n", k,
                           long(src.cur_rec) * estimate_per_entry));
    };
    for (uint32_t at = place.start; src.entries.size() < src.cur_rec;) {
        say("Loading: ");
        say_number(k, 5);
        say(", Memory left: ");
        say_number(memory_pool - in.memory_used, 8);
        say("\r");
        ++k;
        std::span<const uint8_t> image;
        if (!in.read_image(central_header::fixed_size, image)) return in.read_failure();
        // Every part inside the directory, before the end record.
        const std::optional<central_header> header = central_header::read(image);
        if (!header || header->size() > place.end_at - at) return damaged_entry(in, k - 1, at);
        central_dir d;
        d.header = *header;
        if (!in.obtain(d.header.size() - central_header::fixed_size)) return out_of_memory();
        if (exit_code code = load_parts(in, d, at, k - 1); code != exit_code::success) return code;
        src.entries.push_back(d);
        at += uint32_t(d.header.size());
        if (src.entries.size() < src.cur_rec && !in.obtain(record_cost)) return out_of_memory();
    }
    return exit_code::success;
}

// ---------------------------------------------------------------------------
// The local records: each entry's local header where its offset (and the
// shift) puts it, its data and data descriptor before the central directory,
// no two records sharing a byte.

// The data descriptor after an entry's data, in whichever form holds the
// entry's CRC and sizes; none when no form does.
size_t descriptor_size(source_reader& in, const central_dir& d, uint64_t usize, bool zip64, uint32_t at,
                       uint32_t room) {
    uint8_t bytes[data_descriptor::largest_size];
    uint32_t got = 0;
    in.seek(at);
    if (!in.read(bytes, std::min<uint32_t>(room, sizeof bytes), got)) return 0;
    for (bool wide : {zip64, !zip64})
        for (bool signature : {true, false}) {
            const std::optional<data_descriptor> dd = data_descriptor::read(std::span(bytes, got), signature, wide);
            if (dd && dd->crc == d.header.crc && dd->csize == d.csize && dd->usize == usize) return dd->size();
        }
    return 0;
}

// The true uncompressed size, as a data descriptor holds it.
uint64_t true_usize(const source_archive& src, const central_dir& d) {
    if (d.header.usize != zipfmt::zip64_marker32) return d.header.usize;
    const std::string_view extra = src.efield(d);
    const auto block = zipfmt::find_extra_block(
        std::span(reinterpret_cast<const uint8_t*>(extra.data()), extra.size()), zip64_extra::tag);
    return block ? zipfmt::get64(block->data.data()) : 0;  // present and long enough: checked at loading
}

exit_code measure_local_record(source_reader& in, const directory_place& place, central_dir& d, size_t k) {
    const uint64_t shifted = uint64_t(d.local_offset) + place.shift;
    std::optional<local_header> h;
    if (shifted + local_header::fixed_size <= place.start) {
        std::span<const uint8_t> image;
        in.seek(uint32_t(shifted));
        if (!in.read_image(local_header::fixed_size, image)) return in.read_failure();
        h = local_header::read(image);
    }
    if (!h)
        return fail(format("\nCentral directory entry %u of %s points at offset %llu, where no local header "
                           "stands.\n",
                           unsigned(k), in.name(), (unsigned long long)shifted));
    const uint32_t at = d.local_offset = uint32_t(shifted);
    const bool descriptor = (h->bflag | d.header.bflag) & zipfmt::flag_data_descriptor;
    if (!descriptor && h->csize != zipfmt::zip64_marker32 && h->csize != d.csize)
        return fail(format("\nEntry %u of %s: its local header at offset %lu gives %lu compressed bytes, its "
                           "central directory entry %lu.\n",
                           unsigned(k), in.name(), (unsigned long)at, (unsigned long)h->csize,
                           (unsigned long)d.csize));
    const uint64_t data_end = uint64_t(at) + local_header::fixed_size + h->fnlen + h->eflen + d.csize;
    if (data_end > place.start)
        return fail(format("\nEntry %u of %s, from its local header at offset %lu, runs into the central "
                           "directory at offset %lu.\n",
                           unsigned(k), in.name(), (unsigned long)at, (unsigned long)place.start));
    uint64_t size = data_end - at;
    if (descriptor) {
        // A ZIP64 member's descriptor has 8-byte sizes: its local header
        // carries a ZIP64 extra field.
        std::vector<uint8_t> extra(h->eflen);
        uint32_t got = 0;
        in.seek(at + uint32_t(local_header::fixed_size) + h->fnlen);
        if (!in.read(extra.data(), h->eflen, got)) return in.read_failure();
        const bool zip64 = zipfmt::find_extra_block(std::span(extra.data(), got), zip64_extra::tag).has_value();
        size += descriptor_size(in, d, true_usize(in.src, d), zip64, uint32_t(data_end),
                                place.start - uint32_t(data_end));
    }
    d.local_size = uint32_t(size);
    return exit_code::success;
}

exit_code check_local_records(source_reader& in, const directory_place& place) {
    source_archive& src = in.src;
    for (size_t i = 0; i < src.entries.size(); ++i)
        if (exit_code code = measure_local_record(in, place, src.entries[i], i + 1); code != exit_code::success)
            return code;
    std::vector<uint32_t> by_offset(src.entries.size());
    for (uint32_t i = 0; i < by_offset.size(); ++i) by_offset[i] = i;
    std::sort(by_offset.begin(), by_offset.end(), [&](uint32_t a, uint32_t b) {
        return src.entries[a].local_offset < src.entries[b].local_offset;
    });
    for (size_t i = 1; i < by_offset.size(); ++i) {
        const central_dir &before = src.entries[by_offset[i - 1]], &after = src.entries[by_offset[i]];
        if (uint64_t(before.local_offset) + before.local_size > after.local_offset)
            return fail(format("\nEntries %u and %u of %s share the bytes at offset %lu.\n",
                               unsigned(std::min(by_offset[i - 1], by_offset[i]) + 1),
                               unsigned(std::max(by_offset[i - 1], by_offset[i]) + 1), in.name(),
                               (unsigned long)after.local_offset));
    }
    return exit_code::success;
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

// The count, shown as the walk over the local headers shows it, then the
// count line and the limit line.
void say_count(const source_archive& src, const settings& options, bool counted_already) {
    if (!counted_already)
        for (uint32_t i = 0; i < src.cur_rec; ++i) {
            say_number(i, 5);
            say("\r");
        }
    say(format("Total number of files in ZIPfile = %u.\n", unsigned(src.cur_rec)));
    if (options.gave_limit)
        say(format("The maximum file size for output files is %lu.\n", (unsigned long)options.real_limit));
}

// The archive read through its end record.
exit_code read_directory(source_reader& in, const directory_place& place, const settings& options) {
    source_archive& src = in.src;
    // Every central header takes 46 bytes: a count the directory cannot hold
    // is no count of it.
    if (place.entries > (place.end_at - place.start) / central_header::fixed_size)
        return fail(format("The end record of %s lists %llu files, more than its central directory at offset "
                           "%lu holds.\n",
                           in.name(), (unsigned long long)place.entries, (unsigned long)place.start));
    src.cur_rec = uint32_t(place.entries);
    say_count(src, options, false);
    if (src.cur_rec == 0) return fail(format("No records found.  Is %s a .ZIP file?\n", in.name()));
    if (exit_code code = load_central(in, place); code != exit_code::success) return code;
    return check_local_records(in, place);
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
    std::span<const uint8_t> image;
    in.seek(0);
    if (!in.read_image(local_header::fixed_size, image)) return in.read_failure();
    if (image.size() < local_header::fixed_size) return fail(format("Difficulty reading file %s.\n", in.name()));
    if (dos::seek(src.r_handle, dos::seek_from::end, 0, in.file_end) != 0) return in.read_failure();

    directory_place place;
    bool found = false;
    if (exit_code code = find_directory(in, place, found); code != exit_code::success) return code;
    if (found) {
        if (exit_code code = read_directory(in, place, run.options); code != exit_code::success) return code;
    } else {
        if (exit_code code = walk_local_headers(in); code != exit_code::success) return code;
        say_count(src, run.options, true);
        if (src.cur_rec == 0) return fail(format("No records found.  Is %s a .ZIP file?\n", in.name()));
        return fail(format("File %s has no end record: its central directory cannot be found.\n", in.name()));
    }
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
