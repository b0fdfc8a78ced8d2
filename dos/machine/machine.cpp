// Memory control blocks over the 640 KB, the running program's segment
// prefix and environment, and the machine's part of program start.
#include "dos/machine/machine_internal.h"

#include <algorithm>
#include <cctype>

namespace dos {
namespace internal {
namespace {

// A memory control block: one paragraph in front of its block.
//   0  'M' (another block follows) or 'Z' (the last one)
//   1  owner: PSP segment, 0 = free
//   3  size of the block in paragraphs
//   8  program name (8 bytes, DOS 4 and later)
constexpr uint8_t mcb_more = 'M', mcb_last = 'Z';

uint16_t running = 0;

struct mcb {
    uint16_t at = 0;  // segment of the control block itself
    uint8_t signature = 0;
    uint16_t owner = 0;
    uint16_t size = 0;
    uint16_t block() const { return uint16_t(at + 1); }
    uint32_t next() const { return uint32_t(at) + 1 + size; }
};

mcb read_mcb(uint16_t at) {
    uint8_t* m = memory() + (uint32_t(at) << 4);
    return mcb{at, m[0], uint16_t(m[1] | (m[2] << 8)), uint16_t(m[3] | (m[4] << 8))};
}

void write_mcb(const mcb& b) {
    uint8_t* m = memory() + (uint32_t(b.at) << 4);
    m[0] = b.signature;
    m[1] = uint8_t(b.owner);
    m[2] = uint8_t(b.owner >> 8);
    m[3] = uint8_t(b.size);
    m[4] = uint8_t(b.size >> 8);
}

// Walks the chain, calling visit(block) for each; false from visit stops.
// Returns false when the chain is broken (a bad signature, or a block that
// runs past the 640 KB line): DOS's error 7.
template <class F>
bool walk(F visit) {  // visit may change the block it is given
    uint32_t at = first_mcb_segment;
    for (;;) {
        if (at >= conventional_top) return false;
        mcb b = read_mcb(uint16_t(at));
        if (b.signature != mcb_more && b.signature != mcb_last) return false;
        if (b.next() > conventional_top) return false;
        if (!visit(b)) return true;
        if (b.signature == mcb_last) return true;
        at = b.next();
    }
}

// Joins the free blocks that follow a free block into it, as DOS does when
// it next looks at the chain.
void merge_following(mcb& b) {
    while (b.owner == 0 && b.signature == mcb_more && b.next() < conventional_top) {
        mcb n = read_mcb(uint16_t(b.next()));
        if ((n.signature != mcb_more && n.signature != mcb_last) || n.owner != 0) break;
        b.size = uint16_t(b.size + 1 + n.size);
        b.signature = n.signature;
        write_mcb(b);
    }
}

// Cuts `b` to `size` paragraphs; the rest becomes a free block behind it.
void split(mcb& b, uint16_t size) {
    if (b.size <= size) return;
    mcb rest{uint16_t(b.at + 1 + size), b.signature, 0, uint16_t(b.size - size - 1)};
    b.size = size;
    b.signature = mcb_more;
    write_mcb(b);
    write_mcb(rest);
    merge_following(rest);
}

// The block whose first paragraph is `segment`, if the chain holds one.
bool find_block(uint16_t segment, mcb& found, bool& broken) {
    bool hit = false;
    broken = !walk([&](mcb& b) {
        if (b.block() == segment) {
            found = b;
            hit = true;
            return false;
        }
        return true;
    });
    return hit;
}

void dos_allocate(regs& r) {
    uint16_t segment = 0, largest = 0;
    if (uint16_t err = mcb_allocate(r.bx, running, segment, largest)) {
        r.bx = largest;
        return fail(r, err);
    }
    r.ax = segment;
    ok(r);
}

void dos_free(regs& r) {
    if (uint16_t err = mcb_free(r.es)) return fail(r, err);
    ok(r);
}

void dos_resize(regs& r) {
    uint16_t largest = 0;
    if (uint16_t err = mcb_resize(r.es, r.bx, largest)) {
        r.bx = largest;
        return fail(r, err);
    }
    ok(r);
}

void dos_get_psp(regs& r) { r.bx = running; }

}  // namespace

uint16_t mcb_allocate(uint16_t paragraphs, uint16_t owner, uint16_t& segment, uint16_t& largest) {
    largest = 0;
    bool done = false;
    bool intact = walk([&](mcb& b) {
        if (b.owner != 0) return true;
        merge_following(b);
        if (b.size >= paragraphs) {
            split(b, paragraphs);
            b.owner = owner;
            write_mcb(b);
            segment = b.block();
            done = true;
            return false;
        }
        largest = std::max(largest, b.size);
        return true;
    });
    if (!intact) return code(error::memory_blocks_destroyed);
    return done ? 0 : code(error::insufficient_memory);
}

uint16_t mcb_free(uint16_t segment) {
    mcb b;
    bool broken = false;
    if (!find_block(segment, b, broken)) return code(broken ? error::memory_blocks_destroyed : error::invalid_block);
    b.owner = 0;
    write_mcb(b);
    return 0;
}

uint16_t mcb_resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    mcb b;
    bool broken = false;
    largest = 0;
    if (!find_block(segment, b, broken)) return code(broken ? error::memory_blocks_destroyed : error::invalid_block);
    if (paragraphs <= b.size) {
        split(b, paragraphs);
        return 0;
    }
    // Growing takes the free blocks that follow, as far as they reach.
    uint32_t room = b.size;
    uint8_t last_signature = b.signature;
    uint32_t at = b.next();
    while (last_signature == mcb_more && at < conventional_top) {
        mcb n = read_mcb(uint16_t(at));
        if (n.signature != mcb_more && n.signature != mcb_last) return code(error::memory_blocks_destroyed);
        if (n.owner != 0) break;
        room += 1u + n.size;
        last_signature = n.signature;
        at = n.next();
    }
    if (room < paragraphs) {
        largest = uint16_t(std::min<uint32_t>(room, 0xFFFF));
        return code(error::insufficient_memory);
    }
    b.size = uint16_t(room);
    b.signature = last_signature;
    write_mcb(b);
    split(b, paragraphs);
    return 0;
}

void mcb_free_owned(uint16_t owner) {
    walk([&](mcb& b) {
        if (b.owner == owner) {
            b.owner = 0;
            write_mcb(b);
        }
        return true;
    });
}

void mcb_set_owner(uint16_t segment, uint16_t owner) {
    mcb b;
    bool broken = false;
    if (!find_block(segment, b, broken)) return;
    b.owner = owner;
    write_mcb(b);
}

uint16_t mcb_largest_free() {
    uint16_t largest = 0;
    if (!walk([&](mcb& b) {
            if (b.owner == 0) {
                merge_following(b);
                largest = std::max(largest, b.size);
            }
            return true;
        }))
        return 0;
    return largest;
}

uint16_t running_psp() { return running; }
void set_running_psp(uint16_t segment) { running = segment; }

void build_psp(uint16_t segment, uint16_t parent, uint16_t top, uint16_t environment,
               std::string_view tail) {
    uint8_t psp[256] = {};
    psp[0x00] = 0xCD;  // INT 20h, the old way to end
    psp[0x01] = 0x20;
    psp[0x02] = uint8_t(top);
    psp[0x03] = uint8_t(top >> 8);
    psp[0x05] = 0x9A;  // far call to the DOS dispatcher (CP/M entry)
    // Terminate, Ctrl-Break and critical-error addresses: the vectors 22h to
    // 24h as the parent left them, put back when this program ends.
    for (int i = 0; i < 3; ++i) {
        uint16_t v = uint16_t((0x22 + i) * 4);
        uint16_t off = peekw(0, v), seg = peekw(0, uint16_t(v + 2));
        psp[0x0A + i * 4] = uint8_t(off);
        psp[0x0B + i * 4] = uint8_t(off >> 8);
        psp[0x0C + i * 4] = uint8_t(seg);
        psp[0x0D + i * 4] = uint8_t(seg >> 8);
    }
    psp[0x16] = uint8_t(parent);
    psp[0x17] = uint8_t(parent >> 8);
    // Job file table: handles 0 to 4 open on the standard devices, the rest free.
    for (int i = 0; i < 20; ++i) psp[0x18 + i] = i < 5 ? uint8_t(i < 3 ? 1 : i - 1) : 0xFF;
    psp[0x2C] = uint8_t(environment);
    psp[0x2D] = uint8_t(environment >> 8);
    psp[0x32] = 20;
    psp[0x34] = 0x18;
    psp[0x36] = uint8_t(segment);
    psp[0x37] = uint8_t(segment >> 8);
    psp[0x50] = 0xCD;  // INT 21h, RETF
    psp[0x51] = 0x21;
    psp[0x52] = 0xCB;
    for (int i = 0; i < 11; ++i) psp[0x5D + i] = psp[0x6D + i] = ' ';
    size_t n = std::min<size_t>(tail.size(), 128);
    std::copy(tail.begin(), tail.begin() + long(n), psp + 0x80);
    copy_in(far_ptr{0, segment}, psp, sizeof psp);
}

uint32_t environment_bytes(std::string_view strings, std::string_view program_path,
                           std::string& block) {
    block.assign(strings);
    if (!block.empty() && block.back() != '\0') block.push_back('\0');
    block.push_back('\0');  // the empty string that ends them
    block.push_back('\x01');
    block.push_back('\0');
    block.append(program_path);
    block.push_back('\0');
    return uint32_t(block.size());
}

void machine_start() {
    set_dos_functions({
        {0x48, dos_allocate}, {0x49, dos_free}, {0x4A, dos_resize}, {0x51, dos_get_psp}, {0x62, dos_get_psp},
    });

    // One free block from above the DOS kernel to the 640 KB line.
    write_mcb(mcb{first_mcb_segment, mcb_last, 0, uint16_t(conventional_top - first_mcb_segment - 1)});
    pokew(bios_data_segment, 0x13, 640);  // conventional memory in KB

    // The program as DOS loads it: its environment first, then a PSP at the
    // start of the largest free block, which the program gets whole.
    std::string name = arguments().empty() ? std::string() : arguments()[0];
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (name.empty()) name = "PROGRAM";
    if (name.size() > 8) name.resize(8);
    std::string path = "C:\\" + name + ".EXE";
    std::string env;
    uint32_t env_size = environment_bytes("COMSPEC=C:\\COMMAND.COM", path, env);
    uint16_t env_segment = 0, psp = 0, largest = 0;
    mcb_allocate(uint16_t((env_size + 15) / 16), 0xFFFF, env_segment, largest);
    copy_in(far_ptr{0, env_segment}, env.data(), env_size);
    mcb_allocate(mcb_largest_free(), 0xFFFF, psp, largest);
    mcb_set_owner(env_segment, psp);
    mcb_set_owner(psp, psp);

    // The command tail as DOS stores it: count byte, at most 127 bytes of
    // text, and the carriage return where there is room for it.
    std::string text = command_tail().substr(0, 127);
    std::string tail(1, char(text.size()));
    tail += text;
    if (text.size() < 127) tail.push_back('\r');
    build_psp(psp, psp, conventional_top, env_segment, tail);
    running = psp;

    exec_start();
    ems_start();
    mouse_start();
}

}  // namespace internal

error allocate_memory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    regs r = internal::call(0x21, {.ax = 0x4800, .bx = paragraphs});
    if (r.carry()) largest = r.bx;
    else segment = r.ax;
    return internal::result(r);
}

error free_memory(uint16_t segment) { return internal::result(internal::call(0x21, {.ax = 0x4900, .es = segment})); }

error resize_memory(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    regs r = internal::call(0x21, {.ax = 0x4A00, .bx = paragraphs, .es = segment});
    if (r.carry()) largest = r.bx;
    return internal::result(r);
}

uint16_t get_psp() { return internal::call(0x21, {.ax = 0x6200}).bx; }

std::vector<memory_block> memory_blocks() {
    std::vector<memory_block> blocks;
    uint32_t at = internal::first_mcb_segment;
    while (at < conventional_top) {
        uint8_t* m = memory() + (at << 4);
        if (m[0] != 'M' && m[0] != 'Z') break;
        memory_block b{uint16_t(at + 1), uint16_t(m[1] | (m[2] << 8)), uint16_t(m[3] | (m[4] << 8))};
        blocks.push_back(b);
        if (m[0] == 'Z') break;
        at += 1u + b.paragraphs;
    }
    return blocks;
}

}  // namespace dos
