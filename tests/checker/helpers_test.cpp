// The checker's console and directory helpers, in one process on the layer:
// drive C: is the test's own directory (the working directory), the speaker
// logs its tones, the clock runs fast.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "checker/helpers.h"
#include "dos/dos.h"
#include "launcher/launcher.h"
#include "tests/checker/fixtures.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;
using namespace checker;

namespace {

class Helpers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool started = false;
        if (started) return;
        started = true;
        static char name[] = "helpers_test";
        static char* argv[] = {name, nullptr};
        dos::start(1, argv);
        launcher::initialise();
    }
    // A directory of this test's own on drive C:, as a DOS path and a host one.
    std::string dos_dir;
    fs::path host_dir;
    void SetUp() override {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string short_name = 'T' + std::to_string(std::hash<std::string>{}(test) % 10000000);
        host_dir = fs::current_path() / short_name;
        fs::remove_all(host_dir);
        fs::create_directories(host_dir);
        dos_dir = "C:\\" + short_name;
    }
    void TearDown() override { fs::remove_all(host_dir); }

    // The length is explicit because a full slot has no terminator; the padding blanks are kept
    // for comparison.
    static std::string slot_text(const name_slot& s) { return std::string(s.text, sizeof s.text); }
    // Queues a key as the BIOS does, scan code in the high byte and character in the low one. The
    // word is stored before the tail moves past it, and a tail that reaches the end wraps to the
    // start of the buffer. A full buffer is not checked for, so clear it between small groups of
    // keys.
    static void press(uint16_t key) {
        uint16_t tail = dos::peekw(dos::bios_data_segment, dos::bda_keyboard_tail);
        dos::pokew(dos::bios_data_segment, tail, key);
        tail = uint16_t(tail + 2 == dos::bda_keyboard_end ? dos::bda_keyboard_buffer : tail + 2);
        dos::pokew(dos::bios_data_segment, dos::bda_keyboard_tail, tail);
    }
};

TEST_F(Helpers, FilesCountHiddenOnesDirectoriesOnlyRealSubdirectories) {
    support::write_file(host_dir / "A.ZIP", "a");
    support::write_file(host_dir / ".B.ZIP", "b");  // hidden
    fs::create_directories(host_dir / "C.ZIP");
    support::write_file(host_dir / "D.TXT", "d");
    // C.ZIP matches the pattern but is a directory, which leaves two; *.* adds D.TXT and makes
    // three.
    EXPECT_EQ(count_files(dos_dir + "\\*.ZIP"), 2);
    EXPECT_EQ(count_files(dos_dir + "\\*.*"), 3);
    EXPECT_EQ(count_directories(dos_dir + "\\*.*"), 1);  // not ".", "..", nor the files
    EXPECT_EQ(file_exists(dos_dir + "\\A.ZIP"), -1);
    EXPECT_EQ(file_exists(dos_dir + "\\C.ZIP"), 0);      // a directory is no file
    EXPECT_EQ(file_exists(dos_dir + "\\*.ARC"), 0);
    // A missing directory and an empty pattern both count as no files, not as an error.
    EXPECT_EQ(count_files(dos_dir + "\\NONE\\*.ZIP"), 0);
    EXPECT_EQ(count_files(""), 0);
}

TEST_F(Helpers, ListsFillTwelveCharacterSlotsAndNoMoreThanAsked) {
    support::write_file(host_dir / "A.ZIP", "a");
    support::write_file(host_dir / "ABCDEFGH.ZIP", "b");
    fs::create_directories(host_dir / "SUB");
    // The filling shows which slots were written: one that still reads all # was left alone.
    std::vector<name_slot> names(3, name_slot{{'#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#'}});
    list_files(dos_dir + "\\*.ZIP", names.data(), 1);
    EXPECT_EQ(slot_text(names[1]), "############");  // only one slot was offered
    list_files(dos_dir + "\\*.ZIP", names.data(), 2);
    std::vector<std::string> got = {slot_text(names[0]), slot_text(names[1])};
    // The test relies on no particular order from list_files.
    std::sort(got.begin(), got.end());
    // Five characters get seven blanks; the 8.3 name fills all twelve.
    EXPECT_EQ(got, (std::vector<std::string>{"A.ZIP       ", "ABCDEFGH.ZIP"}));
    list_directories(dos_dir + "\\*.*", names.data(), 1);
    EXPECT_EQ(slot_text(names[0]), "SUB         ");
    EXPECT_EQ(trim_blanks(slot_text(names[0])), "SUB");
    EXPECT_EQ(trim_blanks("            "), "");
    // The length of 9 keeps the two NULs, which a plain literal would drop; they are trimmed along
    // with the blanks.
    EXPECT_EQ(trim_blanks(std::string("  X.ZIP\0\0", 9)), "X.ZIP");
}

TEST_F(Helpers, DirectoriesAndFilesFailQuietly) {
    make_directory(dos_dir + "\\NEW");
    EXPECT_TRUE(fs::is_directory(host_dir / "NEW"));
    make_directory(dos_dir + "\\NEW");  // exists: nothing happens
    support::write_file(host_dir / "NEW" / "F.TXT", "f");
    remove_directory(dos_dir + "\\NEW");  // not empty: nothing happens
    EXPECT_TRUE(fs::exists(host_dir / "NEW" / "F.TXT"));
    set_attributes(dos_dir + "\\NEW\\F.TXT", 0);
    // The file has to go first, since the directory can be removed only when empty.
    delete_file(dos_dir + "\\NEW\\F.TXT");
    remove_directory(dos_dir + "\\NEW");
    EXPECT_FALSE(fs::exists(host_dir / "NEW"));
    delete_file(dos_dir + "\\MISSING.TXT");
    remove_directory(dos_dir + "\\MISSING");
    change_directory(dos_dir + "\\MISSING");
    // The failed change above must leave drive C: at the root, where each test is expected to
    // start.
    EXPECT_EQ(current_directory("C"), "\\");
}

TEST_F(Helpers, CurrentDriveAndDirectory) {
    fs::create_directories(host_dir / "BBS" / "UP");
    EXPECT_EQ(current_drive(), 'C');
    EXPECT_EQ(current_directory(""), "\\");
    change_directory(dos_dir + "\\BBS\\UP");
    // substr(2) drops "C:", as the result carries no drive: C:\T42 gives \T42\BBS\UP. A lower-case
    // drive letter works too.
    EXPECT_EQ(current_directory("c"), dos_dir.substr(2) + "\\BBS\\UP");
    set_drive("Q");  // no such drive
    EXPECT_EQ(current_drive(), 'C');
    // An empty string marks a missing drive, distinct from the "\" of a root.
    EXPECT_EQ(current_directory("Q"), "");
    // Back to the root before TearDown deletes the directory this test moved into.
    change_directory("C:\\");
    EXPECT_EQ(current_directory("C"), "\\");
}

TEST_F(Helpers, PeekKeyLeavesTheKeyUntilTheBufferIsCleared) {
    clear_keyboard();
    EXPECT_EQ(peek_key(), 0);
    press(0x2E03);  // Ctrl-C
    EXPECT_EQ(peek_key(), 3);
    EXPECT_EQ(peek_key(), 3);
    clear_keyboard();
    EXPECT_EQ(peek_key(), 0);
    press(0x4800);  // cursor up: no character code
    // Without a character code the scan code comes back negated, so 0x4800 gives -72 and cannot be
    // mistaken for a character.
    EXPECT_EQ(peek_key(), -0x48);
    clear_keyboard();
}

TEST_F(Helpers, ChimeTable) {
    fs::path log = fs::current_path() / "speaker.log";
    // Indexed by chime number; the empty rows at 0 and 11 expect silence just outside the range
    // that sounds.
    const std::vector<std::vector<int>> table = {
        {},
        {100},
        {200},
        {400},
        {800},
        {1600},
        {659, 523, 659, 523},
        {300, 350, 400, 450, 500, 550, 600, 650, 700, 750},
        {1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700},
        {200, 400, 800, 1600, 3200, 6400},
        {220, 330, 440, 660, 880, 1319, 1760},
        {},
    };
    for (int16_t n = 0; n <= 11; ++n) {
        SCOPED_TRACE(n);
        // Tones are appended to the log, so those of the previous chime would be counted again.
        fs::remove(log);
        chime(n);
        // The log gives the frequency of each tone as the timer divisor makes
        // it, and its length in ticks.
        std::vector<std::string> expected, got;
        // The integer division loses a little: 659 Hz gives divisor 1805, and 1193182 / 1805
        // rounds to 661, the value expected in the log.
        for (int hz : table[size_t(n)])
            expected.push_back(std::to_string(std::lround(1193182.0 / double(1190000 / hz))));
        std::string text = support::read_file(log);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            // Keeps the part before the blank, so "661 1" becomes "661"; tone lengths are not
            // compared.
            got.push_back(line.substr(0, line.find(' ')));
            // A last line without a line break still counts, and ends the loop.
            at = end == std::string::npos ? text.size() : end + 1;
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(Helpers, PauseOfNothingReturnsAtOnce) {
    for (int16_t n : {int16_t(0), int16_t(-5)}) {
        uint32_t before = dos::tick_count();
        pause_ticks(n);
        // The clock runs on between the two readings, so up to two ticks are allowed even without
        // a pause.
        EXPECT_LE(dos::tick_count() - before, 2u);
    }
    uint32_t before = dos::tick_count();
    const int16_t ten = 10;
    pause_ticks(ten);
    // The first reading may fall just before a tick, so a pause of ten can show as nine.
    EXPECT_GE(dos::tick_count() - before, 9u);
}

}  // namespace
