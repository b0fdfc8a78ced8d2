// brisel stopped by a break: SIGTERM, SIGINT, SIGHUP or SIGQUIT during a
// large member's copy and at a prompt with standard input an open pipe that
// holds no key, and a typed Ctrl-C at a real terminal.  The run ends within a second with exit
// code 1, the unfinished volume and C_DIR.CDR gone, the finished volumes
// complete and the source unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run.h"
#include "tests/support/terminal.h"
#include "tests/splitter/zip_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string stopped = " \nStopped by a break.\n";

// Runs brisel in `drive` in the background with standard input the pipe
// `fifo` (held open by a sleeping writer, which `keys` go through first),
// waits until `ready` (a shell condition) holds, sends `signal` and reports
// exit code and milliseconds until the exit in drive/result.txt.
std::string signal_script(const fs::path& drive, const std::string& args, const std::string& keys,
                          const std::string& ready, const std::string& signal) {
    const std::string d = support::shell_quote(drive.string());
    return "cd " + d + " && rm -f fifo && mkfifo fifo || exit 1; { printf '" + keys + "'; exec sleep 60; } > fifo & " +
           "writer=$!; DOS_DRIVE_C=" + d + " DOS_COLOR=never DOS_SPEAKER=off " +
           support::shell_quote(support::bin("brisel")) + " " + args + " < fifo > out.txt 2>&1 & pid=$!; " +
           "n=0; until " + ready + "; do sleep 0.001; n=$((n+1)); [ $n -lt 20000 ] || break; done; " +
           "t0=$(date +%s%N); kill -" + signal + " $pid; wait $pid; code=$?; t1=$(date +%s%N); " +
           "kill $writer 2>/dev/null; echo \"$code $(( (t1 - t0) / 1000000 ))\" > result.txt";
}

void expect_prompt_stop(const fs::path& drive, int code, int ms) {
    EXPECT_EQ(code, 1);
    EXPECT_LT(ms, 1000);
    const std::string out = support::read_file(drive / "out.txt");
    ASSERT_GE(out.size(), stopped.size());
    EXPECT_EQ(out.substr(out.size() - stopped.size()), stopped) << out;
    EXPECT_FALSE(fs::exists(drive / "C_DIR.CDR"));
}

void read_result(const fs::path& drive, int& code, int& ms) {
    code = ms = -1;
    std::sscanf(support::read_file(drive / "result.txt").c_str(), "%d %d", &code, &ms);
}

// Two members of 300 MB of zeros and a small one: volume 00 holds the
// first, the break comes while the second is copied into volume 01.
class BreakDuringCopy : public ::testing::TestWithParam<const char*> {};

TEST_P(BreakDuringCopy, RemovesTheUnfinishedVolumeAndKeepsTheFinishedOne) {
    fs::path drive = support::temp_dir("brisel-break");
    ASSERT_EQ(support::shell("cd " + support::shell_quote(drive.string()) + " && " +
                             fixture::python_zipfile("with zipfile.ZipFile('SRC.ZIP', 'w') as z:\n"
                                                     "    z.writestr('SMALL.TXT', b'small')\n"
                                                     "    z.writestr('A.BIN', bytes(300 << 20))\n"
                                                     "    z.writestr('B.BIN', bytes((300 << 20) - 1))\n") +
                             " && md5sum SRC.ZIP > before.md5 && mkdir out"),
              0);
    ASSERT_EQ(support::shell(signal_script(drive, "SRC.ZIP c:\\\\out\\\\ -m330000000 -n", "",
                                           "[ -s out/NEWZIP01.ZIP ]", GetParam())),
              0);
    int code = 0, ms = 0;
    read_result(drive, code, ms);
    EXPECT_EQ(code, 1);
    EXPECT_LT(ms, 1000);
    const std::string out = support::read_file(drive / "out.txt");
    const std::string tail = stopped + "The unfinished c:\\out\\NEWZIP01.ZIP and C_DIR.CDR were removed.\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out.substr(out.size() - 200);
    EXPECT_NE(out.find("\nB.BIN|"), std::string::npos) << "the break came after the copy";
    EXPECT_FALSE(fs::exists(drive / "out" / "NEWZIP01.ZIP"));
    EXPECT_FALSE(fs::exists(drive / "C_DIR.CDR"));
    EXPECT_EQ(support::shell("unzip -tqq " + support::shell_quote((drive / "out" / "NEWZIP00.ZIP").string()) +
                             " >/dev/null"),
              0);
    EXPECT_EQ(support::shell("cd " + support::shell_quote(drive.string()) + " && md5sum -c --quiet before.md5"), 0)
        << "the source changed";
    fs::remove_all(drive);
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakDuringCopy, ::testing::Values("TERM", "INT", "HUP", "QUIT"));

// At each kind of prompt, the pipe on standard input open and empty.
TEST(BreakAtPrompt, EndsTheWaitAtOnce) {
    const fixture::archive a = fixture::make_archive({fixture::member("FIRST.TXT", std::string(700, 'f')),
                                                      fixture::member("SECOND.TXT", std::string(600, 's'))});
    struct row {
        const char* what;
        const char* args;
        const char* keys;   // typed before the pipe runs dry
        const char* shown;  // the prompt the break comes at
        bool first_volume;  // NEWZIP00.ZIP finished before the break
    };
    const row rows[] = {
        {"listing prompt", "SRC.ZIP .\\\\ -m1000", "", "or any other key to continue:", false},
        {"begin prompt", "SRC.ZIP .\\\\ -m1000", "n", "Hit ANY KEY to begin: ", false},
        {"next file prompt", "SRC.ZIP .\\\\ -m1000", "nk", "Press ANY KEY to make next file: ", true},
        {"first disk prompt", "SRC.ZIP c:\\\\out\\\\", "n", "\nEnter disk in drive C:, and press ANY KEY when ready: ",
         false},
    };
    for (const char* signal : {"TERM", "INT", "HUP", "QUIT"})
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + " " + signal);
            fs::path drive = support::temp_dir("brisel-break");
            fs::create_directory(drive / "out");
            support::write_file(drive / "SRC.ZIP", a.bytes);
            const std::string ready = "grep -q " + support::shell_quote(std::string(r.shown).substr(1)) + " out.txt";
            ASSERT_EQ(support::shell(signal_script(drive, r.args, r.keys, ready, signal)), 0);
            int code = 0, ms = 0;
            read_result(drive, code, ms);
            expect_prompt_stop(drive, code, ms);
            const std::string out = support::read_file(drive / "out.txt");
            EXPECT_NE(out.find(std::string(r.shown) + stopped), std::string::npos) << out;
            EXPECT_EQ(fs::exists(drive / "NEWZIP00.ZIP"), r.first_volume);
            if (r.first_volume) {
                EXPECT_EQ(support::read_file(drive / "NEWZIP00.ZIP"), fixture::expected_volume(a, {0}));
            }
            EXPECT_FALSE(fs::exists(drive / "NEWZIP01.ZIP"));
            EXPECT_EQ(support::read_file(drive / "SRC.ZIP"), a.bytes);
            fs::remove_all(drive);
        }
}

// Ctrl-C typed at a real terminal, at the listing prompt: the run ends with
// the terminal's mode given back.
TEST(BreakAtTerminal, TypedCtrlCEndsTheRun) {
    if (!support::terminal::available()) GTEST_SKIP() << "tmux is missing";
    const fixture::archive a = fixture::make_archive({fixture::member("FIRST.TXT", "first")});
    fs::path drive = support::temp_dir("brisel-break");
    support::write_file(drive / "SRC.ZIP", a.bytes);
    const std::string d = support::shell_quote(drive.string());
    support::terminal t("brisel-break");
    ASSERT_TRUE(t.start("cd " + d + " && stty -g > before.txt && DOS_DRIVE_C=" + d +
                        " DOS_COLOR=never DOS_SPEAKER=off " + support::shell_quote(support::bin("brisel")) +
                        " SRC.ZIP .\\\\ -m1000; echo EXIT=$?; stty -g > after.new && mv after.new after.txt; sleep 60"));
    std::string screen;
    ASSERT_TRUE(t.wait_for("any other key to continue:", screen)) << screen;
    t.send_keys("C-c");
    ASSERT_TRUE(t.wait_for("EXIT=1", screen)) << screen;
    EXPECT_NE(screen.find("Stopped by a break."), std::string::npos) << screen;
    for (int i = 0; i < 100 && !fs::exists(drive / "after.txt"); ++i) support::shell("sleep 0.02");
    EXPECT_EQ(support::read_file(drive / "after.txt"), support::read_file(drive / "before.txt"));
    EXPECT_FALSE(fs::exists(drive / "NEWZIP00.ZIP"));
    fs::remove_all(drive);
}

}  // namespace
