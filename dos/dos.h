// The DOS personality layer: MS-DOS, the PC BIOS, expanded memory and a mouse
// driver, standing in for them on a POSIX host.  Programs of the suite talk to
// the machine only through this header; it is the only code that calls POSIX.
//
// The machine is a real-mode PC: 1 MB of memory as bytes, the interrupt
// vector table at 0000:0000, the BIOS data area at 0040:0000, and an interrupt
// dispatch that calls whatever handler a vector points at.  Every service is
// reached through its interrupt (`intr`), with DOS's own registers, results and
// error codes; the typed calls below each wrap exactly one service, moving
// strings and buffers through the layer's transfer area in upper memory so
// that programs can pass their own host strings.
//
// Results: every call that can fail answers `error` (none for success, else
// the DOS error code), and the expanded memory calls the manager's `ems_code`;
// the compiler holds a caller to look at them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// ---------------------------------------------------------------------------
// DOS error codes, as the services return them in AX with carry set.

enum class error : uint16_t {
    none = 0,
    invalid_function = 1,
    file_not_found = 2,
    path_not_found = 3,
    too_many_open_files = 4,
    access_denied = 5,
    invalid_handle = 6,
    memory_blocks_destroyed = 7,
    insufficient_memory = 8,
    invalid_block = 9,
    invalid_environment = 10,
    invalid_format = 11,
    invalid_access = 12,
    invalid_data = 13,
    invalid_drive = 15,
    current_directory = 16,
    not_same_device = 17,
    no_more_files = 18,
    write_protected = 19,
    drive_not_ready = 21,
    seek_error = 25,
    write_fault = 29,
    read_fault = 30,
    general_failure = 31,
    sharing_violation = 32,
    lock_violation = 33,
    file_exists = 80,
    fail_on_int24 = 83,
    invalid_parameter = 87,
};
constexpr uint16_t code(error e) { return static_cast<uint16_t>(e); }
// A code word as the services leave it in AX compares with the names, and a
// result with 0 (success) or a code word.
constexpr bool operator==(uint16_t value, error e) { return value == code(e); }

// ---------------------------------------------------------------------------
// Memory and addresses

constexpr uint32_t memory_size = 0x100000;   // 1 MB; addresses wrap at 1 MB
constexpr uint16_t bios_data_segment = 0x0040;
constexpr uint16_t transfer_segment = 0xE000; // the layer's 64 KB transfer area
constexpr uint16_t bios_segment = 0xF000;     // the layer's BIOS entry points

struct far_ptr {
    uint16_t off = 0;
    uint16_t seg = 0;
    uint32_t linear() const { return ((uint32_t(seg) << 4) + off) & (memory_size - 1); }
    bool operator==(const far_ptr&) const = default;
};

// Raw bytes of the PC, for code that needs the address of a byte (copies of
// whole regions).  Reads of the BIOS data area should go through peek*, which
// first brings the tick count and the keyboard buffer up to date.
uint8_t* memory();
uint8_t  peekb(uint16_t seg, uint16_t off);
uint16_t peekw(uint16_t seg, uint16_t off);
void     pokeb(uint16_t seg, uint16_t off, uint8_t value);
void     pokew(uint16_t seg, uint16_t off, uint16_t value);
void     copy_in(far_ptr to, const void* from, uint32_t bytes);   // host -> PC
void     copy_out(void* to, far_ptr from, uint32_t bytes);        // PC -> host
void     copy_memory(far_ptr to, far_ptr from, uint32_t bytes);   // PC -> PC
std::string read_asciiz(far_ptr at, uint32_t max = 256);

// Interrupt flag.  While interrupts are off, no timer tick (INT 08h), key
// (INT 09h) or break is delivered; they are delivered when they come back on.
void cli();
void sti();

// ---------------------------------------------------------------------------
// Registers, interrupts and handlers

struct regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
    uint16_t flags = 0;  // bit 0 carry, bit 6 zero

    static constexpr uint16_t carry_flag = 0x0001, zero_flag = 0x0040;
    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    bool carry() const { return flags & carry_flag; }
    bool zero() const { return flags & zero_flag; }
    void set_carry(bool on) { flags = on ? (flags | carry_flag) : (flags & ~carry_flag); }
    void set_zero(bool on) { flags = on ? (flags | zero_flag) : (flags & ~zero_flag); }
};

// Code placed at an address of the PC.  A handler receives the registers of
// the interrupt (or far call) and returns them changed.
using handler = std::function<void(regs&)>;

// INT n: call whatever vector n points at.  A vector that points at no placed
// code, or at an IRET byte (CFh), returns at once with the registers unchanged.
void intr(uint8_t n, regs& r);
// A far call to an address, as a handler chains to a kept previous vector.
void call_far(far_ptr target, regs& r);
// Place a handler at an address (in the program's image, say), so that a
// vector or far call to that address runs it; remove it again.
void place_handler(far_ptr at, handler h);
void remove_handler(far_ptr at);

// Fixed entry points of the layer's own services, as the vector table holds
// them at start (the DOS kernel's INT 21h, the BIOS's INT 10h and so on).
far_ptr builtin_vector(uint8_t n);

// INT 21h 35h / 25h: an interrupt vector as DOS reads and sets it.
far_ptr get_vector(uint8_t n);
void set_vector(uint8_t n, far_ptr target);

// ---------------------------------------------------------------------------
// Program start and end

// Reads the settings (ending the program with a message naming the variable
// and exit code 1 when one makes no sense), maps the drives, sets the current
// drive and directory from the host working directory, builds the machine
// (vectors, BIOS data area, memory, the program's PSP), puts a terminal on
// standard input into raw mode and arranges for it to be given back on every
// way out.  Called once, first thing in main.
void start(int argc, char** argv);

// The command line as DOS hands it over: the host arguments joined by single
// blanks, behind one leading blank, not limited to 126 characters.
const std::string& command_tail();
// The words of the command line as a DOS C runtime splits it (at blanks and
// tabs); word 0 is the program's name.
const std::vector<std::string>& arguments();

// The layer's own, no DOS service: where the host argument that holds byte
// `offset` of the command tail ends (the offset just past it), so that a
// program can take a value the host handed over as one argument whole,
// blanks and all.  The tail's length for an offset past the last argument
// (the blank in front of an argument belongs to it).
size_t host_argument_end(size_t offset);

// GNU's --help or --version as the host's only argument, which no DOS command
// line of the suite's programs means: prints `usage` with the layer's
// settings, or the version line of program `name`, and ends with exit code 0.
// Any other command line returns at once.  Called right after start().
void answer_gnu_option(int argc, char** argv, std::string_view name, std::string_view usage);

// INT 21h 4Ch: terminate with an exit code (through the vector table, so a
// program's takeover of 4Ch sees it).  Never returns.
[[noreturn]] void terminate(uint8_t code);

// INT 21h 30h: version as major (low byte) and minor (high byte) in AX.
uint16_t get_version();

// ---------------------------------------------------------------------------
// Files (INT 21h)

namespace attr {
constexpr uint8_t read_only = 0x01, hidden = 0x02, system = 0x04, volume = 0x08,
                  directory = 0x10, archive = 0x20;
}
namespace open_mode {
constexpr uint8_t read = 0x00, write = 0x01, read_write = 0x02;
// Sharing modes, or-ed into the open mode as SHARE knows them.  They hold
// among every process of the host, as SHARE held them for several PCs on one
// network drive (and between hosts on a network file system whose locks
// work), and for one program's own handles alike.  What a mode forbids fails
// with error 32 (sharing violation) and changes nothing, for the same host
// file by any name, any drive, a hard link:
// - an open for reading (writing) of a file that a handle holds with a mode
//   that denies reading (writing): deny-all, deny-read (deny-write);
// - an open that would deny what a handle already does;
// - create (3Ch) over an existing file counts as an open for reading and
//   writing, so it never truncates a file that a handle denies that;
// - delete (41h) and rename (56h) count as writing.
// Compatibility mode (no sharing bits) denies nothing, as deny-none, in
// every process: programs open logs, volumes and archives so side by side.
// A handle's mode ends with the handle: at its close, or when its process
// ends in any way (killed too); a child that EXEC starts holds none of its
// parent's.  So a run that holds a file of its own deny-all for as long as
// it runs (a lock file, its swap file) tells another run that it lives: the
// other's open fails with 32, and succeeds once the holder has ended.  Such a
// run deletes the file after closing it (the delete of a file it holds
// deny-all is refused like any other).  On a file system without host locks
// the modes hold among the program's own handles only.
constexpr uint8_t deny_all = 0x10, deny_write = 0x20, deny_read = 0x30, deny_none = 0x40;
}
namespace seek_from {
constexpr uint8_t start = 0, current = 1, end = 2;
}

[[nodiscard]] error create(std::string_view path, uint16_t attributes, uint16_t& handle); // 3Ch
// 5Bh: create a file that is not there yet; 80 (file exists) when it is.
[[nodiscard]] error create_new(std::string_view path, uint16_t attributes, uint16_t& handle);
[[nodiscard]] error open(std::string_view path, uint8_t mode, uint16_t& handle);          // 3Dh
[[nodiscard]] error close(uint16_t handle);                                               // 3Eh
// 3Fh / 40h.  Any count is accepted; larger ones are moved in several calls.
// `done` is the number of bytes moved; a short count is not an error.
[[nodiscard]] error read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done);
[[nodiscard]] error write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done);
// 3Fh / 40h with the buffer in PC memory (DS:DX): one call, as DOS takes it.
[[nodiscard]] error read_far(uint16_t handle, far_ptr buffer, uint16_t count, uint16_t& done);
[[nodiscard]] error write_far(uint16_t handle, far_ptr buffer, uint16_t count, uint16_t& done);
[[nodiscard]] error seek(uint16_t handle, uint8_t from, int32_t offset, uint32_t& position); // 42h
// F3h, NetWare's file server copy: `count` bytes from offset `from_offset`
// of one open file to offset `to_offset` of another, inside the host; no file
// pointer moves.  `copied` is the number of bytes copied, fewer at the end of
// the source, and also set when the call fails.
[[nodiscard]] error server_copy(uint16_t from, uint16_t to, uint32_t from_offset, uint32_t to_offset,
                                uint32_t count, uint32_t& copied);
[[nodiscard]] error remove(std::string_view path);                                        // 41h
[[nodiscard]] error rename(std::string_view from, std::string_view to);                   // 56h
[[nodiscard]] error get_attributes(std::string_view path, uint16_t& attributes);          // 4300h
[[nodiscard]] error set_attributes(std::string_view path, uint16_t attributes);           // 4301h
[[nodiscard]] error get_file_time(uint16_t handle, uint16_t& time, uint16_t& date);       // 5700h
[[nodiscard]] error set_file_time(uint16_t handle, uint16_t time, uint16_t date);         // 5701h
// 4406h: input status of a handle: FFh when input can still come (a
// terminal always; a pipe or file not at its end), 00h at its end (closed,
// /dev/null, a pipe whose writer is gone, a file read to its end).
[[nodiscard]] error input_status(uint16_t handle, uint8_t& status);
// 4407h: output status of a handle (FFh ready, 00h not ready).
[[nodiscard]] error output_status(uint16_t handle, uint8_t& status);
// 60h: the canonical full DOS path of a path ("C:\DIR\FILE.EXT", upper case,
// aliases as the directory lists them).  Two paths of one file give one name.
[[nodiscard]] error truename(std::string_view path, std::string& canonical);
// The layer's own, no DOS service: the DOS path of an absolute host path (as
// a host program hands one over), on the drive whose root holds it most
// closely, each component under the name its directory lists for exactly
// that host name, aliases included, so that it names that entry and no
// other.  0; 2 (file not found) when a component is not listed, the rest
// then as spelled; 3 (path not found) when no drive holds the path or it has
// a "." or ".." component.
[[nodiscard]] error dos_path_of_host(std::string_view host_path, std::string& dos_path);
// The layer's own, no DOS service: a drive for the host directory
// `host_dir` (absolute, as spelled; links on its way followed, as a drive's
// root may be one), for a directory that no drive reaches as DOS enters it
// (a link or a mount point on its way, no drive above it) or only by a long
// path: the drive already rooted exactly there, else the highest free
// letter, for as long as the program runs.  Its root ("X:\") in `root`.  0;
// 3 when it is no directory; 15 when no letter is free.
[[nodiscard]] error map_host_directory(std::string_view host_dir, std::string& root);
// The layer's own: a drive as above for the user's own directory under the
// host's temporary directory (TMPDIR, else /tmp), "dos-" and the user's id,
// made with room for the user alone; 5 (access denied) when it is a link,
// belongs to another user or lets others in.
[[nodiscard]] error temporary_drive(std::string& root);
// The layer's own, no DOS service: whether the entry a path names is a host
// symbolic link (which a DOS listing shows as a file, and which opening
// would read through).  0 with `link` set; 2 or 3 as 4300h answers them.
[[nodiscard]] error entry_is_link(std::string_view path, bool& link);

// ---------------------------------------------------------------------------
// Directories and drives (INT 21h)

[[nodiscard]] error make_directory(std::string_view path);                                // 39h
[[nodiscard]] error remove_directory(std::string_view path);                              // 3Ah
[[nodiscard]] error change_directory(std::string_view path);                              // 3Bh
// 47h: drive 0 = current, 1 = A.  The directory without drive and leading
// backslash ("" for the root, "BBS\UP" below it).
[[nodiscard]] error get_current_directory(uint8_t drive, std::string& directory);
uint8_t  current_drive();                 // 19h: 0 = A
uint8_t  select_drive(uint8_t drive);     // 0Eh: 0 = A; returns the number of drives

// 36h: drive 0 = current, 1 = A.  Returns false for an invalid drive (DOS's
// AX = FFFFh).  The answer covers at most 65535 clusters of 64 sectors of 512
// bytes, as DOS reports large disks.
struct disk_free {
    uint16_t sectors_per_cluster = 0;  // FFFFh: invalid drive
    uint16_t available_clusters = 0;
    uint16_t bytes_per_sector = 0;
    uint16_t total_clusters = 0;
};
disk_free get_free_space(uint8_t drive);

// The 43-byte record of find-first and find-next, with DOS's offsets.
struct find_record {
    static constexpr size_t size = 43;
    static constexpr size_t attribute_offset = 0x15, time_offset = 0x16,
                            date_offset = 0x18, size_offset = 0x1A, name_offset = 0x1E;
    uint8_t bytes[size] = {};

    uint8_t attribute() const { return bytes[attribute_offset]; }
    uint16_t time() const;
    uint16_t date() const;
    uint32_t file_size() const;
    std::string name() const;  // NUL-terminated 8.3 name at 1Eh
};
// 1Ah then 4Eh / 4Fh: the record passes through a disk transfer area of the
// layer's, so every level of a walk can keep its own record.  The search goes
// on from what the record's 21 reserved bytes hold.
[[nodiscard]] error find_first(std::string_view pattern, uint16_t attributes, find_record& record);
[[nodiscard]] error find_next(find_record& record);
void set_dta(far_ptr area);  // 1Ah
far_ptr get_dta();               // 2Fh

// ---------------------------------------------------------------------------
// Date and time (INT 21h 2Ah / 2Ch), derived from the BIOS tick clock

struct date { uint16_t year; uint8_t month, day, weekday; };
struct time { uint8_t hour, minute, second, hundredths; };
date get_date();
time get_time();

// ---------------------------------------------------------------------------
// Console (INT 21h)

// Handle 1 (standard output) and 2 (standard error): code page 437 text,
// written to the host as the settings say.
void print(std::string_view text);          // write to handle 1
void print_error(std::string_view text);    // write to handle 2
void print_string(far_ptr text);            // 09h: a '$'-terminated string in PC memory
// A Ctrl-Break ends every key wait: 07h then gives 00h twice (the BIOS's
// Ctrl-Break key) and leaves the break to the next check; 08h calls the
// Ctrl-Break handler in its wait, and gives 00h twice when it comes back.
uint8_t read_key_no_echo();                 // 07h: waits, no break check
uint8_t read_key_no_echo_checked();         // 08h: waits, break check
bool key_waiting();                          // 0Bh: with break check
// 33h: extended break checking (every DOS call checks for a break, not only
// the console functions), as BREAK=ON.
void set_break_checking(bool on);

// ---------------------------------------------------------------------------
// Screen (BIOS INT 10h and the text attribute)

// The text attribute of what is written next (foreground 0-15, +16 blinks).
// Written as ANSI SGR when colour is on; nothing when it is off.
void set_text_attribute(uint8_t attribute);
uint8_t text_attribute();
void clear_screen();                                  // blank page 0, cursor home
void set_cursor(uint8_t row, uint8_t column);         // 10h/02h, 0-based
void get_cursor(uint8_t& row, uint8_t& column);       // 10h/03h, 0-based
void bios_write_char(uint8_t ch);                     // 10h/0Eh teletype (bell included)

// ---------------------------------------------------------------------------
// Keyboard (BIOS INT 16h) and the BIOS data area

constexpr uint16_t bda_keyboard_head = 0x1A, bda_keyboard_tail = 0x1C,
                   bda_keyboard_buffer = 0x1E, bda_keyboard_end = 0x3E,
                   bda_tick_count = 0x6C, bda_midnight = 0x70;

// 16h/00h: wait for a key; AL character code, AH scan code.  A Ctrl-Break
// ends the wait with 0000h, the break left to the next check.
uint16_t bios_read_key();
// 16h/01h: true when a key waits, with it in `key` (not taken).
bool bios_peek_key(uint16_t& key);

// ---------------------------------------------------------------------------
// Clock, delays and the speaker

uint32_t tick_count();           // 0040:006C, ticks since midnight
double tick_rate();              // DOS_TICK_HZ
void wait_microseconds(uint32_t us);  // INT 15h 86h, in PC time
void idle();                     // INT 2Fh 1680h: give up the time slice

void outb(uint16_t port, uint8_t value);  // timer 42h/43h, speaker 61h
uint8_t inb(uint16_t port);

// ---------------------------------------------------------------------------
// Settings as read at start (for the layer's own modules and tests)

struct settings_t {
    std::string drive_root[26];   // empty: no such drive
    enum class color_mode { always, never, automatic } color = color_mode::automatic;
    bool charset_cp437 = false;
    double tick_hz = 1193182.0 / 65536.0;
    enum class speaker_mode { off, bell, log } speaker = speaker_mode::off;
    std::string speaker_log;
    bool ems_present = true;
    uint16_t ems_pages = 0;
    uint8_t version_major = 6, version_minor = 22;
};
const settings_t& settings();

// ---------------------------------------------------------------------------
// The machine: memory blocks, the program segment prefix, child programs,
// fast console output, expanded memory and the mouse

// Conventional memory ends at the 640 KB line; the top-of-memory word of a
// program segment prefix says where its block ends.
constexpr uint16_t conventional_top = 0xA000;
constexpr uint16_t psp_top_of_memory = 0x02, psp_environment = 0x2C, psp_tail = 0x80;

// 48h: allocate a block for the running program.  0 and its segment, or 8
// (not enough memory) with the largest free block in `largest`, or 7 (memory
// control blocks destroyed).
[[nodiscard]] error allocate_memory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
// 49h: free a block.  0, 9 (invalid memory block address) or 7.
[[nodiscard]] error free_memory(uint16_t segment);
// 4Ah: resize a block.  0, 8 with the largest size the block can have in
// `largest`, 9 or 7.
[[nodiscard]] error resize_memory(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
// 62h: segment of the running program's program segment prefix.
uint16_t get_psp();

// INT 29h: DOS fast console output of one character, at the cursor.
void fast_output(uint8_t ch);

// 4B00h: load and execute `path` with a DOS command tail (count byte, text,
// CR) and the parent's environment; the FCBs are parsed from the tail.  0
// when the child ran, else EXEC's DOS error code.
[[nodiscard]] error exec(std::string_view path, std::string_view tail);
// The layer's own, no DOS service: a variable that every host program EXEC
// starts from now on finds in its environment, its value the host path of
// the DOS path `dos_path` (as the words of a command tail are handed over);
// an empty `dos_path` takes it out again.  0, or the path's DOS error.
[[nodiscard]] error set_child_path_variable(std::string_view name, std::string_view dos_path);
// 4B00h with DOS's own arguments: the ASCIIZ path and the parameter block
// (environment segment, command tail, two FCBs) in PC memory.
[[nodiscard]] error exec(far_ptr path, far_ptr parameter_block);
// 29h: parse a file name at `text` into the FCB at `fcb`; `options` as AL.
// Returns AL (0 no wildcards, 1 wildcards, FFh invalid drive); `after` is
// where the parse stopped (DS:SI afterwards).
uint8_t parse_filename(far_ptr text, far_ptr fcb, uint8_t options, far_ptr& after);
// 4Dh: the return code of the last child: exit code in the low byte, the
// termination type in the high byte (0 normal, 1 Ctrl-C or SIGINT, 2 ended
// by any other signal; a host child ended by a signal has the exit code 128 +
// the signal, as a host shell shows it; a child in the machine that DOS's
// Ctrl-Break handler ended has type 1 and 128 + the signal, 130 for a typed
// Ctrl-C).  DOS answers it once; a second call gives 0.
uint16_t get_return_code();

// Expanded memory (INT 67h, EMS 4.0): each call answers the manager's status
// as it leaves it in AH.
enum class ems_code : uint8_t {
    success = 0x00, software_failure = 0x80, busy = 0x82, invalid_handle = 0x83, undefined_function = 0x84,
    no_free_handles = 0x85, too_few_total_pages = 0x87, too_few_free_pages = 0x88, zero_pages = 0x89,
    logical_page_out_of_range = 0x8A, physical_page_out_of_range = 0x8B,
};
[[nodiscard]] ems_code ems_status();                                                      // 40h
[[nodiscard]] ems_code ems_page_frame(uint16_t& segment);                                 // 41h
[[nodiscard]] ems_code ems_page_counts(uint16_t& free_pages, uint16_t& total_pages);      // 42h
[[nodiscard]] ems_code ems_allocate(uint16_t pages, uint16_t& handle);                    // 43h
[[nodiscard]] ems_code ems_map_page(uint8_t physical, uint16_t logical, uint16_t handle); // 44h
[[nodiscard]] ems_code ems_deallocate(uint16_t handle);                                   // 45h
[[nodiscard]] ems_code ems_version(uint8_t& version);                                     // 46h, BCD
// The EMS page frame: four 16 KB physical pages from this segment.
constexpr uint16_t ems_frame_segment = 0xD000;

}  // namespace dos
