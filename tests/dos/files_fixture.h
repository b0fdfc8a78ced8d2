// One machine per test process: drives C: and D: mapped to fresh temporary
// directories, the process started in C:\START.  Each test works in a
// directory of its own below them.
#pragma once

#include "dos/files/disk.h"
#include "dos/dos.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace files_test {

namespace fs = std::filesystem;

extern fs::path c_root, d_root;

// A directory of its own for the running test, created on the host below C:
// under the first 8 letters of the test's name.
// Returns its DOS path ("C:\NAME").
inline std::string test_dir(fs::path& host) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string dos;
    for (char c : name) {
        if (dos.size() == 8) break;
        dos.push_back(char(std::toupper(uint8_t(c))));
    }
    host = c_root / dos;
    fs::remove_all(host);
    fs::create_directory(host);
    return "C:\\" + dos;
}

// A small file system mounted for one test (options such as "ro,size=8k").
struct small_mount {
    fs::path at;
    bool ok = false;
    small_mount(const fs::path& where, const std::string& options, const std::string& type = "tmpfs") : at(where) {
        fs::create_directory(at);
        ok = support::shell("mount -t " + type + " -o " + options + " " + type + " " +
                            support::shell_quote(at.string()) + " 2>/dev/null") == 0;
    }
    ~small_mount() {
        if (ok) support::shell("umount " + support::shell_quote(at.string()));
    }
};

inline void touch(const fs::path& p, const std::string& content = "") { support::write_file(p, content); }

// The names a search returns, in its order.
inline std::vector<std::string> find_all(const std::string& pattern, uint16_t mask) {
    std::vector<std::string> names;
    dos::find_record rec;
    for (dos::error err = dos::find_first(pattern, mask, rec); err == dos::error::none; err = dos::find_next(rec))
        names.push_back(rec.name());
    return names;
}

// The 8.3 name under which a host entry of a host directory appears.
inline std::string dos_name(const fs::path& dir, const std::string& host_name) {
    dos::disk::listing_ptr view = dos::disk::list_directory(dir.string());
    const dos::disk::entry* e = view ? view->find_host(host_name) : nullptr;
    return e ? e->dos : "<absent>";
}

inline std::string read_all(const std::string& path) {
    uint16_t h = 0;
    if (dos::open(path, dos::open_mode::read, h) != 0) return "<open failed>";
    std::string data(1 << 16, '\0');
    uint32_t done = 0;
    const dos::error read = dos::read(h, data.data(), uint32_t(data.size()), done);
    (void)dos::close(h);  // opened for reading only
    if (read != dos::error::none) return "<read failed>";
    data.resize(done);
    return data;
}

// Extended attributes on the temporary directories' file system, as a shell
// tool sees them.
inline bool xattrs_work(const fs::path& probe) {
    touch(probe);
    bool ok = support::shell("setfattr -n user.test -v 1 " + support::shell_quote(probe.string()) + " 2>/dev/null") == 0;
    fs::remove(probe);
    return ok;
}

}  // namespace files_test
