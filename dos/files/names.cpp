// The 8.3 view of host directories: code page 437 names, aliases for every
// host name DOS could not show as itself, wildcard matching.
#include "dos/files/disk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace dos::disk {

using internal::cp437_text_byte;
using internal::cp437_to_utf8;
using internal::next_code_point;
using internal::valid_utf8;

namespace {

// Characters DOS refuses in a file name (besides the dot, allowed once).
bool refused(uint8_t c) {
    return c < 0x20 || std::strchr(" \"*+,/:;<=>?[\\]|", c) != nullptr;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Up to `count` characters of a host name part that DOS accepts, upper case.
std::string valid_characters(std::string_view part, size_t count) {
    std::string out;
    for (size_t i = 0; i < part.size() && out.size() < count;) {
        char32_t cp;
        if (!next_code_point(part, i, cp)) {
            ++i;
            continue;
        }
        uint8_t c;
        if (!cp437_text_byte(cp, c) || refused(c) || c == '.') continue;
        out.push_back(char(dos_upper(c)));
    }
    return out;
}

// 16 bits of FNV-1a over the host name: the part of an alias that makes it
// the same in every process for the same name.
uint16_t name_hash(std::string_view name) {
    uint32_t h = 2166136261u;
    for (char c : name) {
        h ^= uint8_t(c);
        h *= 16777619u;
    }
    return uint16_t((h >> 16) ^ (h & 0xFFFF));
}

std::string alias_for(std::string_view host, unsigned n) {
    std::string_view name = host;
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    std::string_view base = name, ext;
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    // Two letters, four hex digits and "~N"; a long N (only ever for many
    // names of one hash) takes the room of the letters, then of the digits.
    std::string tail = '~' + std::to_string(n);
    static const char hex[] = "0123456789ABCDEF";
    uint16_t h = name_hash(host);
    std::string digits;
    for (int shift = 12; shift >= 0; shift -= 4) digits.push_back(hex[(h >> shift) & 0xF]);
    size_t room = 8 - std::min<size_t>(tail.size(), 8);
    digits.resize(std::min(digits.size(), room));
    std::string alias = valid_characters(base, std::min<size_t>(2, room - digits.size())) + digits + tail;
    std::string e = valid_characters(ext, 3);
    if (!e.empty()) alias += "." + e;
    return alias;
}

struct dir_id {
    uint64_t dev, ino;
    bool operator<(const dir_id& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct cached_listing {
    dir_id id{};
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool trusted = false;  // listed well after the directory last changed
    listing_ptr view;
    std::list<std::string>::iterator recency;  // its place among the cache's keys
};

// Aliases given out, per host directory: they stay while their entry exists.
std::map<dir_id, std::map<std::string, std::string>>& aliases_given() {
    static auto* m = new std::map<dir_id, std::map<std::string, std::string>>;
    return *m;
}

std::unordered_map<std::string, cached_listing>& listing_cache() {
    static auto* m = new std::unordered_map<std::string, cached_listing>;
    return *m;
}

// The cache's keys, the one used last first: when the cache is full, the
// listing used longest ago goes, so that the directories a walk is in (and
// the ones it goes back up to) stay listed at any depth.
std::list<std::string>& recency_order() {
    static auto* order = new std::list<std::string>;
    return *order;
}

constexpr size_t cache_limit = 256;
// A listing made this soon after the directory's last change may miss a
// change made in the same clock tick of the file system, so it is read again.
constexpr int64_t racy_window_ns = 20'000'000;

int64_t ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// `previous`: this directory's last listing, if the cache still has it.
void name_entries(const dir_id& id, std::vector<entry>& entries, const listing* previous) {
    auto& given = aliases_given()[id];
    // Only membership is asked of these sets, so they need no order.
    std::unordered_set<std::string_view> present;
    for (auto& e : entries) present.insert(e.host);
    for (auto it = given.begin(); it != given.end();)
        it = present.count(it->first) ? std::next(it) : given.erase(it);

    std::unordered_set<std::string> taken;
    for (auto& [host, alias] : given) taken.insert(alias);
    // A name shown as itself stays so when an entry that clashes with it in
    // case comes along later: the newcomer takes the alias.
    std::unordered_map<std::string, std::string> shown_before;
    if (previous)
        for (auto& e : entries)
            if (const entry* p = previous->find_host(e.host); p && !given.count(e.host) && taken.insert(p->dos).second)
                shown_before[e.host] = p->dos;

    // Upper-case forms of all entries, to see which names clash in case.
    std::vector<std::string> upper(entries.size());
    std::unordered_map<std::string, int> upper_count;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string cp;
        if (utf8_to_cp437(entries[i].host, cp)) {
            upper[i] = dos_upper(cp);
            ++upper_count[upper[i]];
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        auto g = given.find(entries[i].host);
        auto b = shown_before.find(entries[i].host);
        if (g != given.end()) {
            entries[i].dos = g->second;
        } else if (b != shown_before.end()) {
            entries[i].dos = b->second;
        } else if (!upper[i].empty() && valid_83(upper[i]) && upper_count[upper[i]] == 1 &&
                   !taken.count(upper[i])) {
            entries[i].dos = upper[i];
            taken.insert(upper[i]);
        }
    }
    // Entries are in host name order, so a clash of aliases goes to the
    // lower name first.
    for (auto& e : entries) {
        if (!e.dos.empty()) continue;
        for (unsigned n = 1;; ++n) {
            std::string alias = alias_for(e.host, n);
            if (taken.insert(alias).second) {
                e.dos = alias;
                given[e.host] = alias;
                break;
            }
        }
    }
}

}  // namespace

std::string host_name_for(std::string_view spelled) {
    return valid_utf8(spelled) ? std::string(spelled) : cp437_to_utf8(spelled);
}

std::string dos_form(std::string_view spelled) {
    std::string cp;
    bool ascii = std::all_of(spelled.begin(), spelled.end(), [](char c) { return uint8_t(c) < 0x80; });
    return dos_upper(!ascii && utf8_to_cp437(spelled, cp) ? cp : spelled);
}

bool valid_83(std::string_view name) {
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;
    for (std::string_view part : {base, ext})
        for (char c : part)
            if (refused(uint8_t(c)) || c == '.' || (c >= 'a' && c <= 'z')) return false;
    return true;
}

std::string fcb_form(std::string_view name) {
    std::string out(11, ' ');
    if (name == "." || name == "..") {
        out.replace(0, name.size(), name);
        return out;
    }
    size_t i = 0;
    auto fill = [&](size_t from, size_t width) {
        for (size_t k = 0; i < name.size() && name[i] != '.'; ++i) {
            if (name[i] == '*') {
                while (k < width) out[from + k++] = '?';
            } else if (k < width) {
                out[from + k++] = name[i];
            }
        }
    };
    fill(0, 8);
    if (i < name.size() && name[i] == '.') {
        ++i;
        fill(8, 3);
    }
    return out;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    std::string p = fcb_form(dos_upper(pattern)), n = fcb_form(name);
    for (size_t i = 0; i < 11; ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
}

const entry* listing::find_host(std::string_view host) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), host,
                               [](const entry& e, std::string_view v) { return e.host < v; });
    return it != entries.end() && it->host == host ? &*it : nullptr;
}

namespace {

bool same_names(const std::vector<entry>& a, const std::vector<entry>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const entry& x, const entry& y) { return x.host == y.host; });
}

// The cache's place for a directory, made the one used last; a new place
// takes that of the listing used longest ago when the cache is full.
cached_listing& cached(const std::string& host_dir) {
    auto& cache = listing_cache();
    auto& order = recency_order();
    if (auto hit = cache.find(host_dir); hit != cache.end()) return hit->second;
    if (cache.size() >= cache_limit) {
        cache.erase(order.back());
        order.pop_back();
    }
    order.push_front(host_dir);
    cached_listing& c = cache[host_dir];
    c.recency = order.begin();
    return c;
}

// The cached listing of a directory whose stat the caller holds, read again
// unless the cache has one it may trust.  `held` is the cache's listing of
// this same directory however old (null when it has none).
listing_ptr listing_for(const std::string& host_dir, const struct stat& st, listing_ptr* held) {
    dir_id id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    auto& cache = listing_cache();
    auto hit = cache.find(host_dir);
    listing_ptr previous;
    if (hit != cache.end()) recency_order().splice(recency_order().begin(), recency_order(), hit->second.recency);
    if (hit != cache.end() && hit->second.id.dev == id.dev && hit->second.id.ino == id.ino) {
        previous = hit->second.view;
        if (hit->second.trusted && hit->second.mtime_ns == ns(st.st_mtim) && hit->second.ctime_ns == ns(st.st_ctim))
            return previous;
    }
    if (held) {
        *held = previous;
        return nullptr;
    }

    DIR* d = ::opendir(host_dir.c_str());
    if (!d) return nullptr;
    std::vector<entry> entries;
    while (struct dirent* de = ::readdir(d)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        entries.push_back(entry{de->d_name, {}});
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.host < b.host; });
    listing_ptr view;
    if (previous && same_names(entries, previous->entries)) {
        // The same entries as before: naming them again would give the same
        // names, so the earlier view stands.
        view = previous;
    } else {
        auto fresh = std::make_shared<listing>();
        fresh->entries = std::move(entries);
        name_entries(id, fresh->entries, previous.get());
        for (size_t i = 0; i < fresh->entries.size(); ++i) fresh->by_dos[fresh->entries[i].dos] = i;
        view = fresh;
    }

    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    cached_listing& c = cached(host_dir);
    c.id = id;
    c.mtime_ns = ns(st.st_mtim);
    c.ctime_ns = ns(st.st_ctim);
    c.trusted = ns(now) - std::max(c.mtime_ns, c.ctime_ns) > racy_window_ns;
    c.view = view;
    return view;
}

// The entry a DOS path element names in a listing's DOS view.
const entry* dos_view_find(const listing& view, std::string_view element) {
    auto by_dos = view.by_dos.find(dos_form(element));
    return by_dos == view.by_dos.end() ? nullptr : &view.entries[by_dos->second];
}

}  // namespace

listing_ptr list_directory(const std::string& host_dir) {
    struct stat st;
    if (::stat(host_dir.c_str(), &st) != 0) return nullptr;
    return list_directory(host_dir, st);
}

listing_ptr list_directory(const std::string& host_dir, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    return listing_for(host_dir, st, nullptr);
}

bool lookup(const std::string& host_dir, const struct stat& dir_st, std::string_view element, entry& found,
            struct stat* entry_st) {
    if (!S_ISDIR(dir_st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    listing_ptr held;
    listing_ptr view = listing_for(host_dir, dir_st, &held);
    // A listing no longer to be trusted still answers for a name of its DOS
    // view whose host entry is still there: an entry keeps its DOS name while
    // it exists, and no other entry can take it.  Anything else reads the
    // directory again.
    if (!view && held) {
        struct stat st;
        if (const entry* e = dos_view_find(*held, element);
            e && ::lstat(join(host_dir, {e->host}).c_str(), entry_st ? entry_st : &st) == 0) {
            found = *e;
            return true;
        }
    }
    if (!view) view = listing_for(host_dir, dir_st, nullptr);
    if (!view) return false;
    // The DOS view first: a host entry spelled like another's alias must not
    // take that alias's place.
    const entry* e = dos_view_find(*view, element);
    if (!e) e = view->find_host(element);
    if (!e)
        for (auto& candidate : view->entries)
            if (ascii_iequal(candidate.host, element)) {
                e = &candidate;
                break;
            }
    if (!e) return false;
    found = *e;
    return !entry_st || ::lstat(join(host_dir, {found.host}).c_str(), entry_st) == 0;
}

void changed(const std::string& host_dir) {
    // Read again before it is used whole; until then it still answers for
    // the entries it holds (lookup checks each one), and it keeps the names
    // shown before for the next reading.
    auto hit = listing_cache().find(host_dir);
    if (hit != listing_cache().end()) hit->second.trusted = false;
}

}  // namespace dos::disk
