// The current drive and directory at start, from the host working directory.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(Start, CurrentDriveAndDirectoryFromTheWorkingDirectory) {
    fs::path top = support::temp_dir("start");
    fs::create_directories(top / "c" / "bbs" / "up");
    fs::create_directories(top / "c" / "d" / "deep");
    fs::create_directories(top / "elsewhere");
    std::string c = (top / "c").string(), d = (top / "c" / "d").string();
    struct row {
        std::map<std::string, std::string> drives;
        fs::path cwd;
        std::string want;
    };
    const row rows[] = {
        {{{"DOS_DRIVE_C", c}}, top / "c" / "bbs" / "up", "C:\\BBS\\UP\n" + c + "/bbs/up\n"},
        {{{"DOS_DRIVE_C", c}}, top / "c", "C:\\\n" + c + "\n"},
        // The drive whose root holds the directory most closely wins.
        {{{"DOS_DRIVE_C", c}, {"DOS_DRIVE_D", d}}, top / "c" / "d" / "deep", "D:\\DEEP\n" + d + "/deep\n"},
        {{{"DOS_DRIVE_D", d}, {"DOS_DRIVE_C", c}}, top / "c" / "bbs", "C:\\BBS\n" + c + "/bbs\n"},
        // Outside every drive: C: at its root, else the first drive mapped.
        {{{"DOS_DRIVE_C", c}, {"DOS_DRIVE_D", d}}, top / "elsewhere", "C:\\\n" + c + "\n"},
        {{{"DOS_DRIVE_E", d}, {"DOS_DRIVE_D", c}}, top / "elsewhere", "D:\\\n" + c + "\n"},
    };
    for (const auto& r : rows) {
        support::run_request job;
        job.program = "dos_files_probe";
        job.env = r.drives;
        job.cwd = r.cwd;
        job.no_stdin = true;
        support::run_result res = support::run(job);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(res.out, r.want) << r.cwd;
    }
    fs::remove_all(top);
}

}  // namespace
