// Searches: the disk transfer area (1Ah, 2Fh) and find-first and find-next
// (4Eh, 4Fh), each search going on from the record it last filled.
#include "dos/files/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace dos::disk {
namespace {

// Until a program sets its own, the DTA is DOS's default at offset 80h of the
// running program's PSP (or a spare area of the BIOS segment with no PSP).
bool dta_set = false;
far_ptr dta_area{0x0100, bios_segment};

far_ptr dta() {
    if (dta_set) return dta_area;
    if (internal::service get_psp = internal::get_dos_function(0x62)) {
        regs r;
        r.ax = 0x6200;
        get_psp(r);
        if (!r.carry() && r.bx != 0) return far_ptr{0x0080, r.bx};
    }
    return dta_area;
}

void dos_set_dta(regs& r) {
    dta_area = far_ptr{r.dx, r.ds};
    dta_set = true;
}

void dos_get_dta(regs& r) {
    far_ptr at = dta();
    r.es = at.seg;
    r.bx = at.off;
}

// A search in progress.  Its record's reserved bytes carry its number; the
// rest lives here, so that any number of searches can run at once and each
// goes on from where its own record stopped.
struct search {
    std::string dir;      // host directory
    std::string pattern;  // upper case
    uint8_t mask = 0;
    int drive = 0;
    bool at_root = false;
    int dots_done = 0;       // "." then ".." come first below the root
    std::string last_host;   // host name of the last entry returned
    bool started = false;
    std::string exact;       // a name without wildcards: the entry it names
};

std::map<uint32_t, search> searches;
uint32_t next_search = 1;
// Searches that are never continued to their end stay here; the oldest go
// once there are this many.
constexpr size_t search_limit = 65536;

bool wanted(uint8_t attributes, uint8_t mask) {
    constexpr uint8_t only_when_asked = attr::hidden | attr::system | attr::directory;
    return (attributes & only_when_asked & ~mask) == 0;
}

void fill_record(uint32_t id, const search& s, std::string_view name, uint8_t attributes, const struct stat& st) {
    uint8_t rec[find_record::size] = {};
    rec[0] = uint8_t(s.drive + 1);
    std::string fcb = fcb_form(s.pattern);
    std::memcpy(rec + 1, fcb.data(), 11);
    rec[12] = s.mask;
    for (int k = 0; k < 4; ++k) rec[13 + k] = uint8_t(id >> (8 * k));
    rec[find_record::attribute_offset] = attributes;
    uint16_t time = 0, date = 0;
    pack_time(st.st_mtime, time, date);
    rec[find_record::time_offset] = uint8_t(time);
    rec[find_record::time_offset + 1] = uint8_t(time >> 8);
    rec[find_record::date_offset] = uint8_t(date);
    rec[find_record::date_offset + 1] = uint8_t(date >> 8);
    uint32_t size = (attributes & attr::directory) ? 0
                    : uint64_t(st.st_size) > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                         : uint32_t(st.st_size);
    for (int k = 0; k < 4; ++k) rec[find_record::size_offset + k] = uint8_t(size >> (8 * k));
    std::memcpy(rec + find_record::name_offset, name.data(), std::min<size_t>(name.size(), 12));
    copy_in(dta(), rec, find_record::size);
}

uint16_t search_next(uint32_t id) {
    auto it = searches.find(id);
    if (it == searches.end()) return code(error::no_more_files);
    search& s = it->second;
    while (!s.at_root && s.dots_done < 2) {
        const char* name = s.dots_done == 0 ? "." : "..";
        ++s.dots_done;
        struct stat st;
        std::string host = s.dots_done == 1 ? s.dir : parent_of(s.dir);
        if ((s.mask & attr::directory) && wildcard_match(s.pattern, name) && ::stat(host.c_str(), &st) == 0) {
            fill_record(id, s, name, attr::directory, st);
            return 0;
        }
    }
    struct stat dir_st;
    listing_ptr view;
    if (::stat(s.dir.c_str(), &dir_st) == 0) view = list_directory(s.dir, dir_st);
    if (view) {
        const auto& entries = view->entries;
        auto e = s.started ? std::upper_bound(entries.begin(), entries.end(), s.last_host,
                                              [](const std::string& v, const entry& x) { return v < x.host; })
                           : entries.begin();
        for (; e != entries.end(); ++e) {
            if (s.exact.empty() ? !wildcard_match(s.pattern, e->dos) : e->host != s.exact) continue;
            std::string host = join(s.dir, {e->host});
            // One lstat gives the attributes and, but for a link, the size and time.
            struct stat st;
            if (::lstat(host.c_str(), &st) != 0) continue;
            uint8_t a = attributes_of(host, st, S_ISDIR(st.st_mode) && st.st_dev == dir_st.st_dev);
            if (!wanted(a, s.mask)) continue;
            struct stat target;
            if (S_ISLNK(st.st_mode) && ::stat(host.c_str(), &target) == 0 && S_ISREG(target.st_mode)) st = target;
            s.started = true;
            s.last_host = e->host;
            fill_record(id, s, e->dos, a, st);
            return 0;
        }
    }
    searches.erase(it);
    return code(error::no_more_files);
}

void dos_find_first(regs& r) {
    resolved res;
    if (uint16_t err = resolve(path_in_dx(r), res)) return fail(r, err);
    uint8_t mask = uint8_t(r.cx);
    // Volume labels only with the label bit alone; these drives carry none.
    if (res.last.empty() || mask == attr::volume) return fail(r, error::no_more_files);
    search s;
    s.dir = res.parent;
    s.pattern = dos_form(res.last);
    s.mask = mask;
    s.drive = res.drive;
    s.at_root = res.host_dirs.empty();
    if (res.exists && res.last.find_first_of("*?") == std::string::npos) s.exact = res.host_name;
    if (searches.size() >= search_limit) searches.erase(searches.begin());
    uint32_t id = next_search++;
    if (next_search == 0) next_search = 1;
    searches[id] = std::move(s);
    if (uint16_t err = search_next(id)) return fail(r, err);
    ok(r);
}

void dos_find_next(regs& r) {
    uint8_t rec[find_record::size];
    copy_out(rec, dta(), find_record::size);
    uint32_t id = uint32_t(rec[13]) | (uint32_t(rec[14]) << 8) | (uint32_t(rec[15]) << 16) | (uint32_t(rec[16]) << 24);
    if (uint16_t err = search_next(id)) return fail(r, err);
    ok(r);
}

}  // namespace

bool dta_is_default() { return !dta_set; }
void use_default_dta() { dta_set = false; }

void search_start() {
    internal::set_dos_functions({
        {0x1A, dos_set_dta}, {0x2F, dos_get_dta}, {0x4E, dos_find_first}, {0x4F, dos_find_next},
    });
}

}  // namespace dos::disk
