// The machine's core: memory, the vector table, interrupt dispatch, the INT 21h
// function table, the transfer area, program start and end.
#include "dos/machine/internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace dos {
namespace {

// Zeroed by calloc, which takes pages the host gives zeroed as they are:
// only the pages a program touches cost anything.
std::array<uint8_t, memory_size>& pc_memory() {
    using block = std::array<uint8_t, memory_size>;
    static auto* mem = static_cast<block*>(std::calloc(1, sizeof(block)));
    if (mem == nullptr) throw std::bad_alloc();
    return *mem;
}

std::unordered_map<uint32_t, handler>& placed() {
    static auto* map = new std::unordered_map<uint32_t, handler>{};
    return *map;
}

std::array<internal::service, 256> dos_functions{};
std::array<internal::service, 256> builtin_services{};
std::vector<internal::exit_hook> exit_hooks;
std::vector<internal::poll_hook> poll_hooks;
bool polling = false;
int interrupts_off = 0;

std::string tail;
std::vector<std::string> words;
std::vector<size_t> argument_ends;  // where each host argument ends in the tail

// The layer's own entry points: one per interrupt in the BIOS segment, and an
// IRET byte that vectors without a service point at, as the real BIOS's dummy.
constexpr uint16_t builtin_base = 0x1000;
constexpr far_ptr dummy_iret{0xFF53, bios_segment};

// Transfer area: 64 KB at transfer_segment, handed out as a stack.
uint32_t transfer_top = 0;
constexpr uint32_t transfer_size = 0x10000;

void kernel(regs& r) {
    internal::poll_hardware();
    internal::service fn = dos_functions[r.ah()];
    if (!fn) return internal::fail(r, error::invalid_function);
    fn(r);
}

void dos_get_version(regs& r) {
    const settings_t& s = settings();
    r.ax = uint16_t(s.version_major | (s.version_minor << 8));
    r.bx = 0;
    r.cx = 0;
}

void dos_set_vector(regs& r) {
    pokew(0, uint16_t(r.al() * 4), r.dx);
    pokew(0, uint16_t(r.al() * 4 + 2), r.ds);
}

void dos_get_vector(regs& r) {
    r.bx = peekw(0, uint16_t(r.al() * 4));
    r.es = peekw(0, uint16_t(r.al() * 4 + 2));
}

void dos_terminate(regs& r) {
    internal::run_exit_hooks();
    _exit(r.al());
}

}  // namespace

uint8_t* memory() { return pc_memory().data(); }

uint8_t peekb(uint16_t seg, uint16_t off) {
    if (seg == bios_data_segment || (seg == 0 && off >= 0x400 && off < 0x500))
        internal::poll_hardware();
    return pc_memory()[far_ptr{off, seg}.linear()];
}

uint16_t peekw(uint16_t seg, uint16_t off) {
    uint8_t lo = peekb(seg, off);
    uint8_t hi = pc_memory()[far_ptr{uint16_t(off + 1), seg}.linear()];
    return uint16_t(lo | (hi << 8));
}

void pokeb(uint16_t seg, uint16_t off, uint8_t value) {
    pc_memory()[far_ptr{off, seg}.linear()] = value;
}

void pokew(uint16_t seg, uint16_t off, uint16_t value) {
    pokeb(seg, off, uint8_t(value));
    pokeb(seg, uint16_t(off + 1), uint8_t(value >> 8));
}

void copy_in(far_ptr to, const void* from, uint32_t bytes) {
    const auto* src = static_cast<const uint8_t*>(from);
    uint32_t at = to.linear();
    for (uint32_t done = 0; done < bytes;) {
        uint32_t run = std::min(bytes - done, memory_size - at);
        std::memcpy(memory() + at, src + done, run);
        done += run;
        at = (at + run) & (memory_size - 1);
    }
}

void copy_out(void* to, far_ptr from, uint32_t bytes) {
    auto* dst = static_cast<uint8_t*>(to);
    uint32_t at = from.linear();
    for (uint32_t done = 0; done < bytes;) {
        uint32_t run = std::min(bytes - done, memory_size - at);
        std::memcpy(dst + done, memory() + at, run);
        done += run;
        at = (at + run) & (memory_size - 1);
    }
}

void copy_memory(far_ptr to, far_ptr from, uint32_t bytes) {
    std::vector<uint8_t> run(bytes);
    copy_out(run.data(), from, bytes);
    copy_in(to, run.data(), bytes);
}

std::string read_asciiz(far_ptr at, uint32_t max) {
    std::string s;
    uint32_t a = at.linear();
    for (uint32_t i = 0; i < max; ++i) {
        uint8_t c = memory()[(a + i) & (memory_size - 1)];
        if (c == 0) break;
        s.push_back(char(c));
    }
    return s;
}

void cli() { ++interrupts_off; }

void sti() {
    if (interrupts_off > 0 && --interrupts_off == 0) internal::poll_hardware();
}

void intr(uint8_t n, regs& r) {
    far_ptr target{peekw(0, uint16_t(n * 4)), peekw(0, uint16_t(n * 4 + 2))};
    call_far(target, r);
}

void call_far(far_ptr target, regs& r) {
    auto& map = placed();
    auto it = map.find(target.linear());
    if (it == map.end()) return;
    handler h = it->second;  // a handler may replace itself while it runs
    h(r);
}

void place_handler(far_ptr at, handler h) {
    placed()[at.linear()] = std::move(h);
    if (memory()[at.linear()] == 0xCF) memory()[at.linear()] = 0x90;
}

void remove_handler(far_ptr at) { placed().erase(at.linear()); }

far_ptr builtin_vector(uint8_t n) {
    if (!builtin_services[n]) return dummy_iret;
    return far_ptr{uint16_t(builtin_base + n * 16), bios_segment};
}

namespace internal {

void set_dos_function(uint8_t ah, service fn) { dos_functions[ah] = fn; }

void set_dos_functions(std::initializer_list<dos_function> table) {
    for (const dos_function& f : table) dos_functions[f.ah] = f.fn;
}
service get_dos_function(uint8_t ah) { return dos_functions[ah]; }

void set_builtin_interrupt(uint8_t n, service fn) {
    builtin_services[n] = fn;
    far_ptr at = builtin_vector(n);
    place_handler(at, [n](regs& r) { builtin_services[n](r); });
    pokew(0, uint16_t(n * 4), at.off);
    pokew(0, uint16_t(n * 4 + 2), at.seg);
}

void add_exit_hook(exit_hook fn) { exit_hooks.push_back(fn); }

void run_exit_hooks() {
    for (auto it = exit_hooks.rbegin(); it != exit_hooks.rend(); ++it) (*it)();
    std::fflush(nullptr);
}

void add_poll_hook(poll_hook fn) { poll_hooks.push_back(fn); }

void poll_hardware() {
    if (polling || interrupts_off > 0) return;
    polling = true;
    for (poll_hook fn : poll_hooks) fn();
    polling = false;
}

far_ptr transfer_push(uint32_t bytes) {
    bytes = (bytes + 15) & ~15u;
    if (bytes > transfer_size - transfer_top) std::abort();  // a layer bug: regions leaked
    far_ptr region{uint16_t(transfer_top), transfer_segment};
    transfer_top += bytes;
    return region;
}

void transfer_pop(far_ptr region) { transfer_top = region.off; }

[[noreturn]] void refuse_start(const std::string& message) {
    std::string line = message + "\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
    _exit(1);
}

}  // namespace internal

void start(int argc, char** argv) {
    // A closed standard handle would be taken by the next file opened: the
    // keyboard would read an archive's bytes as keys, the screen write into a
    // file, and a terminal on /dev/tty pass for standard input.  It is the
    // null device instead, as an input at its end or an output nobody reads.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    words.clear();
    tail.clear();
    argument_ends.clear();
    words.push_back(argc > 0 ? argv[0] : "");
    for (int i = 1; i < argc; ++i) {
        tail += ' ';
        tail += argv[i];
        argument_ends.push_back(tail.size());
    }
    // A DOS C runtime splits the tail at blanks and tabs.
    std::string word;
    for (char c : tail) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);

    // Every vector starts at the BIOS's dummy IRET until a service claims it.
    pokeb(dummy_iret.seg, dummy_iret.off, 0xCF);
    for (int n = 0; n < 256; ++n) {
        pokew(0, uint16_t(n * 4), dummy_iret.off);
        pokew(0, uint16_t(n * 4 + 2), dummy_iret.seg);
    }
    internal::set_builtin_interrupt(0x21, kernel);
    internal::set_dos_functions({
        {0x30, dos_get_version}, {0x25, dos_set_vector}, {0x35, dos_get_vector}, {0x4C, dos_terminate},
    });

    internal::settings_start();
    internal::files_start();
    internal::console_start();
    internal::machine_start();
}

const std::string& command_tail() { return tail; }
const std::vector<std::string>& arguments() { return words; }

size_t host_argument_end(size_t offset) {
    for (size_t end : argument_ends)
        if (offset < end) return end;
    return tail.size();
}

void terminate(uint8_t code) {
    internal::call(0x21, {.ax = uint16_t(0x4C00 | code)});
    // Only a broken takeover of 4Ch gets here: end anyway.
    internal::run_exit_hooks();
    _exit(code);
}

far_ptr get_vector(uint8_t n) {
    regs r = internal::call(0x21, {.ax = uint16_t(0x3500 | n)});
    return far_ptr{r.bx, r.es};
}

void set_vector(uint8_t n, far_ptr target) {
    internal::call(0x21, {.ax = uint16_t(0x2500 | n), .dx = target.off, .ds = target.seg});
}

uint16_t get_version() { return internal::call(0x21, {.ax = 0x3000}).ax; }

uint16_t find_record::time() const { return uint16_t(bytes[time_offset] | (bytes[time_offset + 1] << 8)); }
uint16_t find_record::date() const { return uint16_t(bytes[date_offset] | (bytes[date_offset + 1] << 8)); }
uint32_t find_record::file_size() const {
    return uint32_t(bytes[size_offset]) | (uint32_t(bytes[size_offset + 1]) << 8) |
           (uint32_t(bytes[size_offset + 2]) << 16) | (uint32_t(bytes[size_offset + 3]) << 24);
}
std::string find_record::name() const {
    std::string s;
    for (size_t i = name_offset; i < size && bytes[i]; ++i) s.push_back(char(bytes[i]));
    return s;
}

}  // namespace dos
