// The expanded memory manager (INT 67h, EMS 4.0, device EMMXXXX0) and the
// mouse driver (INT 33h) that tests can install.
#include "dos/machine/machine_internal.h"

#include <array>
#include <cctype>
#include <vector>

namespace dos {
namespace internal {
namespace {

constexpr uint32_t page_bytes = 16384;
constexpr int physical_pages = 4;
constexpr size_t handle_count = 255;  // handle 0 is the system's own
// The handle that 3Dh gives for the device EMMXXXX0: above the 20 entries
// of a program's handle table, so no file handle is ever taken for it.
constexpr uint16_t device_handle = 0x00FE;

using page = std::vector<uint8_t>;  // page_bytes long

struct ems_handle {
    bool used = false;
    std::vector<page> pages;
};

struct mapping {
    int handle = -1;  // -1: nothing mapped
    uint16_t logical = 0;
};

ems_controls controls;
uint16_t total_pages = 0;
uint16_t free_pages = 0;
std::vector<ems_handle> handles(handle_count + 1);
std::array<mapping, physical_pages> mapped{};
bool device_open = false;

service files_open = nullptr, files_close = nullptr, files_ioctl = nullptr;

uint8_t* frame(int physical) {
    return memory() + (uint32_t(ems_frame_segment) << 4) + uint32_t(physical) * page_bytes;
}

// The frame holds the mapped pages' contents; a page's own copy is brought
// up to date when it leaves the frame.
void unmap(int physical) {
    mapping& m = mapped[size_t(physical)];
    if (m.handle >= 0) {
        page& p = handles[size_t(m.handle)].pages[m.logical];
        std::copy(frame(physical), frame(physical) + page_bytes, p.begin());
    }
    m = mapping{};
}

bool valid_handle(uint16_t h) { return h >= 1 && h <= handle_count && handles[h].used; }

uint16_t open_handle_count() {
    uint16_t n = 0;
    for (size_t h = 1; h <= handle_count; ++h) n = uint16_t(n + handles[h].used);
    return n;
}

// 43h: BX pages for a new handle, answered in DX.
ems_code allocate(regs& r) {
    uint16_t n = r.bx;
    if (controls.refuse_allocation) return ems_code::too_few_free_pages;
    if (n == 0) return ems_code::zero_pages;
    if (n > total_pages) return ems_code::too_few_total_pages;
    if (n > free_pages) return ems_code::too_few_free_pages;
    size_t h = 1;
    while (h <= handle_count && handles[h].used) ++h;
    if (h > handle_count) return ems_code::no_free_handles;
    handles[h].used = true;
    handles[h].pages.clear();
    for (uint16_t i = 0; i < n; ++i) handles[h].pages.emplace_back(page_bytes, uint8_t(0));
    free_pages = uint16_t(free_pages - n);
    r.dx = uint16_t(h);
    return ems_code::success;
}

// 44h: logical page BX of handle DX into physical page AL (FFFFh: unmap it).
ems_code map_page(regs& r) {
    if (!valid_handle(r.dx)) return ems_code::invalid_handle;
    if (r.al() >= physical_pages) return ems_code::physical_page_out_of_range;
    if (r.bx != 0xFFFF && r.bx >= handles[r.dx].pages.size()) return ems_code::logical_page_out_of_range;
    if (controls.mappings_before_failure == 0) return ems_code::software_failure;
    if (controls.mappings_before_failure > 0) --controls.mappings_before_failure;
    int physical = r.al();
    unmap(physical);
    if (r.bx != 0xFFFF) {
        // A logical page mapped elsewhere too is taken from there first.
        for (int p = 0; p < physical_pages; ++p)
            if (mapped[size_t(p)].handle == r.dx && mapped[size_t(p)].logical == r.bx) unmap(p);
        const page& src = handles[r.dx].pages[r.bx];
        std::copy(src.begin(), src.end(), frame(physical));
        mapped[size_t(physical)] = mapping{int(r.dx), r.bx};
    }
    return ems_code::success;
}

// 45h: handle DX and its pages given back.
ems_code deallocate(regs& r) {
    if (!valid_handle(r.dx)) return ems_code::invalid_handle;
    for (auto& m : mapped)
        if (m.handle == r.dx) m = mapping{};
    free_pages = uint16_t(free_pages + handles[r.dx].pages.size());
    handles[r.dx] = ems_handle{};
    return ems_code::success;
}

ems_code run_function(regs& r) {
    switch (r.ah()) {
    case 0x40: return ems_code::success;  // status
    case 0x41:                              // page frame segment
        r.bx = ems_frame_segment;
        return ems_code::success;
    case 0x42:  // unallocated and total pages
        r.bx = free_pages;
        r.dx = total_pages;
        return ems_code::success;
    case 0x43: return allocate(r);
    case 0x44: return map_page(r);
    case 0x45: return deallocate(r);
    case 0x46:  // version, BCD
        r.set_al(controls.version);
        return ems_code::success;
    case 0x4B:  // open handles
        r.bx = open_handle_count();
        return ems_code::success;
    case 0x4C:  // pages of handle DX
        if (!valid_handle(r.dx)) return ems_code::invalid_handle;
        r.bx = uint16_t(handles[r.dx].pages.size());
        return ems_code::success;
    default: return ems_code::undefined_function;
    }
}

void ems_service(regs& r) {
    ems_code status = ems_code::busy;
    if (controls.busy_answers > 0) --controls.busy_answers;
    else status = run_function(r);
    r.set_ah(uint8_t(status));
}

// The device name in a path, whatever directory it is given with.
bool names_device(const std::string& path) {
    size_t at = path.find_last_of("\\:");
    std::string name = path.substr(at == std::string::npos ? 0 : at + 1);
    if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name == "EMMXXXX0";
}

// A handle call that is not the device's goes to the file service that
// was registered before, or fails when there is none.
void pass_on(service next, regs& r, error otherwise) {
    if (next) return next(r);
    fail(r, otherwise);
}

void dos_open(regs& r) {
    if (!controls.present || !names_device(read_asciiz(far_ptr{r.dx, r.ds}, 128)))
        return pass_on(files_open, r, error::file_not_found);
    device_open = true;
    r.ax = device_handle;
    ok(r);
}

void dos_close(regs& r) {
    if (!device_open || r.bx != device_handle) return pass_on(files_close, r, error::invalid_handle);
    device_open = false;
    ok(r);
}

void dos_ioctl(regs& r) {
    if (!device_open || r.bx != device_handle) return pass_on(files_ioctl, r, error::invalid_function);
    switch (r.al()) {
    case 0x00:  // device information: a character device
        r.dx = 0x80C0;
        return ok(r);
    case 0x07:  // output status: ready
        r.set_al(0xFF);
        return ok(r);
    default: return fail(r, error::invalid_function);
    }
}

void install_ems() {
    handles.assign(handle_count + 1, ems_handle{});
    mapped.fill(mapping{});
    device_open = false;
    total_pages = free_pages = controls.free_pages;
    if (controls.present) {
        set_builtin_interrupt(0x67, ems_service);
    } else {
        pokew(0, 0x67 * 4, 0);
        pokew(0, 0x67 * 4 + 2, 0);
    }
}

// The mouse driver.
std::vector<uint16_t> mouse_log;
int pointer_shown = -1;  // the driver's show counter: visible at 0

void mouse_service(regs& r) {
    mouse_log.push_back(r.ax);
    switch (r.ax) {
    case 0x0000:
        r.ax = 0xFFFF;  // installed
        r.bx = 2;       // buttons
        pointer_shown = -1;
        break;
    case 0x0001:
        if (pointer_shown < 0) ++pointer_shown;
        break;
    case 0x0002:
        --pointer_shown;
        break;
    default:
        break;
    }
}

// A bare IRET at offset 0 of a segment of its own, as a vector that some
// other program left behind.
constexpr far_ptr bare_iret{0x0000, 0xC800};

}  // namespace

void ems_start() {
    files_open = get_dos_function(0x3D);
    files_close = get_dos_function(0x3E);
    files_ioctl = get_dos_function(0x44);
    set_dos_functions({{0x3D, dos_open}, {0x3E, dos_close}, {0x44, dos_ioctl}});
    controls = ems_controls{};
    controls.present = settings().ems_present;
    controls.free_pages = settings().ems_pages;
    install_ems();
}

void mouse_start() { mouse_install(mouse_kind::absent_null_vector); }

}  // namespace internal

using internal::call;

ems_code ems_status() { return ems_code(call(0x67, {.ax = 0x4000}).ah()); }

ems_code ems_page_frame(uint16_t& segment) {
    regs r = call(0x67, {.ax = 0x4100});
    if (r.ah() == 0) segment = r.bx;
    return ems_code(r.ah());
}

ems_code ems_page_counts(uint16_t& free_pages, uint16_t& total_pages) {
    regs r = call(0x67, {.ax = 0x4200});
    if (r.ah() == 0) {
        free_pages = r.bx;
        total_pages = r.dx;
    }
    return ems_code(r.ah());
}

ems_code ems_allocate(uint16_t pages, uint16_t& handle) {
    regs r = call(0x67, {.ax = 0x4300, .bx = pages});
    if (r.ah() == 0) handle = r.dx;
    return ems_code(r.ah());
}

ems_code ems_map_page(uint8_t physical, uint16_t logical, uint16_t handle) {
    return ems_code(call(0x67, {.ax = uint16_t(0x4400 | physical), .bx = logical, .dx = handle}).ah());
}

ems_code ems_deallocate(uint16_t handle) { return ems_code(call(0x67, {.ax = 0x4500, .dx = handle}).ah()); }

ems_code ems_version(uint8_t& version) {
    regs r = call(0x67, {.ax = 0x4600});
    if (r.ah() == 0) version = r.al();
    return ems_code(r.ah());
}

void ems_reset(const ems_controls& c) {
    internal::controls = c;
    internal::install_ems();
}

void ems_fail_mappings_after(int mappings) { internal::controls.mappings_before_failure = mappings; }
void ems_answer_busy(int calls) { internal::controls.busy_answers = calls; }
uint16_t ems_free_page_count() { return internal::free_pages; }

uint16_t ems_open_handles() { return internal::open_handle_count(); }

void mouse_install(mouse_kind kind) {
    internal::mouse_log.clear();
    switch (kind) {
    case mouse_kind::absent_null_vector:
        pokew(0, 0x33 * 4, 0);
        pokew(0, 0x33 * 4 + 2, 0);
        break;
    case mouse_kind::absent_bare_iret:
        pokeb(internal::bare_iret.seg, internal::bare_iret.off, 0xCF);
        pokew(0, 0x33 * 4, internal::bare_iret.off);
        pokew(0, 0x33 * 4 + 2, internal::bare_iret.seg);
        break;
    case mouse_kind::present:
        internal::set_builtin_interrupt(0x33, internal::mouse_service);
        break;
    }
}

const std::vector<uint16_t>& mouse_calls() { return internal::mouse_log; }

}  // namespace dos
