#include "splitter/write_volumes.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "splitter/copy.h"
#include "splitter/plan.h"
#include "splitter/read_zip.h"
#include "splitter/screen.h"
#include "zipfmt/writer.h"

namespace brisel {

namespace {

constexpr const char* scratch_name = "C_DIR.CDR";
// Without -m, this much of the disk's free space is held back for the end
// record.
constexpr uint64_t end_record_reserve = 1024;
constexpr uint16_t invalid_drive = 0xFFFF;  // the sectors-per-cluster answer for a drive that is not there
constexpr uint16_t plain_file = 0;          // the attributes of the files made: none
// The break handler's place in the program's image, and its vector.
constexpr uint16_t break_handler_offset = 0x0100;
constexpr uint8_t ctrl_break_vector = 0x23;

// The destination's drive, as the prompts name it and the free space is asked.
char drive_letter(const settings& options) { return char(std::toupper(uint8_t(options.destination[0]))); }

// The C runtime's text for a failed open, as perror prints it.
const char* dos_error_text(uint16_t code) {
    switch (dos::error(code)) {
    case dos::error::file_not_found:
    case dos::error::path_not_found: return "No such file or directory";
    case dos::error::too_many_open_files: return "Too many open files";
    case dos::error::access_denied:
    case dos::error::sharing_violation: return "Permission denied";
    case dos::error::invalid_drive: return "No such device";
    case dos::error::write_protected: return "Disk is write-protected";
    case dos::error::file_exists: return "File exists";
    default: return "Input/output error";
    }
}

// A volume or the scratch file that is the source archive under another name
// would destroy it before it is read.
bool is_source(const std::string& source_true, const std::string& name) {
    std::string canonical;
    return dos::truename(name, canonical) == 0 && canonical == source_true;
}

exit_code source_would_be_overwritten(const source_archive& source, const std::string& name) {
    return fail(format("\n%s is the source file %s; it will not be overwritten.\n", name.c_str(),
                       source.input_fname.c_str()));
}

// ---------------------------------------------------------------------------
// One volume

struct volume_limits {
    uint32_t real_limit;  // above it an entry can never be placed
    uint64_t limit;       // the space the volume has
};

// Names volume `zipnum` and creates it and the scratch file, both empty.
exit_code begin_volume(volume_writer& w, int zipnum) {
    volume_state& v = w.volume;
    v.fname = volume_name(w.options, zipnum);
    if (!v.source_true.empty() && is_source(v.source_true, v.fname)) return source_would_be_overwritten(w.source, v.fname);
    uint16_t err = dos::code(dos::create(v.fname, plain_file, v.w_handle));
    if (err != 0) {
        say(format("Unable to open %s for output.\n", v.fname.c_str()));
        say_error(format("error: %s\n", dos_error_text(err)));
        return exit_code::failure;
    }
    v.volume_open = true;
    err = dos::code(dos::create(scratch_name, plain_file, v.rw_handle));  // open for reading and writing
    v.scratch_open = err == 0;
    if (err != 0) {
        say("Unable to open output C_DIR.CDR (central directory data file).\n");
        say_error(format("error: %s\n", dos_error_text(err)));
        return exit_code::no_scratch_file;
    }
    return exit_code::success;
}

// A volume that would receive no entry, or that a break leaves unfinished,
// is not kept: it and the scratch file go.  False when one of them stays.
bool discard_volume(volume_state& v) {
    bool gone = true;
    // Their data is given up: only whether the names went counts.
    if (v.scratch_open) {
        (void)dos::close(v.rw_handle);
        gone = dos::remove(scratch_name) == dos::error::none;
    }
    if (v.volume_open) {
        (void)dos::close(v.w_handle);
        gone = dos::remove(v.fname) == dos::error::none && gone;
    }
    v.scratch_open = v.volume_open = false;
    return gone;
}

// The -m value, or without -m the destination disk's free space less the
// reserve for the end record.
exit_code find_limits(volume_writer& w, volume_limits& limits) {
    limits = {w.options.real_limit, w.options.real_limit};
    if (w.options.gave_limit) return exit_code::success;
    const char letter = drive_letter(w.options);
    const dos::disk_free dt = dos::get_free_space(uint8_t(letter - 'A' + 1));  // 1 is A:
    if (dt.sectors_per_cluster == invalid_drive)
        return fail(format("Error reading drive information for drive %c.\n", w.options.destination[0]));
    const uint64_t free = uint64_t(dt.available_clusters) * dt.sectors_per_cluster * dt.bytes_per_sector;
    if (free < end_record_reserve) {
        // With less there is no room for any volume, and the empty files go again.
        discard_volume(w.volume);
        return fail(format("Drive %c: has only %lu bytes free; %s was not made.\n", letter,
                           (unsigned long)free, w.volume.fname.c_str()));
    }
    limits.limit = free - end_record_reserve;
    limits.real_limit = uint32_t(limits.limit);
    return exit_code::success;
}

void say_skipped(std::string_view name, uint32_t real_limit, bool dropped) {
    say("Skipping file ");
    say_name(name);
    say(format("\n\tbecause it is larger than the maximum size of %lu.\n", (unsigned long)real_limit));
    if (dropped) {
        say("\a\t(because the limit is not based on disk size,\n");
        say("\tthe file will be removed from the list.\n");
    }
}

// The central records of a volume on their way to the scratch file, written
// a few tens of kilobytes at a time.
struct central_records {
    static constexpr size_t write_size = 0xFFF0;
    std::vector<uint8_t> pending;
    uint32_t written = 0;  // nzsize_2: the directory's size so far

    exit_code add(volume_writer& w, const central_dir& d, uint32_t local_offset) {
        zipfmt::append_central_record(w.source, d, local_offset, pending);
        written += d.central_size();
        return pending.size() >= write_size ? flush(w) : exit_code::success;
    }
    exit_code flush(volume_writer& w) {
        if (pending.empty()) return exit_code::success;
        exit_code code = write_checked(w, w.volume.rw_handle, pending.data(), uint32_t(pending.size()));
        pending.clear();
        return code;
    }
};

// The steps of the plan from `from` on to `to`, whose placed records are
// `gathered`: the records copied together, then, in the plan's order, each
// step's lines on the screen and each record's central record.
exit_code finish_steps(volume_writer& w, const volume_plan& plan, size_t from, size_t to, uint32_t real_limit,
                       std::vector<gathered_record>& gathered, central_records& cd) {
    const gather_result copied = copy_gathered(w, gathered);
    size_t placed = 0;
    for (size_t i = from; i < to; ++i) {
        const plan_step& step = plan.steps[i];
        const central_dir& d = w.source.entries[step.slot];
        if (step.too_large) say_skipped(w.source.fname(d), real_limit, w.options.gave_limit);
        if (!step.placed) continue;
        say_name(w.source.fname(d));
        if (placed == copied.whole) {
            say_spinner(d.local_size, copied.failed_after);
            return copied.write_failed ? write_error(w) : copy_read_error(w, w.source.input_fname);
        }
        say_whole_spinner(d.local_size);
        say(" \n");
        if (exit_code code = cd.add(w, d, gathered[placed++].volume_offset); code != exit_code::success)
            return code;
    }
    gathered.clear();
    return exit_code::success;
}

// Follows the plan: each placed entry's local record into the volume and its
// central record into the scratch file.  Small records are gathered and
// copied together; a large one is copied alone, its spinner on the screen as
// the copy goes.  `nzsize` ends as the volume's position of the central
// directory, `nzsize_2` as its size.
exit_code fill_volume(volume_writer& w, const volume_plan& plan, uint32_t real_limit, uint32_t& nzsize,
                      uint32_t& nzsize_2) {
    nzsize = 0;
    central_records cd;
    std::vector<gathered_record> gathered;
    size_t from = 0;  // the first step not yet finished
    uint64_t gathered_bytes = 0;
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        if (!plan.steps[i].placed) continue;
        const central_dir& d = w.source.entries[plan.steps[i].slot];
        const bool alone = d.local_size > gathered_record_limit;
        if (alone || gathered_bytes + d.local_size > gather_window) {
            if (exit_code code = finish_steps(w, plan, from, i, real_limit, gathered, cd); code != exit_code::success)
                return code;
            from = i;
            gathered_bytes = 0;
        }
        if (!alone) {
            gathered.push_back({d.local_offset, d.local_size, nzsize});
            gathered_bytes += d.local_size;
            nzsize += d.local_size;
            continue;
        }
        if (plan.steps[i].too_large) say_skipped(w.source.fname(d), real_limit, w.options.gave_limit);
        say_name(w.source.fname(d));
        if (exit_code code = copy_record(w, d.local_offset, d.local_size, nzsize); code != exit_code::success)
            return code;
        say(" \n");
        if (exit_code code = cd.add(w, d, nzsize); code != exit_code::success) return code;
        nzsize += d.local_size;
        from = i + 1;
    }
    if (exit_code code = finish_steps(w, plan, from, plan.steps.size(), real_limit, gathered, cd);
        code != exit_code::success)
        return code;
    nzsize_2 = cd.written;
    return cd.flush(w);
}

// The end of a volume: the end record, and before it the ZIP64 end record
// and its locator where the volume needs them.
exit_code write_end_records(volume_writer& w, uint32_t local_files, uint32_t nzsize, uint32_t nzsize_2) {
    const size_t size = zipfmt::write_end_records(w.io.buffer, local_files, nzsize_2, nzsize);
    return write_checked(w, w.volume.w_handle, w.io.buffer.data(), uint32_t(size));
}

// The central directory from the scratch file, then the end records; the
// scratch file goes.
exit_code close_volume(volume_writer& w, uint32_t local_files, uint32_t nzsize, uint32_t nzsize_2) {
    volume_state& v = w.volume;
    if (seek_to(v.w_handle, nzsize) != 0) return write_error(w);
    if (seek_to(v.rw_handle, 0) != 0) return copy_read_error(w, scratch_name);
    for (;;) {
        uint32_t done = 0, put = 0;
        if (block_read(w.io, v.rw_handle, block_size, done) != 0) return copy_read_error(w, scratch_name);
        if (done > 0 && (block_write(w.io, v.w_handle, done, put) != 0 || put < done)) return write_error(w);
        if (done < block_size) break;
    }
    // Read back whole: its close cannot lose anything, and a scratch file
    // left behind is truncated by the next run's create.
    (void)dos::close(v.rw_handle);
    (void)dos::remove(scratch_name);
    v.scratch_open = false;
    if (exit_code code = write_end_records(w, local_files, nzsize, nzsize_2); code != exit_code::success)
        return code;
    // The close writes what the host still holds: refused, the volume is
    // not whole.
    const bool closed = dos::close(v.w_handle) == dos::error::none;
    v.volume_open = false;
    return closed ? exit_code::success : write_error(w);
}

// ---------------------------------------------------------------------------
// Prompts

void prompt_first_volume(const settings& options) {
    if (!options.gave_limit)
        say(format("Enter disk in drive %c:, and press ANY KEY when ready: ", drive_letter(options)));
    else if (options.interactive)
        say("Hit ANY KEY to begin: ");
    if (options.interactive) wait_key();
    say("\n");
}

void prompt_next_volume(const settings& options) {
    if (!options.gave_limit)
        say(format("\aEnter disk in drive %c:, and press ANY KEY when ready: ", drive_letter(options)));
    else if (options.interactive)
        say("\aPress ANY KEY to make next file: ");
    if (options.interactive) {
        wait_key();
        say("\n");
    }
}

// One volume from its name to its end record.
exit_code write_volume(volume_writer& w, int zipnum, packing& progress) {
    if (exit_code code = begin_volume(w, zipnum); code != exit_code::success) return code;
    volume_limits limits{};
    if (exit_code code = find_limits(w, limits); code != exit_code::success) return code;
    volume_plan plan = plan_volume(progress.pending, limits.real_limit, limits.limit, w.options.gave_limit);
    uint32_t nzsize = 0, nzsize_2 = 0;
    if (exit_code code = fill_volume(w, plan, limits.real_limit, nzsize, nzsize_2); code != exit_code::success)
        return code;
    progress.advance(plan);
    if (progress.local_files == 0) {
        discard_volume(w.volume);
        return exit_code::success;
    }
    return close_volume(w, progress.local_files, nzsize, nzsize_2);
}

// The end of the run when members are in no volume: they were too large for
// the limit, or for every disk offered.
exit_code left_out(const packing& progress, uint32_t cur_rec) {
    const uint32_t missing = cur_rec - progress.placed_files;
    if (missing == 0) return exit_code::success;
    return fail(format("Files left out, too large for any .ZIP file: %u of %u.\n\a", unsigned(missing),
                       unsigned(cur_rec)));
}

}  // namespace

std::string volume_name(const settings& options, int zipnum) {
    return options.destination + options.zipbase + format("%2.2d", zipnum) + ".ZIP";
}

exit_code refuse_source_as_output(const settings& options, const source_archive& source, volume_state& volume) {
    std::string& source_true = volume.source_true;
    if (dos::truename(source.input_fname, source_true) != 0) return exit_code::success;
    std::vector<std::string> names = {scratch_name};
    // The volumes differ only in their number, so they share a directory;
    // when it is not the source's, none of them can be the source.
    auto directory = [](const std::string& canonical) { return canonical.substr(0, canonical.rfind('\\')); };
    std::string first;
    const bool same_directory = dos::truename(volume_name(options, 0), first) != 0 ||
                                directory(first) == directory(source_true);
    // One more volume than entries at most.
    const int reachable = !same_directory      ? 0
                          : options.gave_limit ? planned_volumes(source, options.real_limit)
                                               : int(source.cur_rec) + 1;
    for (int z = 0; z < reachable; ++z) names.push_back(volume_name(options, z));
    for (const std::string& name : names)
        if (is_source(source_true, name)) return source_would_be_overwritten(source, name);
    return exit_code::success;
}

void install_break_handler(run_state& run) {
    const dos::far_ptr entry{break_handler_offset, dos::get_psp()};
    dos::place_handler(entry, [&run](dos::regs&) {
        if (run.stopping) return;  // a second break while the first is acted on
        run.stopping = true;
        const bool unfinished = run.volume.volume_open;
        const bool removed = discard_volume(run.volume);
        close_source(run.source);
        say(" \nStopped by a break.\n");
        if (unfinished)
            say(format(removed ? "The unfinished %s and %s were removed.\n"
                               : "The unfinished %s and %s could not both be removed.\n",
                       run.volume.fname.c_str(), scratch_name));
        flush_out();
        dos::terminate(uint8_t(exit_code::failure));
    });
    dos::set_vector(ctrl_break_vector, entry);
}

exit_code write_volumes(const settings& options, const source_archive& source, volume_state& volume, io_block& io) {
    volume_writer w{options, source, volume, io};
    prompt_first_volume(w.options);
    packing progress{pending_entries(w.source.entries, w.source.table)};
    for (int zipnum = 0; progress.more(w.source.cur_rec); ++zipnum) {
        if (exit_code code = write_volume(w, zipnum, progress); code != exit_code::success) return code;
        if (progress.more(w.source.cur_rec)) prompt_next_volume(w.options);
    }
    return left_out(progress, w.source.cur_rec);
}

}  // namespace brisel
