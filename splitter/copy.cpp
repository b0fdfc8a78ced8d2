#include "splitter/copy.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "dos/dos.h"
#include "splitter/screen.h"

namespace brisel {

exit_code write_error(const volume_writer& w) {
    say(format(" \nwrite error: probably out of disk space\n\tThis .ZIP is now corrupted (%s)\n",
               w.volume.fname.c_str()));
    if (w.options.gave_limit) say("The output ZIPs were too large for the one drive.\n");
    return fail("unrecoverable error\a\a\n");
}

exit_code copy_read_error(const volume_writer& w, const std::string& from) {
    say(format(" \nError reading file %s.\n\tThis .ZIP is now corrupted (%s)\n", from.c_str(),
               w.volume.fname.c_str()));
    return fail("unrecoverable error\a\a\n");
}

exit_code write_checked(const volume_writer& w, uint16_t handle, const void* data, uint32_t count) {
    uint32_t done = 0;
    if (dos::write(handle, data, count, done) != 0 || done != count) return write_error(w);
    return exit_code::success;
}

namespace {

// The copy step: one local record from the source to the volume.  The bytes
// go by the file server's copy, a piece at a time; before each piece the
// member's name and the spinner so far are put on the screen, so that a slow
// disk shows where the copy stands.  Where that copy is missing or fails, the
// rest goes through the I/O block, whose reads and writes tell a read error
// from a full disk as DOS reports them.

constexpr uint32_t copy_piece = 1u << 20;

// The spinner's characters, each with its backspace, in a run long enough
// for any piece of a record between two showings.
const std::string& spinner_run() {
    static const std::string run = [] {
        std::string s;
        for (uint32_t i = 0; i < 4 * (0x10000 / io_size + 2); ++i) s += std::string(1, "|/-\\"[i % 4]) + "\b";
        return s;
    }();
    return run;
}

// The spinner shows one character per 8192-byte step, and one more step than
// full steps, as the copy has always shown it.
struct spinner {
    explicit spinner(uint32_t size) : steps(size / io_size + 1) {}

    void show_to(uint32_t n) {
        const std::string& cycle = spinner_run();
        for (n = std::min(n, steps); shown < n;) {
            // From the run, starting where the cycle stands.
            const uint32_t from = shown % 4, take = std::min<uint32_t>(n - shown, uint32_t(cycle.size() / 2) - from);
            say(std::string_view(cycle).substr(2 * from, 2 * take));
            shown += take;
        }
    }
    // Up to the step that the byte at `moved` falls in.
    void show_at(uint32_t moved) { show_to(moved / io_size + 1); }
    void finish() { show_to(steps); }

    const uint32_t steps;
    uint32_t shown = 0;
};

// The record by the file server's copy; the bytes it moved.
uint32_t copy_by_server(volume_writer& w, spinner& spin, uint32_t offset, uint32_t size, uint32_t volume_at) {
    uint32_t moved = 0;
    while (moved < size) {
        const uint32_t piece = std::min(copy_piece, size - moved);
        spin.show_at(moved);
        flush_out();
        uint32_t copied = 0;
        // A DOS without the service may leave the registers as they were
        // and still clear carry: only a full count is taken as done.
        const bool whole = dos::server_copy(w.source.r_handle, w.volume.w_handle, offset + moved,
                                            volume_at + moved, piece, copied) == 0 &&
                           copied == piece;
        moved += copied;
        if (!whole) break;
    }
    return moved;
}

// The rest of the record, from `moved` on, through the I/O block.
exit_code copy_through_block(volume_writer& w, spinner& spin, uint32_t offset, uint32_t size, uint32_t volume_at,
                             uint32_t moved) {
    const uint16_t r_handle = w.source.r_handle, w_handle = w.volume.w_handle;
    if (seek_to(w_handle, volume_at + moved) != 0) return write_error(w);
    if (moved < size && seek_to(r_handle, offset + moved) != 0) {
        spin.show_at(moved);
        return copy_read_error(w, w.source.input_fname);
    }
    while (moved < size) {
        const uint32_t count = std::min(block_size, size - moved);
        spin.show_at(moved);
        flush_out();
        uint32_t done = 0;
        // The record was checked to lie inside the file; a short read means the
        // file changed under us, and nothing unread may be written.
        if (block_read(w.io, r_handle, count, done) != 0 || done < count) {
            spin.show_at(moved);
            return copy_read_error(w, w.source.input_fname);
        }
        if (block_write(w.io, w_handle, count, done) != 0 || done < count) {
            spin.show_at(moved + done);
            return write_error(w);
        }
        moved += count;
    }
    return exit_code::success;
}

// The gathered records in the order they stand in the source; runs of them
// close together are read with one read, gaps included.
constexpr uint32_t read_span = 1u << 20;      // the most one read takes
constexpr uint32_t read_through = 4u << 10;  // a gap up to this is read, not sought over

// Reads the records into `out` (at their volume offsets less `base`);
// `obtained` marks those that arrived whole.
void read_gathered(volume_writer& w, const std::vector<gathered_record>& records, uint32_t base,
                   std::vector<uint8_t>& out, std::vector<bool>& obtained) {
    static std::vector<uint8_t> span;
    std::vector<uint32_t> order(records.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return records[a].source_offset < records[b].source_offset; });
    obtained.assign(records.size(), false);
    for (size_t i = 0; i < order.size();) {
        const uint32_t start = records[order[i]].source_offset;
        uint64_t end = uint64_t(start) + records[order[i]].size;
        size_t j = i + 1;
        for (; j < order.size(); ++j) {
            const gathered_record& r = records[order[j]];
            const uint64_t r_end = std::max<uint64_t>(end, uint64_t(r.source_offset) + r.size);
            if (r.source_offset > end + read_through || r_end - start > read_span) break;
            end = r_end;
        }
        // A record read alone goes straight to its place.
        const bool alone = j == i + 1;
        if (!alone) span.resize(size_t(end - start));
        uint8_t* to = alone ? out.data() + (records[order[i]].volume_offset - base) : span.data();
        uint32_t done = 0;
        if (seek_to(w.source.r_handle, start) != 0 ||
            dos::read(w.source.r_handle, to, uint32_t(end - start), done) != 0)
            done = 0;
        for (; i < j; ++i) {
            const gathered_record& r = records[order[i]];
            if (r.source_offset + uint64_t(r.size) > start + uint64_t(done)) continue;
            if (!alone) std::memcpy(out.data() + (r.volume_offset - base), to + (r.source_offset - start), r.size);
            obtained[order[i]] = true;
        }
    }
}

}  // namespace

gather_result copy_gathered(volume_writer& w, const std::vector<gathered_record>& records) {
    static std::vector<uint8_t> out;
    gather_result result;
    if (records.empty()) return result;
    const uint32_t base = records.front().volume_offset;
    out.resize(records.back().volume_offset + records.back().size - base);
    std::vector<bool> obtained;
    read_gathered(w, records, base, out, obtained);
    // Nothing after the first record that did not arrive is written.
    while (result.whole < records.size() && obtained[result.whole]) ++result.whole;
    const uint32_t bytes = result.whole == records.size() ? uint32_t(out.size())
                                                          : records[result.whole].volume_offset - base;
    uint32_t done = 0;
    if (bytes == 0) return result;
    if (seek_to(w.volume.w_handle, base) == 0 &&
        dos::write(w.volume.w_handle, out.data(), bytes, done) == 0 && done == bytes)
        return result;
    // The record that the write stopped in.
    result.write_failed = true;
    result.whole = 0;
    while (result.whole + 1 < records.size() && records[result.whole + 1].volume_offset - base <= done)
        ++result.whole;
    result.failed_after = done - (records[result.whole].volume_offset - base);
    return result;
}

void say_spinner(uint32_t size, uint32_t moved) { spinner(size).show_at(moved); }
void say_whole_spinner(uint32_t size) { spinner(size).finish(); }

exit_code copy_record(volume_writer& w, uint32_t offset, uint32_t size, uint32_t volume_at) {
    spinner spin(size);
    const uint32_t moved = copy_by_server(w, spin, offset, size, volume_at);
    if (exit_code code = copy_through_block(w, spin, offset, size, volume_at, moved); code != exit_code::success)
        return code;
    spin.finish();
    return exit_code::success;
}

}  // namespace brisel
