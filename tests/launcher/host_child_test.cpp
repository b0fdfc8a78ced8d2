// Whole-process runs: host programs through run_child (arguments, the
// untouched tail, the working directory, exit codes and EXEC's errors), the
// start-up's DOS version check and the fatal paths of the swap-in.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct host_case {
    const char* name;
    const char* script;  // nullptr: no such file
    fs::perms mode;
    const char* program;
    const char* expected_out;  // what the child wrote, before the probe's line
    const char* expected_result;
};

const host_case host_cases[] = {
    {"exit code, arguments, tail and directory",
     "#!/bin/sh\necho \"args:$*\"\necho \"tail:$DOS_COMMAND_TAIL\"\necho \"cwd:$(pwd)\"\nexit 7\n",
     fs::perms::owner_all, "C:\\CHILD.SH", "args:@/DATA/X.ZIP /a\ntail: C:\\DATA\\X.ZIP /a\ncwd:@/DATA\n",
     "error_level=7 shell_error=0"},
    {"killed by a signal: not an exit code of 0", "#!/bin/sh\nkill -KILL $$\n", fs::perms::owner_all,
     "C:\\CHILD.SH", "", "error_level=137 shell_error=-5"},
    // The parent turns SIGINT and SIGTERM into Ctrl-Break; its child gets
    // the default action back and no signal left blocked (read by the shell
    // itself: it blocks signals around the forks of its own children).
    {"child's own signals: default actions, none blocked",
     "#!/bin/sh\nwhile read -r k v; do [ \"$k\" = SigBlk: ] && echo \"$k $v\"; done </proc/self/status\n"
     "kill -TERM $$\necho survived\n", fs::perms::owner_all,
     "C:\\CHILD.SH", "SigBlk: 0000000000000000\n", "error_level=143 shell_error=-5"},
    {"missing program", nullptr, fs::perms::none, "C:\\NONE.EXE", "", "error_level=0 shell_error=2"},
    {"missing directory", nullptr, fs::perms::none, "C:\\NODIR\\NONE.EXE", "", "error_level=0 shell_error=3"},
    {"not executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write, "C:\\CHILD.SH",
     "", "error_level=0 shell_error=5"},
    {"no program format the host knows", "\x01\x02garbage\n", fs::perms::owner_all, "C:\\CHILD.SH", "",
     "error_level=0 shell_error=11"},
};

// launcher_probe with these words, settings and working directory, its
// standard input closed.
support::run_result run_probe(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                              fs::path cwd = {}) {
    support::run_request request;
    request.program = "launcher_probe";
    request.args = std::move(args);
    request.env = std::move(env);
    request.cwd = std::move(cwd);
    request.no_stdin = true;
    return support::run(request);
}

std::string with_root(std::string text, const std::string& root) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
    return text;
}

TEST(HostChild, RunsThroughRunChildAndReports) {
    for (const host_case& c : host_cases) {
        SCOPED_TRACE(c.name);
        fs::path root = support::temp_dir("launcher");
        support::write_file(root / "DATA" / "X.ZIP", "zip");
        if (c.script) {
            support::write_file(root / "CHILD.SH", c.script);
            fs::permissions(root / "CHILD.SH", c.mode);
        }
        support::run_result r =
            run_probe({"run", c.program, "C:\\DATA\\X.ZIP", "/a"}, {{"DOS_DRIVE_C", root.string()}}, root / "DATA");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, with_root(c.expected_out, root.string()) + c.expected_result + "\n");
        fs::remove_all(root);
    }
}

TEST(HostChild, LauncherNeverStartedRunsNothing) {
    support::run_result r = run_probe({"uninit", "C:\\NONE.EXE"});
    EXPECT_EQ(r.out, "error_level=0 shell_error=-4\n");
}

struct ending_case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
    int exit_code;
};

const ending_case ending_cases[] = {
    {"DOS 2.x", {"start"}, {{"DOS_VERSION", "2.11"}}, "DOS 3.00 or later required\a\r\n", 1},
    {"DOS 3.0", {"start"}, {{"DOS_VERSION", "3.0"}}, "checker started\n", 0},
    {"EMS fails on the way back", {"fatal-ems"}, {}, "EMS memory problem\a\r\n", 2},
    {"child leaves memory in use over the image", {"fatal-memory"}, {},
     "Memory left in use by child program\a\r\n", 2},
};

TEST(WholeProcess, StartUpAndFatalEndings) {
    for (const ending_case& c : ending_cases) {
        SCOPED_TRACE(c.name);
        support::run_result r = run_probe(c.args, c.env);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    }
}

TEST(WholeProcess, SwapFileUnreadableBeforeTheSwapIn) {
    fs::path root = support::temp_dir("launcher");
    support::run_result r = run_probe({"fatal-disk"}, {{"DOS_DRIVE_C", root.string()}}, root);
    EXPECT_EQ(r.out, "Can't open disk file\a\r\n");
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_FALSE(fs::exists(root / "DRAVNIK.$$$"));
    fs::remove_all(root);
}

// The swap file is held open while the image is on the disk: deleting it by
// its name does not take the image with it, and nothing stays behind.
TEST(WholeProcess, SwapFileDeletedByNameDuringTheRunStillBringsTheImageBack) {
    fs::path root = support::temp_dir("launcher");
    support::run_result r = run_probe({"delete-swap"}, {{"DOS_DRIVE_C", root.string()}}, root);
    EXPECT_EQ(r.out, "error_level=0 shell_error=0\nchecker went on\n");
    EXPECT_FALSE(fs::exists(root / "DRAVNIK.$$$"));
    fs::remove_all(root);
}

// In a terminal: the launcher's own program runs with the terminal raw, the
// host child with it in its normal mode.
TEST(WholeProcess, HostChildGetsTheTerminalInNormalMode) {
    if (support::shell("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
    fs::path root = support::temp_dir("launcher");
    support::write_file(root / "STTY.SH", "#!/bin/sh\nstty -a > \"$1\"\n");
    fs::permissions(root / "STTY.SH", fs::perms::owner_all);
    std::string socket = "suite-launcher-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string run = "cd " + support::shell_quote(root.string()) + " && DOS_DRIVE_C=" +
                      support::shell_quote(root.string()) + " " + support::shell_quote(support::bin("launcher_probe")) +
                      " run 'C:\\STTY.SH' 'C:\\MODES.TXT' > out; echo done > finished";
    ASSERT_EQ(support::shell("tmux -L " + socket + " new-session -d -x 80 -y 25 " + support::shell_quote(run) +
                             " >/dev/null 2>&1"),
              0);
    for (int i = 0; i < 200 && !fs::exists(root / "finished"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    support::shell("tmux -L " + socket + " kill-server >/dev/null 2>&1");
    EXPECT_EQ(support::read_file(root / "out"), "error_level=0 shell_error=0\n");
    std::string modes = support::read_file(root / "MODES.TXT");
    ASSERT_NE(modes.find("icanon"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-echo "), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-isig"), std::string::npos) << modes;
    fs::remove_all(root);
}

}  // namespace
