// The current drive and directory at start, from the host working directory.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Each row runs dos_files_probe from one host directory under one drive mapping and compares its
// whole output, two lines: the DOS path in upper case, then the host path as it stands on disk.
// With C: mapped to top/c, starting in top/c/bbs/up must give C:\BBS\UP and then that host path.
TEST(Start, CurrentDriveAndDirectoryFromTheWorkingDirectory) {
    fs::path top = support::temp_dir("start");
    fs::create_directories(top / "c" / "bbs" / "up");
    fs::create_directories(top / "c" / "d" / "deep");
    fs::create_directories(top / "elsewhere");
    // d lies inside c, so top/c/d/deep is below both roots and has two possible DOS names,
    // C:\D\DEEP and D:\DEEP; the rows need this nesting to tell them apart.
    std::string c = (top / "c").string(), d = (top / "c" / "d").string();
    struct row {
        // A std::map keeps its keys sorted, so the order in which a row lists its drives is lost:
        // the row written E: then D: still holds D: first.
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
        // EXPECT lets the loop go on after a mismatch, so the remaining rows still run and the
        // tree is removed at the end.
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(res.out, r.want) << r.cwd;
    }
    fs::remove_all(top);
}

// A setting that makes no sense stops the program before it does anything:
// exit code 1, a message naming the variable, nothing on standard output.
TEST(Start, ASettingThatMakesNoSenseIsRefused) {
    fs::path top = support::temp_dir("settings");
    // This path exists but is a plain file, which makes its row a different case from the missing
    // path.
    support::write_file(top / "file", "not a directory\n");
    struct row { std::string variable, value; } rows[] = {
        {"DOS_DRIVE_C", (top / "missing").string()},
        {"DOS_DRIVE_C", (top / "file").string()},
        {"DOS_DRIVE_D", "relative/dir"},
        {"DOS_DRIVE_C", ""},
        {"DOS_COLOR", "yes"},
        {"DOS_CHARSET", "latin1"},
        {"DOS_TICK_HZ", "0"},
        {"DOS_TICK_HZ", "-18"},
        {"DOS_TICK_HZ", "fast"},
        {"DOS_TICK_HZ", "inf"},
        {"DOS_SPEAKER", "loud"},
        {"DOS_SPEAKER", "log:"},
        {"DOS_EMS", "-1"},
        {"DOS_EMS", "40000"},
        {"DOS_EMS", "12x"},
        {"DOS_VERSION", "6"},
        {"DOS_VERSION", "6.222"},
        {"DOS_VERSION", "six.22"},
    };
    for (const auto& r : rows) {
        support::run_request job;
        job.program = "dos_files_probe";
        job.env = {{r.variable, r.value}};
        // emplace leaves an existing key alone: a row that sets DOS_DRIVE_C keeps its bad value,
        // while the other rows get a valid C: and can fail only through their own variable. Plain
        // assignment here would overwrite the values under test.
        job.env.emplace("DOS_DRIVE_C", top.string());
        job.cwd = top;
        job.no_stdin = true;
        support::run_result res = support::run(job);
        EXPECT_EQ(res.exit_code, 1) << r.variable << "=" << r.value;
        // The message must quote the setting as it was given, for example DOS_EMS=12x.
        EXPECT_NE(res.err.find(r.variable + "=" + r.value), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "") << r.variable << "=" << r.value;
    }
    // Sound values start.
    for (const auto& [variable, value] : std::map<std::string, std::string>{
             {"DOS_TICK_HZ", "2000"}, {"DOS_EMS", "off"}, {"DOS_VERSION", "3.3"}, {"DOS_SPEAKER", "log:tones"}}) {
        support::run_request job;
        job.program = "dos_files_probe";
        job.env = {{"DOS_DRIVE_C", top.string()}, {variable, value}};
        job.cwd = top;
        job.no_stdin = true;
        EXPECT_EQ(support::run(job).exit_code, 0) << variable << "=" << value;
    }
    fs::remove_all(top);
}

}  // namespace
