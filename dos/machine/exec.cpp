// EXEC (4B00h) and the child's return code (4Dh): children that tests give to
// the machine run inside it; every other program is a host executable run as
// a host process.  Also the FCB name parser (29h) that EXEC's callers use.
#include "dos/machine/machine_internal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <vector>

extern char** environ;

namespace dos {
namespace internal {

namespace {

// How a child ended: thrown by 4Ch inside a child that runs in the machine
// and caught by the EXEC that started it.
struct child_end {
    uint8_t code;
    uint8_t type;
};

std::map<std::string, machine_program>& registry() {
    static auto* r = new std::map<std::string, machine_program>{};
    return *r;
}

int machine_children = 0;     // children running inside the machine, nested
uint16_t return_code = 0;     // AL exit code, AH termination type
service kernel_terminate = nullptr;

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A DOS path in full: drive, the directory from the root, the name.
std::string full_dos_path(std::string_view path) {
    std::string p = upper(std::string(path));
    if (p.size() < 2 || p[1] != ':') p = std::string(1, char('A' + current_drive())) + ":" + p;
    if (p.size() < 3 || p[2] != '\\') {
        // The current directory at any depth, as the layer keeps it.
        std::string dir;
        if (get_current_directory(uint8_t(p[0] - 'A' + 1), dir) != 0) dir.clear();
        dir = upper(dir);
        std::string rest = p.substr(2);
        p = p.substr(0, 2) + "\\" + dir + (dir.empty() ? "" : "\\") + rest;
    }
    return p;
}

// EXEC's answer to a failed host call.  It takes from the layer's one table
// only the missing file or path and the lack of memory; besides those, EXEC
// knows a program the host cannot run (invalid format) and arguments too
// large for the host (not enough memory, as DOS says of a command that does
// not fit), and every other failure is access denied, where the file
// services would say too many open files, invalid parameter or general
// failure.
uint16_t exec_error(int err) {
    if (err == ENOEXEC) return code(error::invalid_format);
    if (err == E2BIG) return code(error::insufficient_memory);
    uint16_t table = dos_error(err);
    bool kept = table == error::file_not_found || table == error::path_not_found || table == error::insufficient_memory;
    return kept ? table : code(error::access_denied);
}

// The words of a command tail as a host program's arguments: split at
// blanks; a word naming a DOS path (a drive and colon, or a backslash) is
// handed over as the host path it names.
std::vector<std::string> host_arguments(std::string_view text) {
    std::vector<std::string> args;
    std::string word;
    auto finish = [&] {
        if (word.empty()) return;
        bool dos_path = (word.size() >= 2 && std::isalpha(static_cast<unsigned char>(word[0])) &&
                         word[1] == ':') ||
                        word.find('\\') != std::string::npos;
        std::string host;
        if (dos_path && resolve_path(word, host) == 0) word = host;
        args.push_back(word);
        word.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\t') finish();
        else word.push_back(c);
    }
    finish();
    return args;
}

// Variables the program gave its host children (name -> host path).
std::map<std::string, std::string>& child_variables() {
    static auto* v = new std::map<std::string, std::string>{};
    return *v;
}

// A host child's environment: the program's own, the untouched command tail
// in DOS_COMMAND_TAIL, and the variables the program gave its children.
std::vector<std::string> child_environment(std::string_view text) {
    std::vector<std::string> env_strings;
    auto given = [](const char* e) {
        if (std::strncmp(e, "DOS_COMMAND_TAIL=", 17) == 0) return true;
        for (const auto& [name, value] : child_variables())
            if (std::strncmp(e, name.c_str(), name.size()) == 0 && e[name.size()] == '=') return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e)
        if (!given(*e)) env_strings.emplace_back(*e);
    env_strings.push_back("DOS_COMMAND_TAIL=" + std::string(text));
    for (const auto& [name, value] : child_variables()) env_strings.push_back(name + "=" + value);
    return env_strings;
}

// Runs a host program to its end.  0 and how it ended, or a DOS error code.
uint16_t run_host(const std::string& program, std::string_view text, uint16_t& ended) {
    std::vector<std::string> args = host_arguments(text);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings = child_environment(text);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string cwd = host_current_directory();

    // posix_spawn starts the child without copying the parent's pages (the
    // 1 MB machine and the caches), which fork would do for nothing.  The
    // child gets default SIGINT and SIGTERM handling and the parent's signal
    // mask, and an error of chdir or exec comes back as the result.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0) return code(error::insufficient_memory);
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return code(error::insufficient_memory);
    }
    int err = 0;
    if (!cwd.empty()) err = ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGXFSZ);  // the layer ignores it for itself only
    if (err == 0) err = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (err == 0) err = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int status = 0;
    if (err == 0) {
        terminal_normal();
        std::fflush(nullptr);
        err = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        if (err == 0)
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        terminal_raw();
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (err != 0) return exec_error(err == EAGAIN ? ENOMEM : err);
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        // The exit code a host shell would show for it: 128 + the signal.
        ended = uint16_t(((sig == SIGINT ? 1 : 2) << 8) | ((128 + sig) & 0xFF));
    } else {
        ended = uint16_t(WEXITSTATUS(status) & 0xFF);
    }
    return 0;
}

// The environment strings of a block, up to the empty string that ends them.
std::string environment_strings(uint16_t segment) {
    std::string s;
    if (segment == 0) return s;
    uint32_t at = uint32_t(segment) << 4;
    for (uint32_t i = 0; i < 0x8000; ++i) {
        char c = char(memory()[(at + i) & (memory_size - 1)]);
        if (c == '\0' && (s.empty() || s.back() == '\0')) break;
        s.push_back(c);
    }
    return s;
}

// EXEC's parameter block: the environment to copy (0: the parent's), the
// command tail and the two FCBs for the child's PSP.
struct exec_block {
    uint16_t environment = 0;
    far_ptr tail, fcb1, fcb2;
};

exec_block read_exec_block(far_ptr at) {
    auto word = [&](int i) { return peekw(at.seg, uint16_t(at.off + 2 * i)); };
    return exec_block{word(0), far_ptr{word(1), word(2)}, far_ptr{word(3), word(4)}, far_ptr{word(5), word(6)}};
}

// The tail as the parent stored it (count byte, text, carriage return), and
// its text alone.
struct stored_tail {
    std::string stored, text;
};

stored_tail read_tail(far_ptr at) {
    uint8_t count = memory()[at.linear()];
    stored_tail t;
    t.stored.assign(size_t(std::min(count + 2, 128)), '\0');
    copy_out(t.stored.data(), at, uint32_t(t.stored.size()));
    t.text = t.stored.substr(1, std::min<size_t>(count, 126));
    if (size_t cr = t.text.find('\r'); cr != std::string::npos) t.text.resize(cr);
    return t;
}

// What runs as the child: a program given to the machine, or a host
// executable, whose file DOS reads into the child's block.
struct child {
    machine_program program;
    std::string host;
};

uint16_t find_child(std::string_view path, const std::string& full, child& c) {
    if (auto it = registry().find(full); it != registry().end()) {
        c.program = it->second;
        return 0;
    }
    if (uint16_t err = resolve_path(path, c.host)) return err;
    struct stat st {};
    if (::stat(c.host.c_str(), &st) != 0) {
        int err = errno;
        // A missing directory on the way is DOS's "path not found".
        std::string dir = c.host.substr(0, c.host.find_last_of('/') + 1);
        struct stat parent {};
        if (err == ENOENT && !dir.empty() && ::stat(dir.c_str(), &parent) != 0) err = ENOTDIR;
        return exec_error(err);
    }
    if (S_ISDIR(st.st_mode) || ::access(c.host.c_str(), X_OK) != 0) return code(error::access_denied);
    return 0;
}

// DOS reads the program file into the child's block: the bytes that fit,
// read straight into memory; the bytes read.  A program given to the
// machine has no file.
uint32_t read_image(const child& c, uint8_t* into, uint32_t room) {
    if (c.program) return 0;
    int fd = ::open(c.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint32_t done = 0;
    while (done < room) {
        ssize_t n = ::read(fd, into + done, room - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += uint32_t(n);
    }
    ::close(fd);
    return done;
}

// The child's memory: its environment first, then the largest free block
// for its PSP and image, overwriting whatever lay there.  0 and the child's
// PSP, or the DOS error code with nothing allocated.
uint16_t load_child(const child& c, const exec_block& block, const std::string& full, const std::string& tail,
                    uint16_t parent, uint16_t& psp) {
    std::string env;
    uint32_t env_size = environment_bytes(
        environment_strings(block.environment ? block.environment : peekw(parent, psp_environment)), full, env);
    uint16_t env_segment = 0, largest = 0;
    if (uint16_t err = mcb_allocate(uint16_t((env_size + 15) / 16), parent, env_segment, largest)) return err;
    copy_in(far_ptr{0, env_segment}, env.data(), env_size);
    uint16_t size = mcb_largest_free();
    constexpr uint16_t least_paragraphs = 16 + 64;  // a PSP and 1 KB of program
    if (size < least_paragraphs || mcb_allocate(size, parent, psp, largest) != 0) {
        mcb_free(env_segment);
        return code(error::insufficient_memory);
    }
    mcb_set_owner(env_segment, psp);
    mcb_set_owner(psp, psp);
    build_psp(psp, parent, uint16_t(psp + size), env_segment, tail);
    uint8_t fcbs[2][16];
    copy_out(fcbs[0], block.fcb1, 16);
    copy_out(fcbs[1], block.fcb2, 16);
    copy_in(far_ptr{0x5C, psp}, fcbs[0], 16);
    copy_in(far_ptr{0x6C, psp}, fcbs[1], 16);
    // The image, then zeros to the end of the block: nothing of what lay
    // there before is left for the child to see.
    uint32_t image_room = (uint32_t(size) - 16) << 4;
    uint32_t image_at = uint32_t(psp + 16) << 4;
    uint32_t image_bytes = read_image(c, memory() + image_at, std::min<uint32_t>(image_room, 0xA0000));
    std::memset(memory() + image_at + image_bytes, 0, image_room - image_bytes);
    return 0;
}

// Runs the loaded child to its end: 0 and how it ended, or a DOS error code.
uint16_t run_child(const child& c, std::string_view text, uint16_t& ended) {
    if (!c.program) return run_host(c.host, text, ended);
    ++machine_children;
    far_ptr mark = transfer_push(0);
    try {
        ended = uint16_t(c.program() & 0xFF);
    } catch (const child_end& e) {
        ended = uint16_t(e.code | (e.type << 8));
    }
    transfer_pop(mark);
    --machine_children;
    return 0;
}

// DOS puts back the terminate, Ctrl-Break and critical-error vectors that
// the child's PSP kept, and frees every block the child owned.
void end_child(uint16_t psp, uint16_t parent) {
    for (int i = 0; i < 3; ++i) {
        uint16_t v = uint16_t((0x22 + i) * 4);
        pokew(0, v, peekw(psp, uint16_t(0x0A + i * 4)));
        pokew(0, uint16_t(v + 2), peekw(psp, uint16_t(0x0C + i * 4)));
    }
    mcb_free_owned(psp);
    set_running_psp(parent);
}

void dos_exec(regs& r) {
    if (r.al() != 0x00) return fail(r, error::invalid_function);  // only load-and-execute is provided
    std::string path = read_asciiz(far_ptr{r.dx, r.ds}, 128);
    exec_block block = read_exec_block(far_ptr{r.bx, r.es});
    stored_tail tail = read_tail(block.tail);
    if (path.empty()) return fail(r, error::file_not_found);
    std::string full = full_dos_path(path);
    child c;
    if (uint16_t err = find_child(path, full, c)) return fail(r, err);
    uint16_t parent = running_psp(), psp = 0;
    if (uint16_t err = load_child(c, block, full, tail.stored, parent, psp)) return fail(r, err);
    set_running_psp(psp);
    uint16_t ended = 0;
    uint16_t err = run_child(c, tail.text, ended);
    end_child(psp, parent);
    if (err) return fail(r, err);
    return_code = ended;
    ok(r);
}

void dos_return_code(regs& r) {
    r.ax = return_code;
    return_code = 0;
    ok(r);
}

void dos_terminate_child(regs& r) {
    if (machine_children > 0) throw child_end{r.al(), 0};
    kernel_terminate(r);
}

// 29h: parse a file name into an unopened FCB (drive, 8-character name and
// 3-character extension, blank-padded; '*' fills with '?').  AL bit 0 skips
// leading separators.  AL answers 0, 1 for wildcards, FFh for a bad drive;
// DS:SI is left after the name.
void dos_parse_name(regs& r) {
    constexpr uint8_t plain = 0x00, wildcards = 0x01, bad_drive = 0xFF;  // AL's answers
    auto at = [&](uint16_t off) { return char(peekb(r.ds, off)); };
    uint16_t si = r.si;
    auto separator = [](char c) { return std::strchr(":.;,=+ \t", c) != nullptr && c != '\0'; };
    if (r.al() & 1) {
        while (separator(at(si)) && at(si) != '.') ++si;
    }
    while (at(si) == ' ' || at(si) == '\t') ++si;
    uint8_t result = plain;
    uint8_t drive = 0;
    if (std::isalpha(static_cast<unsigned char>(at(si))) && at(uint16_t(si + 1)) == ':') {
        drive = uint8_t(std::toupper(static_cast<unsigned char>(at(si))) - 'A' + 1);
        si = uint16_t(si + 2);
        if (drive > 26 || settings().drive_root[drive - 1].empty()) result = bad_drive;
    }
    auto name_char = [](char c) {
        return c > ' ' && std::strchr("\"./[]|<>+=;,:\\", c) == nullptr;
    };
    auto field = [&](uint16_t off, int width) {
        int n = 0;
        for (; name_char(at(si)); ++si) {
            char c = at(si);
            if (c == '*') {
                for (; n < width; ++n) pokeb(r.es, uint16_t(r.di + off + n), '?');
                if (result == plain) result = wildcards;
                continue;
            }
            if (c == '?' && result == plain) result = wildcards;
            if (n < width) pokeb(r.es, uint16_t(r.di + off + n++), uint8_t(std::toupper(uint8_t(c))));
        }
        for (; n < width; ++n) pokeb(r.es, uint16_t(r.di + off + n), ' ');
    };
    pokeb(r.es, r.di, drive);
    field(1, 8);
    if (at(si) == '.') {
        ++si;
        field(9, 3);
    } else {
        for (int n = 0; n < 3; ++n) pokeb(r.es, uint16_t(r.di + 9 + n), ' ');
    }
    r.si = si;
    r.set_al(result);
}

}  // namespace

void end_by_break(uint8_t exit_code) {
    if (machine_children > 0) throw child_end{exit_code, 1};
    terminate(exit_code);
}

void exec_start() {
    set_dos_functions({{0x4B, dos_exec}, {0x4D, dos_return_code}});
    kernel_terminate = get_dos_function(0x4C);
    set_dos_function(0x4C, dos_terminate_child);
    set_dos_function(0x29, dos_parse_name);
}

}  // namespace internal

error set_child_path_variable(std::string_view name, std::string_view dos_path) {
    if (dos_path.empty()) {
        internal::child_variables().erase(std::string(name));
        return error::none;
    }
    std::string host;
    if (uint16_t err = internal::resolve_path(dos_path, host)) return error(err);
    internal::child_variables()[std::string(name)] = host;
    return error::none;
}

void fast_output(uint8_t ch) { internal::call(0x29, {.ax = ch}); }

error exec(std::string_view path, std::string_view tail) {
    // Path, parameter block, tail and two FCBs in the transfer area.
    far_ptr area = internal::transfer_push(128 + 16 + 130 + 2 * 37);
    far_ptr at_path = area, at_block{uint16_t(area.off + 128), area.seg},
            at_tail{uint16_t(area.off + 144), area.seg}, at_fcb1{uint16_t(area.off + 274), area.seg},
            at_fcb2{uint16_t(area.off + 311), area.seg};
    std::string p(path.substr(0, 127));
    p.push_back('\0');
    copy_in(at_path, p.data(), uint32_t(p.size()));
    std::string t(tail.substr(0, 130));
    copy_in(at_tail, t.data(), uint32_t(t.size()));
    // The FCBs from the tail's first two words, the second parse going on
    // where the first stopped.
    far_ptr after{};
    parse_filename(far_ptr{uint16_t(at_tail.off + 1), at_tail.seg}, at_fcb1, 0x01, after);
    parse_filename(after, at_fcb2, 0x01, after);
    uint16_t words[7] = {0, at_tail.off, at_tail.seg, at_fcb1.off, at_fcb1.seg, at_fcb2.off, at_fcb2.seg};
    for (int i = 0; i < 7; ++i) pokew(at_block.seg, uint16_t(at_block.off + 2 * i), words[i]);
    error err = exec(at_path, at_block);
    internal::transfer_pop(area);
    return err;
}

error exec(far_ptr path, far_ptr parameter_block) {
    return internal::result(internal::call(
        0x21, {.ax = 0x4B00, .bx = parameter_block.off, .dx = path.off, .ds = path.seg, .es = parameter_block.seg}));
}

uint8_t parse_filename(far_ptr text, far_ptr fcb, uint8_t options, far_ptr& after) {
    regs r = internal::call(
        0x21, {.ax = uint16_t(0x2900 | options), .si = text.off, .di = fcb.off, .ds = text.seg, .es = fcb.seg});
    after = far_ptr{r.si, r.ds};
    return r.al();
}

uint16_t get_return_code() { return internal::call(0x21, {.ax = 0x4D00}).ax; }

void register_program(std::string_view dos_path, machine_program main) {
    internal::registry()[internal::full_dos_path(dos_path)] = std::move(main);
}

void unregister_programs() { internal::registry().clear(); }

}  // namespace dos
