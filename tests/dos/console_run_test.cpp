// The console seen from outside: dosdemo run with keys on standard input, in
// a terminal (tmux), with colour, code pages, the clock and the speaker log.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <thread>

namespace {

// Without a controlling terminal the BIOS screen is standard output too, so
// that everything the program shows is in what the test reads.
support::run_request demo(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    support::run_request s;
    s.program = "/usr/bin/setsid";
    s.args = {"-w", support::bin("dosdemo")};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env = std::move(env);
    s.timeout_seconds = 20;
    return s;
}

const std::string header = "DOSDEMO\r\nkeys:\r\n";

// A Ctrl-C among them is found by the first break check that meets it as the
// next key (the console output after the key before it): dosdemo has no
// handler of its own, so DOS's ends it with 130 there.
TEST(ConsoleRun, PipedBytesAreKeysInOrderWithoutDecoding) {
    struct row { std::string mode, keys, out; int exit_code; } rows[] = {
        {"keys", "ab\x1b", header + "key 61\nkey 62\nkey 1B\n", 0},
        {"keys", "a\x03zz", header, 130},
        {"keys", "\xb3\x1b", header + "key B3\nkey 1B\n", 0},
        {"keys", "\xe0\x1b", header + "key E0\nkey 1B\n", 0},  // alpha, no extended key
        {"bios", "a\r\x1b[A", "bios 1E61\nbios 1C0D\nbios 011B\n", 0},
        {"bios", "Z\t\x7f\x1b", "bios 2C5A\nbios 0F09\nbios 0E08\nbios 011B\n", 0},
        {"bios", "Z\t\x03", "bios 2C5A\n", 130},
    };
    for (const row& r : rows) {
        auto job = demo({r.mode});
        job.keys = r.keys;
        auto res = support::run(job);
        EXPECT_EQ(res.exit_code, r.exit_code) << r.keys << res.err;
        EXPECT_EQ(res.out, r.out) << r.keys;
    }
}

TEST(ConsoleRun, ClosedInputAnswersEveryWaitWithEnter) {
    auto null_input = demo({"keys", "3"});
    null_input.no_stdin = true;
    auto empty_file = demo({"bios", "2"});
    support::run_request empty_pipe;
    empty_pipe.program = "/bin/sh";
    empty_pipe.args = {"-c", ": | /usr/bin/setsid -w " + support::shell_quote(support::bin("dosdemo")) + " keys 2"};
    empty_pipe.timeout_seconds = 20;

    auto a = support::run(null_input);
    EXPECT_EQ(a.exit_code, 0);
    EXPECT_EQ(a.out, header + "key 0D\nkey 0D\nkey 0D\n");
    auto b = support::run(empty_file);
    EXPECT_EQ(b.exit_code, 0);
    EXPECT_EQ(b.out, "bios 1C0D\nbios 1C0D\n");
    auto c = support::run(empty_pipe);
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_EQ(c.out, header + "key 0D\nkey 0D\n");
    support::run_request closed = empty_pipe;
    closed.args = {"-c", "/usr/bin/setsid -w " + support::shell_quote(support::bin("dosdemo")) + " keys 1 <&-"};
    auto d = support::run(closed);
    EXPECT_EQ(d.exit_code, 0);
    EXPECT_EQ(d.out, header + "key 0D\n");
}

TEST(ConsoleRun, CommandTailAndExitCode) {
    // The host arguments joined by single blanks behind one, not cut at 126
    // characters; the words split at blanks as a DOS C runtime splits them.
    std::string long_word(200, 'L');
    struct row { std::vector<std::string> args; std::string out; } rows[] = {
        {{"tail"}, "[ tail]\n\n"},
        {{"tail", "/TEST:C:\\UP", "/ALL"}, "[ tail /TEST:C:\\UP /ALL]\n</TEST:C:\\UP></ALL>\n"},
        {{"tail", "two words"}, "[ tail two words]\n<two><words>\n"},
        {{"tail", long_word}, "[ tail " + long_word + "]\n<" + long_word + ">\n"},
    };
    for (const row& r : rows) {
        auto job = demo(r.args);
        job.no_stdin = true;
        auto res = support::run(job);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(res.out, r.out);
    }
    for (int code : {0, 1, 2, 255}) {
        auto job = demo({"exit", std::to_string(code)});
        job.no_stdin = true;
        EXPECT_EQ(support::run(job).exit_code, code);
    }
}

// A signal while the program waits for a key, its input a pipe kept open
// that never brings one: every kind of wait ends at once.  Without a handler
// of its own the program ends with 130 after SIGINT and 143 after SIGTERM,
// (129 after SIGHUP, 131 after SIGQUIT), at the wait's own break check or at the output after it; with one, the
// handler is called (in the wait, or at that output) and the wait gives the
// BIOS's Ctrl-Break key, an empty line or no bytes.
// The end of a script that started a program in the background as $p: the
// signal, then "late" when it still ran a second after (and it is killed),
// and its exit status in "status".
std::string signal_and_wait(const std::string& sig) {
    return "kill -" + sig + " $p\n"
           "n=0; while kill -0 $p 2>/dev/null && [ $n -lt 20 ]; do sleep 0.05; n=$((n + 1)); done\n"
           "kill -0 $p 2>/dev/null && { echo late >late; kill -KILL $p; }\n"
           "wait $p; echo $? >status\n";
}

void run_script(const std::string& script) {
    support::run_request job;
    job.program = "/bin/sh";
    job.args = {"-c", script};
    job.env = {{"DOS_COLOR", "never"}};
    job.timeout_seconds = 30;
    support::run(job);
}

struct wait_kind {
    const char* kind;
    const char* got;  // what the wait gives when the program goes on
};
const wait_kind wait_kinds[] = {
    {"01", "got 00 00"}, {"07", "got 00 00"}, {"08", "got 00 00"}, {"0A", "\rgot line []"},
    {"3F", "got 0 bytes"}, {"B00", "got 0000"}, {"B10", "got 0000"},
};

TEST(ConsoleRun, ABreakSignalEndsEveryKindOfKeyWaitOnAnOpenPipe) {
    auto dir = support::temp_dir("break");
    ASSERT_EQ(support::shell("mkfifo " + support::shell_quote((dir / "keys").string())), 0);
    for (const wait_kind& w : wait_kinds)
        for (bool own : {false, true})
            for (const char* sig : {"INT", "TERM", "HUP", "QUIT"}) {
                std::string what = std::string(w.kind) + (own ? " own " : " ") + sig;
                // The program is sent the signal a moment after it said it
                // waits; "late" says that it still ran a second after.
                std::string script =
                    "cd " + support::shell_quote(dir.string()) + " && rm -f out late status\n"
                    "exec 3<>keys\n" +
                    support::shell_quote(support::bin("dosdemo")) + " wait " + w.kind + (own ? " own" : "") +
                    " <keys >out 2>&1 &\n"
                    "p=$!\n"
                    "n=0; until grep -q waiting out 2>/dev/null || [ $n -ge 100 ]; do sleep 0.05; n=$((n + 1)); done\n"
                    "sleep 0.2\n" +
                    signal_and_wait(sig);
                run_script(script);
                EXPECT_FALSE(std::filesystem::exists(dir / "late")) << what;
                const std::map<std::string, int> ended = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}, {"QUIT", 131}};
                int status = own ? 0 : ended.at(sig);
                EXPECT_EQ(support::read_file(dir / "status"), std::to_string(status) + "\n") << what;
                EXPECT_EQ(support::read_file(dir / "out"),
                          own ? "waiting\nhandler\n" + std::string(w.got) + "\n" : "waiting\n")
                    << what;
            }
    std::filesystem::remove_all(dir);
}

// With its input closed a program never waits: every wait is Enter at once,
// and a break is found by the next check all the same.
TEST(ConsoleRun, ABreakSignalEndsAProgramWhoseInputIsClosed) {
    auto dir = support::temp_dir("break");
    std::string script = "cd " + support::shell_quote(dir.string()) + " || exit 1\n" +
                         support::shell_quote(support::bin("dosdemo")) + " bios 100000000 <&- >out 2>&1 &\n"
                         "p=$!; sleep 0.3\n" +
                         signal_and_wait("TERM");
    run_script(script);
    EXPECT_FALSE(std::filesystem::exists(dir / "late"));
    EXPECT_EQ(support::read_file(dir / "status"), "143\n");
    std::string out = support::read_file(dir / "out");
    EXPECT_EQ(out.rfind("bios 1C0D\n", 0), 0u) << out.substr(0, 100);
    std::filesystem::remove_all(dir);
}

TEST(ConsoleRun, ColourAndCursorMovesOnlyWhenScreenControlIsOn) {
    auto on = demo({"keys"}, {{"DOS_COLOR", "always"}});
    on.keys = "\x1b";
    auto res = support::run(on);
    EXPECT_EQ(res.out,
              "\x1b[0;92mDOSDEMO\r\n"  // light green
              "\r\x1b[4C"              // to column 4 of the same row
              "\x1b[0;37mkeys:\r\nkey 1B\n"
              "\x1b[0m");              // the terminal's colours given back
    auto off = demo({"keys"}, {{"DOS_COLOR", "auto"}, {"NO_COLOR", "1"}});
    off.keys = "\x1b";
    EXPECT_EQ(support::run(off).out, header + "key 1B\n");
}

TEST(ConsoleRun, BiosScreenControlAsEscapeSequences) {
    EXPECT_EQ(support::run(demo({"screen"}, {{"DOS_COLOR", "always"}})).out,
              "\x1b[2J\x1b[H"                          // clear
              "\r\x1b[2B\x1b[5C"                        // row 2, column 5 from home
              "\x1b[0;37mx"
              "---\r\x1b[6C"                            // written at the cursor, which stays
              "\x1b" "7\x1b[1;25r\x1b[1S\x1b[r\x1b" "8"  // the rows scrolled, the cursor kept
              "at 2 6\r\n"
              "\x1b[0m");
    // Without screen control only the text is left.
    EXPECT_EQ(support::run(demo({"screen"})).out, "x---at 2 6\r\n");
}

TEST(ConsoleRun, CodePageTextAsUtf8OrBytes) {
    EXPECT_EQ(support::run(demo({"box"})).out, "\u2554\u2550\u2557\u263A\u2190\r\n");
    EXPECT_EQ(support::run(demo({"box"}, {{"DOS_CHARSET", "cp437"}})).out, "\xC9\xCD\xBB\x01\x1B\r\n");
}

TEST(ConsoleRun, DateAndTimeAreTheHostsAtTheNormalRate) {
    std::time_t before = std::time(nullptr);
    auto res = support::run(demo({"now"}));
    std::time_t after = std::time(nullptr);
    std::tm shown{};
    ASSERT_EQ(std::sscanf(res.out.c_str(), "%d-%d-%d %d:%d:%d", &shown.tm_year, &shown.tm_mon, &shown.tm_mday,
                          &shown.tm_hour, &shown.tm_min, &shown.tm_sec), 6) << res.out;
    shown.tm_year -= 1900;
    shown.tm_mon -= 1;
    shown.tm_isdst = -1;
    std::time_t at = std::mktime(&shown);
    EXPECT_GE(at, before - 1);
    EXPECT_LE(at, after + 1);
}

TEST(ConsoleRun, TicksPassAtTheGivenRate) {
    auto res = support::run(demo({"ticks", "40"}, {{"DOS_TICK_HZ", "400"}}));
    ASSERT_EQ(res.exit_code, 0) << res.err;
    unsigned long before = 0, after = 0;
    ASSERT_EQ(std::sscanf(res.out.c_str(), "ticks %lu %lu", &before, &after), 2) << res.out;
    EXPECT_GE(after - before, 40u);
}

TEST(ConsoleRun, SpeakerLogHasOneLinePerTone) {
    auto dir = support::temp_dir("speaker");
    auto log = dir / "tones.log";
    support::write_file(log, "262 2\n");  // appended to, never replaced
    auto res = support::run(demo({"tone", "440", "5"}, {{"DOS_SPEAKER", "log:" + log.string()}, {"DOS_TICK_HZ", "20"}}));
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_EQ(support::read_file(log), "262 2\n440 5\n");
    std::filesystem::remove_all(dir);
}

TEST(ConsoleRun, SpeakerToneChangesAreNewTonesAndBellsAreRationed) {
    auto dir = support::temp_dir("speaker");
    auto log = dir / "tones.log";
    auto res = support::run(demo({"chime"}, {{"DOS_SPEAKER", "log:" + log.string()}, {"DOS_TICK_HZ", "50"}}));
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_EQ(support::read_file(log), "661 1\n524 1\n661 1\n524 1\n661 1\n524 1\n661 1\n524 1\n");
    // Heard as the bell: one per start from silence, at most two a second, so
    // two chimes within a fraction of a second ring once.
    auto bell = support::run(demo({"chime"}, {{"DOS_SPEAKER", "bell"}, {"DOS_TICK_HZ", "50"}}));
    EXPECT_EQ(bell.out, "\a");
    EXPECT_EQ(support::run(demo({"chime"}, {{"DOS_SPEAKER", "off"}, {"DOS_TICK_HZ", "50"}})).out, "");
    std::filesystem::remove_all(dir);
}

// --- In a real terminal ---

struct pane {
    std::string socket;
    std::string target;
    bool ok = false;

    pane() {
        if (support::shell("command -v tmux >/dev/null 2>&1") != 0) return;
        socket = "suite-console-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        ok = tmux("new-session -d -x 80 -y 25 -s t 'sh'") == 0;
        target = "t";
    }
    ~pane() {
        if (ok) tmux("kill-server");
    }
    int tmux(const std::string& args) {
        return support::shell("tmux -L " + socket + " " + args + " >/dev/null 2>&1");
    }
    void type(const std::string& line) { tmux("send-keys -t t " + support::shell_quote(line) + " Enter"); }
    void keys(const std::string& names) { tmux("send-keys -t t " + names); }
};

bool wait_for_file(const std::filesystem::path& p, const std::string& needle = "") {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(p) && support::read_file(p).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The pane runs a script that keeps the terminal's settings before and after
// dosdemo, and dosdemo's exit status.
std::string script(const std::filesystem::path& dir, const std::string& args) {
    std::string run = "echo $$ > pid; exec env DOS_COLOR=never " + support::shell_quote(support::bin("dosdemo")) +
                      " " + args + " > out";
    return "cd " + support::shell_quote(dir.string()) + " && stty -g > before && sh -c " +
           support::shell_quote(run) + "; echo $? > status; stty -g > after; echo done > finished";
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The terminal's settings as `stty` shows them from outside, while the pane's
// program runs.
std::string pane_settings(pane& p, const std::filesystem::path& dir, const std::string& form) {
    support::shell("tmux -L " + p.socket + " display -p -t t '#{pane_tty}' > " +
                   support::shell_quote((dir / "tty").string()));
    std::string tty = trimmed(support::read_file(dir / "tty"));
    support::shell("stty " + form + " < " + tty + " > " + support::shell_quote((dir / "now").string()));
    return support::read_file(dir / "now");
}

// One dosdemo run in the pane, in a directory of its own.
struct pane_run {
    std::filesystem::path dir = support::temp_dir("tty");
    pane_run(pane& p, const std::string& args) { p.type("sh -c " + support::shell_quote(script(dir, args))); }
    ~pane_run() { std::filesystem::remove_all(dir); }
    // Waits until dosdemo has written `text`.
    bool shows(const std::string& text) { return wait_for_file(dir / "pid", "\n") && wait_for_file(dir / "out", text); }
    int signal(const std::string& name) {
        return support::shell("kill -" + name + " " + trimmed(support::read_file(dir / "pid")));
    }
    // Once dosdemo ended: what it wrote, its status, and the terminal's
    // settings as they were before it.
    void expect_end(const std::string& out, const std::string& status, const std::string& what) {
        ASSERT_TRUE(wait_for_file(dir / "finished")) << what;
        EXPECT_EQ(support::read_file(dir / "out"), out) << what;
        EXPECT_EQ(support::read_file(dir / "status"), status) << what;
        EXPECT_FALSE(support::read_file(dir / "before").empty()) << what;
        EXPECT_EQ(support::read_file(dir / "before"), support::read_file(dir / "after")) << what;
    }
};

TEST(ConsoleTerminal, RawWhileRunningGivenBackAfterNormalEnd) {
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    auto dir = support::temp_dir("tty");
    p.type("sh -c " + support::shell_quote(script(dir, "bios")));
    ASSERT_TRUE(wait_for_file(dir / "pid"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.keys("a");
    ASSERT_TRUE(wait_for_file(dir / "out", "bios 1E61"));
    // While it runs: no echo, no line editing, no signal keys.
    std::string during = pane_settings(p, dir, "-a");
    EXPECT_NE(during.find("-echo "), std::string::npos) << during;
    EXPECT_NE(during.find("-icanon"), std::string::npos) << during;
    EXPECT_NE(during.find("-isig"), std::string::npos) << during;
    EXPECT_NE(during.find("-icrnl"), std::string::npos) << during;
    EXPECT_EQ(during.find("-opost"), std::string::npos) << during;
    p.keys("Escape");
    ASSERT_TRUE(wait_for_file(dir / "finished"));
    EXPECT_EQ(support::read_file(dir / "out"), "bios 1E61\nbios 011B\n");
    EXPECT_FALSE(support::read_file(dir / "before").empty());
    EXPECT_EQ(support::read_file(dir / "before"), support::read_file(dir / "after"));
    std::filesystem::remove_all(dir);
}

TEST(ConsoleTerminal, SignalsGiveTheTerminalBack) {
    // SIGTERM and SIGINT are Ctrl-Break, which ends dosdemo (it has no
    // handler of its own) at its wait's break check, with the shell's status
    // for the signal.  Other signals end it, after the terminal is given back.
    struct row { const char* signal; const char* out; const char* status; } rows[] = {
        {"TERM", "DOSDEMO\r\nkeys:\r\n", "143\n"},
        {"INT", "DOSDEMO\r\nkeys:\r\n", "130\n"},
        {"HUP", "DOSDEMO\r\nkeys:\r\n", "129\n"},
        {"QUIT", "DOSDEMO\r\nkeys:\r\n", "131\n"},
    };
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    for (const row& r : rows) {
        pane_run run(p, "keys");
        ASSERT_TRUE(run.shows("keys:"));
        EXPECT_EQ(run.signal(r.signal), 0);
        run.expect_end(r.out, r.status, r.signal);
    }
}

// The same in a terminal: every kind of key wait ends at the signal, with or
// without a handler of the program's, and the terminal's settings come back
// as they were.
TEST(ConsoleTerminal, ABreakSignalEndsEveryKindOfKeyWait) {
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    for (const wait_kind& w : wait_kinds)
        for (bool own : {false, true}) {
            const char* sig = own ? "TERM" : "INT";
            std::string what = std::string(w.kind) + (own ? " own " : " ") + sig;
            pane_run run(p, std::string("wait ") + w.kind + (own ? " own" : ""));
            ASSERT_TRUE(run.shows("waiting")) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(run.signal(sig), 0);
            run.expect_end(own ? "waiting\nhandler\n" + std::string(w.got) + "\n" : "waiting\n", own ? "0\n" : "130\n",
                           what);
        }
}

// A Ctrl-C typed at the terminal is a key: a wait that checks for breaks
// finds it and, without a handler of the program's, DOS's ends the program
// with 130; 07h and the BIOS hand it over as the key it is.
TEST(ConsoleTerminal, ATypedCtrlCEndsAProgramWithoutHandlerAtABreakCheck) {
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    struct row { const char* args; const char* out; const char* status; } rows[] = {
        {"wait 08", "waiting\n", "130\n"},
        {"wait 01", "waiting\n", "130\n"},
        {"wait 07", "waiting\ngot 03\n", "0\n"},
        {"wait B00", "waiting\ngot 2E03\n", "0\n"},
    };
    for (const row& r : rows) {
        pane_run run(p, r.args);
        ASSERT_TRUE(run.shows("waiting")) << r.args;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        p.keys("C-c");
        run.expect_end(r.out, r.status, r.args);
    }
}

// SIGTSTP gives the terminal back before the program stops; SIGCONT takes
// raw mode again, and the program goes on waiting for its key.
TEST(ConsoleTerminal, StoppedWithTheTerminalGivenBackAndRawAgainWhenContinued) {
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    pane_run run(p, "wait 08");
    const std::filesystem::path& dir = run.dir;
    ASSERT_TRUE(run.shows("waiting"));
    std::string pid = trimmed(support::read_file(dir / "pid"));
    auto state = [&] {
        std::string stat = support::read_file("/proc/" + pid + "/stat");
        size_t paren = stat.rfind(')');
        return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
    };
    auto wait_state = [&](char wanted) {
        for (int i = 0; i < 100 && state() != wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return state() == wanted;
    };
    std::string before = trimmed(support::read_file(dir / "before"));
    EXPECT_NE(pane_settings(p, dir, "-a").find("-icanon"), std::string::npos);

    EXPECT_EQ(run.signal("TSTP"), 0);
    ASSERT_TRUE(wait_state('T'));
    EXPECT_EQ(trimmed(pane_settings(p, dir, "-g")), before);

    EXPECT_EQ(run.signal("CONT"), 0);
    ASSERT_TRUE(wait_state('S'));
    std::string raw;
    for (int i = 0; i < 50 && raw.find("-icanon") == std::string::npos; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        raw = pane_settings(p, dir, "-a");
    }
    EXPECT_NE(raw.find("-icanon"), std::string::npos) << raw;
    EXPECT_NE(raw.find("-echo "), std::string::npos) << raw;
    EXPECT_NE(raw.find("-isig"), std::string::npos) << raw;

    p.keys("x");
    run.expect_end("waiting\ngot 78\n", "0\n", "continued");
}

// With standard input closed the terminal is not the keyboard: it keeps its
// line editing and signal keys while the program runs.
TEST(ConsoleTerminal, ClosedInputLeavesTheTerminalAlone) {
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    auto dir = support::temp_dir("tty");
    p.type("sh -c " + support::shell_quote(script(dir, "ticks 40 <&-")));
    ASSERT_TRUE(wait_for_file(dir / "pid", "\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string during = pane_settings(p, dir, "-a");
    EXPECT_EQ(during.find("-isig"), std::string::npos) << during;
    EXPECT_EQ(during.find("-icanon"), std::string::npos) << during;
    ASSERT_TRUE(wait_for_file(dir / "finished"));
    EXPECT_EQ(support::read_file(dir / "out").rfind("ticks ", 0), 0u);
    EXPECT_EQ(support::read_file(dir / "before"), support::read_file(dir / "after"));
    std::filesystem::remove_all(dir);
}

// Standard output redirected at a terminal: what goes through handle 1 is in
// the file, what the BIOS writes (10h/09h's "---") is on the terminal.
TEST(ConsoleTerminal, BiosOutputGoesToTheTerminalWhenStandardOutputIsRedirected) {
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    auto dir = support::temp_dir("tty");
    p.type("clear; sh -c " + support::shell_quote(script(dir, "screen")));
    ASSERT_TRUE(wait_for_file(dir / "finished"));
    EXPECT_EQ(support::read_file(dir / "out"), "xat 2 6\r\n");
    std::string shown;
    for (int i = 0; i < 40 && shown.find("---") == std::string::npos; ++i) {  // tmux may show it a moment later
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        support::shell("tmux -L " + p.socket + " capture-pane -p -t t > " + support::shell_quote((dir / "pane").string()));
        shown = support::read_file(dir / "pane");
    }
    EXPECT_NE(shown.find("---"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("at 2 6"), std::string::npos) << shown;
    std::filesystem::remove_all(dir);
}

// Without DOS_SPEAKER the speaker is the bell when the screen is a terminal:
// so it is with standard output and standard error redirected, as the BIOS
// screen is then the terminal.
TEST(ConsoleTerminal, SpeakerDefaultsToTheBellWhenTheScreenIsTheTerminal) {
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    auto dir = support::temp_dir("tty");
    p.tmux("pipe-pane -t t " + support::shell_quote("cat > " + support::shell_quote((dir / "raw").string())));
    std::string run = "exec env -u DOS_SPEAKER DOS_COLOR=never " + support::shell_quote(support::bin("dosdemo")) +
                      " tone 440 2 > out 2>&1";
    p.type("cd " + support::shell_quote(dir.string()) + " && sh -c " + support::shell_quote(run) +
           "; echo done > finished");
    ASSERT_TRUE(wait_for_file(dir / "finished"));
    EXPECT_EQ(support::read_file(dir / "out"), "");
    EXPECT_TRUE(wait_for_file(dir / "raw", "\a")) << support::read_file(dir / "raw");
    p.tmux("pipe-pane -t t");
    std::filesystem::remove_all(dir);
}

// A read of the console on a terminal gets a line edited as DOS edits it:
// echoed, Backspace rubbing out, an extended key passed over, no more than
// 126 characters (without a bell), and CR LF at its end.
TEST(ConsoleTerminal, ConsoleLinesAreEditedAsDosEditsThem) {
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    auto dir = support::temp_dir("tty");
    const std::string x126(126, 'x');
    p.type("sh -c " + support::shell_quote(script(dir, "lines 2")));
    ASSERT_TRUE(wait_for_file(dir / "out", "> "));
    p.keys("a b BSpace Left c Enter");
    ASSERT_TRUE(wait_for_file(dir / "out", "]\r\n> "));
    p.keys(std::string(130, 'x') + " Enter");
    ASSERT_TRUE(wait_for_file(dir / "finished"));
    EXPECT_EQ(support::read_file(dir / "out"),
              "> ab\b \bc\r\n[ac\r\n]\r\n> " + x126 + "\r\n[" + x126 + "\r\n]\r\n");
    EXPECT_EQ(support::read_file(dir / "before"), support::read_file(dir / "after"));
    std::filesystem::remove_all(dir);
}

TEST(ConsoleTerminal, CursorAndFunctionKeysTypedAreDecoded) {
    pane p;
    if (!p.ok) GTEST_SKIP() << "tmux missing";
    auto dir = support::temp_dir("tty");
    p.type("sh -c " + support::shell_quote(script(dir, "bios")));
    ASSERT_TRUE(wait_for_file(dir / "pid"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.keys("Up Down Left Right Home End PageUp PageDown DC IC F1 F4 F5 F12 M-x C-Right");
    // Ctrl-C once dosdemo waits for it: had it come with the others, it would
    // wait as the next key at a break check, which ends dosdemo.
    ASSERT_TRUE(wait_for_file(dir / "out", "bios 7400\n"));
    p.keys("C-c");
    ASSERT_TRUE(wait_for_file(dir / "finished"));
    EXPECT_EQ(support::read_file(dir / "out"),
              "bios 4800\nbios 5000\nbios 4B00\nbios 4D00\nbios 4700\nbios 4F00\n"
              "bios 4900\nbios 5100\nbios 5300\nbios 5200\nbios 3B00\nbios 3E00\n"
              "bios 3F00\nbios 8600\nbios 2D00\nbios 7400\nbios 2E03\n");
    EXPECT_FALSE(support::read_file(dir / "before").empty());
    EXPECT_EQ(support::read_file(dir / "before"), support::read_file(dir / "after"));
    std::filesystem::remove_all(dir);
}

}  // namespace
