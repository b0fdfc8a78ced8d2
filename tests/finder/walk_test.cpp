// The two searches inside one process on the layer: whatever they visit,
// the drive and directory current at their start are current again after.
// Drive C: is the tree under FENDO_WALK_DRIVE, given by the test's settings.
#include "finder/finder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace finder;

namespace {

std::string current_directory() {
    std::string dir;
    EXPECT_EQ(dos::get_current_directory(0, dir), 0);
    return std::string(1, char('A' + dos::current_drive())) + ":\\" + dir;
}

TEST(Searches, ReturnToTheStartDirectory) {
    const char* drive = std::getenv("DOS_DRIVE_C");
    if (!drive) GTEST_SKIP() << "run through ctest, which maps drive C:";
    fs::path root = drive;
    fs::remove_all(root);
    fs::path deep = root / "UTIL" / "A" / "B" / "C";
    fs::create_directories(deep);
    fs::create_directories(root / "DOCS" / "EMPTY");
    std::ofstream(root / "DOCS" / "NOTE.ZIP") << "no archive";
    std::ofstream(deep / "X.ZIP") << "no archive either";

    // Keys from a closed input; no search here meets a match.
    std::freopen("/dev/null", "r", stdin);
    fs::current_path(root / "UTIL" / "A");
    static char name[] = "fendo";
    static char* argv[] = {name, nullptr};
    dos::start(1, argv);
    ASSERT_EQ(current_directory(), "C:\\UTIL\\A");

    std::string sought = "NOTHING.TXT";
    state s;
    s.sought_name = sought;
    search_drive(s, sought, dos::current_drive());
    EXPECT_EQ(current_directory(), "C:\\UTIL\\A");
    EXPECT_EQ(s.walk.depth, -1);  // the walk came all the way back up

    ASSERT_EQ(dos::change_directory("C:\\UTIL\\A\\B\\C"), 0);
    search_current_dir(s, sought);
    EXPECT_EQ(current_directory(), "C:\\UTIL\\A\\B\\C");
    EXPECT_EQ(s.walk.start_dir, "C:\\UTIL\\A\\B\\C");

    s.opt_files = 1;
    search_drive(s, sought, dos::current_drive());
    EXPECT_EQ(current_directory(), "C:\\UTIL\\A\\B\\C");
    EXPECT_EQ(s.dos_total, 0);
    EXPECT_EQ(s.zip_total, 0);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(root);
}

}  // namespace
