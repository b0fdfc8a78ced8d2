// dravnik as a whole: the built program on a drive C: mapped to a temporary
// directory, with stand-in unpacker and scanner scripts that the tests write.
//
// The stand-ins log every call (program name and the DOS command tail) to
// CALLS.LOG.  The unpacker unpacks real ZIPs with unzip and then runs a
// POST.SH found in the archive's root (its exit code becomes the
// unpacker's); a file that is no ZIP fails with exit code 9, and a SIGNAL
// file in the root ends it by a signal.  The scanner
// answers by marker files among the scanned directory's own files: VIRUS 1,
// ABNORMAL 2, EXIT7 7, SIGNAL ends it by a signal, SCANPOST.SH is run first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/checker/fixtures.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;
using fixtures::member;

namespace {

const std::string banner =
    "\r\n\xE2\x96\xA0\xE2\x94\x80 QUINDARA Zip File Virus Checker for BBS Uploads \xE2\x94\x80\xE2\x96\xA0"
    "\xE2\x94\x80 Version 1.00 \xE2\x94\x80\xE2\x96\xA0\r\n";

std::string lines(const std::vector<std::string>& ls) {
    std::string s;
    for (const auto& l : ls) s += l + "\r\n";
    return s;
}

std::string count_line(int n) {
    return "   " + std::to_string(n) + " Zip files found and will be processed, PLEASE WAIT! (CTRL-C Aborts)";
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// What the speaker log says for a tone the checker programs as `hz`, and
// its length in ticks.  Lengths are checked only as at least so many ticks
// less one, since a busy host can only make a tone longer.
struct tone_line {
    std::string hz;
    int ticks;
};
tone_line tone(int hz, int ticks) {
    long divisor = 1190000 / hz;
    return {std::to_string(std::lround(1193182.0 / double(divisor))), ticks};
}
void expect_tones(const std::string& log, const std::vector<tone_line>& expected) {
    std::vector<std::string> got = split_lines(log);
    ASSERT_EQ(got.size(), expected.size()) << log;
    for (size_t i = 0; i < got.size(); ++i) {
        size_t blank = got[i].find(' ');
        EXPECT_EQ(got[i].substr(0, blank), expected[i].hz) << i;
        EXPECT_GE(std::stoi(got[i].substr(blank + 1)), expected[i].ticks - 1) << got[i];
    }
}


// The log lines without their date and time, which are checked for form.
std::vector<std::string> log_entries(const std::string& log) {
    static const std::regex line("^(\\d\\d)-(\\d\\d)-(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)(  .*)\r$");
    std::vector<std::string> out;
    for (const auto& l : split_lines(log)) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) {
            out.push_back("MALFORMED: " + l);
            continue;
        }
        int month = std::stoi(m[1]), day = std::stoi(m[2]), hour = std::stoi(m[4]);
        int minute = std::stoi(m[5]), second = std::stoi(m[6]);
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
            out.push_back("BAD DATE: " + l);
        else
            out.push_back(m[7]);
    }
    return out;
}

class Dravnik : public ::testing::Test {
protected:
    fs::path root = support::temp_dir("dravnik");  // drive C:
    fs::path up = root / "UP";
    fs::path bbs = root / "BBS";                   // where the checker starts
    fs::path tools = root / "TOOLS";
    fs::path calls = root / "CALLS.LOG";

    void SetUp() override {
        fs::create_directories(up);
        fs::create_directories(bbs);
        fs::create_directories(root / "TMP");  // the host's temporary directory
        write_tool(tools / "PKUNZIP.EXE",
                   logged_call("PKUNZIP") +
                   "unzip -qq -o \"$2\" -d \"$3\" >/dev/null 2>&1 </dev/null || exit 9\n"
                   "[ -e \"$3/SIGNAL\" ] && kill -KILL $$\n"
                   "if [ -f \"$3/POST.SH\" ]; then\n"
                   "  (cd \"$3\" && DRAVNIK_PID=$PPID sh ./POST.SH); rc=$?; rm -f \"$3/POST.SH\"; exit $rc\n"
                   "fi\n"
                   "exit 0\n");
        write_tool(tools / "SCAN.EXE",
                   logged_call("SCAN") +
                   "d=$1\n"
                   "[ -f \"$d/SCANPOST.SH\" ] && DRAVNIK_PID=$PPID sh \"$d/SCANPOST.SH\"\n"
                   "[ -e \"$d/SIGNAL\" ] && kill -KILL $$\n"
                   "[ -e \"$d/VIRUS\" ] && exit 1\n"
                   "[ -e \"$d/ABNORMAL\" ] && exit 2\n"
                   "[ -e \"$d/EXIT7\" ] && exit 7\n"
                   "exit 0\n");
    }
    void TearDown() override {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(root, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    static std::string q(const fs::path& p) { return support::shell_quote(p.string()); }
    // The stand-ins' first lines: the call, and whether the swap file is
    // there while it runs, in CALLS.LOG.
    std::string logged_call(const std::string& name) const {
        return "printf '" + name + "%s\\n' \"$DOS_COMMAND_TAIL\" >>" + q(calls) + "\n" +
               "[ -e DRAVNIK.\\$\\$\\$ ] && echo 'swap file present' >>" + q(calls) + "\n";
    }
    static void write_tool(const fs::path& p, const std::string& body) {
        support::write_file(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
    }

    double timeout_seconds = 60;
    bool held_stdin = false;  // keys on a pipe that stays open: a key wait runs its course
    bool as_a_bbs = false;    // as a BBS calls it: the real clock, no input
    support::run_result dravnik(const std::vector<std::string>& args,
                                std::map<std::string, std::string> env = {}, const std::string& keys = "") {
        support::run_request request;
        request.held_stdin = held_stdin;
        request.program = "dravnik";
        request.args = args;
        request.env = {{"DOS_DRIVE_C", root.string()}, {"DOS_TICK_HZ", "2000"}, {"TMPDIR", (root / "TMP").string()}};
        if (as_a_bbs) {  // the real clock, standard input closed
            request.env.erase("DOS_TICK_HZ");
            request.no_stdin = true;
        }
        for (auto& [k, v] : env) request.env[k] = v;
        request.keys = keys;
        request.cwd = bbs;
        request.timeout_seconds = timeout_seconds;
        return support::run(request);
    }
    // The usual command line: test C:\UP, tools in C:\TOOLS.
    support::run_result check(std::vector<std::string> extra = {}, std::map<std::string, std::string> env = {},
                              const std::string& keys = "") {
        std::vector<std::string> args = {"/TEST:C:\\UP", "/SCAN:C:\\TOOLS"};
        args.insert(args.end(), extra.begin(), extra.end());
        return dravnik(args, std::move(env), keys);
    }
    // A run in the background, started in `cwd`: its output and exit code
    // land in files named after `tag`.
    void start_background(const std::string& tag, const std::vector<std::string>& args, const fs::path& cwd,
                          const std::string& env = "") {
        std::string words;
        for (const auto& a : args) words += ' ' + q(a);
        fs::remove(root / (tag + ".rc"));
        ASSERT_EQ(support::shell("(cd " + q(cwd) + " && DOS_DRIVE_C=" + q(root) +
                                 " TMPDIR=" + q(root / "TMP") + " DOS_TICK_HZ=2000 DOS_COLOR=never DOS_SPEAKER=off " +
                                 env + " timeout -s KILL 120 " +
                                 q(support::bin("dravnik")) + words + " </dev/null >" + q(root / (tag + ".out")) +
                                 " 2>&1; echo $? >" + q(root / (tag + ".rc.new")) + "; mv " +
                                 q(root / (tag + ".rc.new")) + " " + q(root / (tag + ".rc")) + ") >/dev/null 2>&1 &"),
                  0);
    }
    support::run_result wait_background(const std::string& tag) {
        for (int i = 0; i < 2400 && !fs::exists(root / (tag + ".rc")); ++i) support::shell("sleep 0.05");
        support::run_result r;
        std::string rc = support::read_file(root / (tag + ".rc"));
        r.exit_code = rc.empty() ? -1 : std::stoi(rc);
        r.out = support::read_file(root / (tag + ".out"));
        return r;
    }
    // A stand-in's script that says it has begun and then waits for the test.
    static std::string hold_until(const fs::path& begun, const fs::path& go_on) {
        return "touch " + q(begun) + "; n=0; while [ ! -e " + q(go_on) +
               " ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done";
    }
    // C:\UP1 holding `first`, C:\UP2 holding `second`, and a run over C:\UP1
    // with `options` started in the background, held once `begun` exists.
    void start_first_of_two(const std::vector<member>& first, const std::vector<member>& second,
                            const std::vector<std::string>& options, const fs::path& begun) {
        fixtures::write_zip(root / "UP1" / "A.ZIP", first);
        fixtures::write_zip(root / "UP2" / "B.ZIP", second);
        std::vector<std::string> args = {"/TEST:C:\\UP1", "/SCAN:C:\\TOOLS"};
        args.insert(args.end(), options.begin(), options.end());
        start_background("first", args, bbs);
        ASSERT_TRUE(wait_for(begun));
    }
    static bool wait_for(const fs::path& p, int seconds = 30) {
        for (int i = 0; i < seconds * 20 && !fs::exists(p); ++i) support::shell("sleep 0.05");
        return fs::exists(p);
    }
    // An unpacker stand-in that reads its archive argument as a name, never
    // as a pattern (unzip would read "game[1].zip" as one).
    void write_name_safe_unpacker(const std::string& on_failure = "exit 9\n") {
        write_tool(tools / "PKUNZIP.EXE",
                   logged_call("PKUNZIP") +
                       "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "
                       "\"$2\" \"$3\" 2>/dev/null && exit 0\n" + on_failure);
    }
    std::string log() { return support::read_file(bbs / "Dravnik.LOG"); }
    std::vector<std::string> call_log() { return split_lines(support::read_file(calls)); }
    // A work directory, a one-upload run's own directory, a lock or a swap
    // file left anywhere on the drive.
    bool work_left() {
        for (auto& e : fs::recursive_directory_iterator(root)) {
            std::string name = e.path().filename().string();
            if (name.rfind("QMR", 0) == 0 || name == "DRAVNIK.$$$") return true;
        }
        return false;
    }
};

// ---------------------------------------------------------------------------
// The endings before the archive loop

TEST_F(Dravnik, EndingsBeforeTheLoop) {
    fs::create_directories(root / "NOTOOLS");
    write_tool(root / "ONLYSCAN" / "SCAN.EXE", "exit 0\n");
    struct row {
        const char* what;
        std::vector<std::string> args;
        std::string shown;
        int exit_code;
    };
    auto box_rule = [](const char* left, const char* right) {
        std::string s = left;
        for (int i = 0; i < 67; ++i) s += "\xE2\x95\x90";
        return s + right;
    };
    auto box_line = [](const std::string& inner) { return "\xE2\x94\x82" + inner + "\xE2\x94\x82"; };
    const std::string usage = lines({
        box_rule("\xE2\x95\x92", "\xE2\x95\x95"),
        box_line(" DRAVNIK /TEST: /WORK: /SCAN: /ZIP: /UTIL                          "),
        box_line("                                                                   "),
        box_line("        /TEST:C:\\UPLOADS - dir containing ZIP files to test        "),
        box_line("        /WORK:G:\\SCRATCH - (optional)  work drive/path             "),
        box_line("        /SCAN:C:\\TOOLS   - dir containing SCAN.EXE                 "),
        box_line("        /ZIP:C:\\BBSTOOL  - (optional) dir containing PKUNZIP.EXE   "),
        box_line("                           if left out defaults to same as /SCAN:  "),
        box_line("        /UTIL - switch to force /SCAN: and /ZIP: to C:\\UTIL then   "),
        box_line("                /SCAN: and /ZIP: are not needed.                   "),
        box_line("        /NOEMS - switch tells Dravnik to NOT use EMS for swapping  "),
        box_line("                                                                   "),
        box_line("        /ALL - force all files tested to be logged in Dravnik.ALL  "),
        box_line("                                                                   "),
        box_rule("\xE2\x95\x98", "\xE2\x95\x9B"),
    });
    const std::vector<row> rows = {
        {"empty command line", {}, usage, 2},
        {"only blanks", {"   "}, usage, 2},
        {"no /TEST:", {"/SCAN:C:\\TOOLS"}, lines({"INVALID TEST PATH"}), 2},
        {"-h", {"-h"}, lines({"INVALID TEST PATH"}), 2},
        {"/?", {"/?"}, lines({"INVALID TEST PATH"}), 2},
        {"no /SCAN:", {"/TEST:C:\\UP"}, lines({"INVALID SCAN PATH"}), 2},
        {"/ZIP: alone", {"/TEST:C:\\UP", "/ZIP:C:\\TOOLS"}, lines({"INVALID SCAN PATH"}), 2},
        {"no scanner", {"/TEST:C:\\UP", "/SCAN:C:\\NOTOOLS"}, lines({"SCAN.EXE could not be found!"}), 2},
        {"no unpacker", {"/TEST:C:\\UP", "/SCAN:C:\\ONLYSCAN"}, lines({"PKUNZIP.EXE could not be found!"}), 2},
        {"no unpacker in /ZIP:", {"/TEST:C:\\UP", "/SCAN:C:\\TOOLS", "/ZIP:C:\\NOTOOLS"},
         lines({"PKUNZIP.EXE could not be found!"}), 2},
        {"/UTIL wins over /SCAN:", {"/TEST:C:\\UP", "/SCAN:C:\\TOOLS", "/UTIL"},
         lines({"SCAN.EXE could not be found!"}), 2},
        {"no archive", {"/test:c:\\up", "/scan:c:\\tools"}, lines({count_line(0)}), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto res = dravnik(r.args);
        EXPECT_EQ(res.out, banner + r.shown);
        EXPECT_EQ(res.exit_code, r.exit_code);
    }
    EXPECT_FALSE(fs::exists(bbs / "Dravnik.LOG"));
    EXPECT_FALSE(work_left());
    EXPECT_FALSE(fs::exists(calls));
}

TEST_F(Dravnik, EarlyEndingsPlayChime7BeforeTheMessageInLightRed) {
    auto speaker = root / "speaker.log";
    auto res = dravnik({"/SCAN:C:\\TOOLS"},
                       {{"DOS_COLOR", "always"}, {"DOS_SPEAKER", "log:" + speaker.string()}});
    EXPECT_NE(res.out.find("\x1b[0;91mINVALID TEST PATH\r\n"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("\x1b[0;96m\xE2\x96\xA0"), std::string::npos) << res.out;  // banner light cyan
    std::vector<tone_line> expected;
    for (int hz = 300; hz <= 750; hz += 50) expected.push_back(tone(hz, 1));
    expect_tones(support::read_file(speaker), expected);

    // The other endings: the same colour and chime; the usage box in bright
    // white without a tone.
    fs::create_directories(root / "NOTOOLS");
    write_tool(root / "ONLYSCAN" / "SCAN.EXE", "exit 0\n");
    struct row {
        std::vector<std::string> args;
        std::string shown;
        bool chime;
    };
    for (const row& r : std::vector<row>{
             {{"/TEST:C:\\UP"}, "\x1b[0;91mINVALID SCAN PATH\r\n", true},
             {{"/TEST:C:\\UP", "/SCAN:C:\\NOTOOLS"}, "\x1b[0;91mSCAN.EXE could not be found!\r\n", true},
             {{"/TEST:C:\\UP", "/SCAN:C:\\ONLYSCAN"}, "\x1b[0;91mPKUNZIP.EXE could not be found!\r\n", true},
             {{}, "\x1b[0;97m\xE2\x95\x92", false},
         }) {
        SCOPED_TRACE(r.shown);
        fs::remove(speaker);
        res = dravnik(r.args, {{"DOS_COLOR", "always"}, {"DOS_SPEAKER", "log:" + speaker.string()}});
        EXPECT_NE(res.out.find(r.shown), std::string::npos) << res.out;
        if (r.chime) expect_tones(support::read_file(speaker), expected);
        else EXPECT_EQ(support::read_file(speaker), "");
    }
}

// ---------------------------------------------------------------------------
// Command line and tool paths

TEST_F(Dravnik, OptionsAreUpperCasedAndPathsDerivedAsTyped) {
    fixtures::write_zip(up / "GAME.ZIP", {{"README.TXT", "hi"}});
    fs::create_directories(root / "SCRATCH");
    fs::create_directories(root / "UNZ");
    fs::copy(tools / "PKUNZIP.EXE", root / "UNZ" / "PKUNZIP.EXE");
    auto res = dravnik({"/test:c:\\up", "/work:c:\\scratch\\", "/scan:c:\\tools", "/zip:c:\\unz"});
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(call_log(), (std::vector<std::string>{
                              "PKUNZIP -d C:\\UP\\GAME.ZIP C:\\SCRATCH\\QMR.$$$",
                              "SCAN C:\\SCRATCH\\QMR.$$$ /a /NOMEM",
                          }));
    EXPECT_FALSE(work_left());
}

// How the command line's forms reach the children: an empty /TEST: value is
// the root of the current drive, /UTIL wins over /SCAN:.
TEST_F(Dravnik, TestPathAtTheRootAndUtilTools) {
    struct row {
        const char* what;
        std::vector<std::string> args;
        std::string archive;  // host path, relative to the drive's root
        std::vector<std::string> calls;
    };
    fs::create_directories(root / "UTIL");
    for (const char* tool : {"PKUNZIP.EXE", "SCAN.EXE"}) fs::copy(tools / tool, root / "UTIL" / tool);
    for (const row& r : std::vector<row>{
             {"empty /TEST:", {"/TEST:", "/SCAN:C:\\TOOLS"}, "R.ZIP",
              {"PKUNZIP -d \\R.ZIP \\QMR.$$$", "SCAN \\QMR.$$$ /a /NOMEM"}},
             {"/UTIL", {"/TEST:C:\\UP", "/UTIL", "/SCAN:C:\\NOWHERE"}, "UP/U.ZIP",
              {"PKUNZIP -d C:\\UP\\U.ZIP C:\\UP\\QMR.$$$", "SCAN C:\\UP\\QMR.$$$ /a /NOMEM"}},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove(calls);
        fixtures::write_zip(root / r.archive, {{"F", "f"}});
        auto res = dravnik(r.args);
        EXPECT_EQ(res.exit_code, 0) << res.out;
        EXPECT_EQ(call_log(), r.calls);
        EXPECT_NE(res.out.find("\r\n 1 Zip files verified!\r\n"), std::string::npos) << res.out;
        EXPECT_FALSE(work_left());
        fs::remove(root / r.archive);
    }
}

// ---------------------------------------------------------------------------
// The archive loop at the outermost level

TEST_F(Dravnik, CleanArchiveWithTwoSubdirectoriesIsScannedThreeTimesAndPassedOnce) {
    fixtures::write_zip(up / "GAME.ZIP", {{"README.TXT", "hi"}, {"DATA/LEVEL.DAT", "1"}});
    auto res = check();
    EXPECT_EQ(res.out, banner + lines({
                                    count_line(1),
                                    "UnZipping - C:\\UP\\GAME.ZIP",
                                    "",
                                    "Testing - C:\\UP\\GAME.ZIP",
                                    "",
                                    "Testing - C:\\UP\\GAME.ZIP",
                                    "",
                                    "PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\GAME.ZIP",
                                    "Deleting temp C:\\UP\\QMR.$$$\\DATA directory/files...",
                                    "Deleting temp C:\\UP\\QMR.$$$ directory/files...",
                                    " 1 Zip files verified!",
                                }));
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(call_log(), (std::vector<std::string>{
                              "PKUNZIP -d C:\\UP\\GAME.ZIP C:\\UP\\QMR.$$$",
                              "SCAN C:\\UP\\QMR.$$$ /a /NOMEM",
                              "SCAN C:\\UP\\QMR.$$$\\DATA /a /NOMEM",
                          }));
    EXPECT_EQ(log_entries(log()), std::vector<std::string>{"  Dravnik Successfully Processed  1 Zips Found!"});
    EXPECT_FALSE(work_left());
}

// One main archive per outcome, each run alone: what the screen shows for it,
// the log, the summary and the exit code.
TEST_F(Dravnik, MainArchiveOutcomes) {
    struct row {
        const char* what;
        std::vector<member> members;  // empty: a file that is no archive
        std::vector<std::string> shown;
        std::vector<std::string> logged;
        std::string summary;
        int exit_code;
    };
    const std::string virus_box =
        lines({"\xE2\x95\x92" + [] { std::string s; for (int i = 0; i < 58; ++i) s += "\xE2\x95\x90"; return s; }() +
                   "\xE2\x95\x95"});
    // What every archive that was not tested shows, logs and sums up.
    const std::vector<std::string> unpacking_failed = {"ERROR UnZipping File - C:\\UP\\X.ZIP",
                                                       "ERROR UnZipping File - C:\\UP\\X.ZIP"};
    const std::vector<std::string> untested_logged = {"  Unable to test: C:\\UP\\X.ZIP",
                                                      "  Unable to test Main Zip: C:\\UP\\X.ZIP"};
    const std::string one_not_tested =
        lines({"Abnormal Results,  1 file(s) not tested!", "Consult C:\\BBS\\Dravnik.LOG for list of these files!"});
    const std::vector<row> rows = {
        {"virus in a subdirectory",
         {{"A.TXT", "a"}, {"SUB/VIRUS", "x"}},
         {"FAILED VIRUS TEST, Main File - C:\\UP\\X.ZIP"},
         {"  VIRUS DETECTED IN: C:\\UP\\X.ZIP", "  VIRUS DETECTED IN Main Zip: C:\\UP\\X.ZIP"},
         virus_box, 1},
        {"not an archive", {}, unpacking_failed, untested_logged, one_not_tested, 2},
        {"unpacker exit code 3", {{"A.TXT", "a"}, {"POST.SH", "exit 3"}}, unpacking_failed, untested_logged,
         one_not_tested, 2},
        {"unpacker ended by a signal", {{"A.TXT", "a"}, {"SIGNAL", "x"}}, unpacking_failed, untested_logged,
         one_not_tested, 2},
        // A scan that did not finish never lets its archive pass: exit
        // code 2, and any code the contract does not know, count it once
        // as not tested.
        {"abnormal scan",
         {{"ABNORMAL", "x"}},
         {"INCOMPLETE VIRUS TEST - C:\\UP\\X.ZIP"},
         {"  ABNORMAL SCAN: C:\\UP\\X.ZIP", "  ABNORMAL SCAN Main Zip: C:\\UP\\X.ZIP"},
         one_not_tested, 2},
        {"abnormal scans of two directories count the archive once",
         {{"ABNORMAL", "x"}, {"SUB/ABNORMAL", "x"}},
         {"INCOMPLETE VIRUS TEST - C:\\UP\\X.ZIP"},
         {"  ABNORMAL SCAN: C:\\UP\\X.ZIP", "  ABNORMAL SCAN: C:\\UP\\X.ZIP",
          "  ABNORMAL SCAN Main Zip: C:\\UP\\X.ZIP"},
         one_not_tested, 2},
        {"scan exit code 7 is a scan that did not finish",
         {{"EXIT7", "x"}},
         {"INCOMPLETE VIRUS TEST - C:\\UP\\X.ZIP"},
         {"  ABNORMAL SCAN: C:\\UP\\X.ZIP", "  ABNORMAL SCAN Main Zip: C:\\UP\\X.ZIP"},
         one_not_tested, 2},
        {"scanner ended by a signal",
         {{"A.TXT", "a"}, {"SUB/SIGNAL", "x"}},
         {"Unable to test - C:\\UP\\X.ZIP", "ERROR UnZipping File - C:\\UP\\X.ZIP"},
         untested_logged, one_not_tested, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(up);
        fs::remove(bbs / "Dravnik.LOG");
        if (r.members.empty()) support::write_file(up / "X.ZIP", "no archive");
        else fixtures::write_zip(up / "X.ZIP", r.members);
        auto res = check({}, {}, "k");  // a key ends the siren at once
        EXPECT_EQ(res.exit_code, r.exit_code);
        for (const auto& l : r.shown) EXPECT_NE(res.out.find("\r\n" + l + "\r\n"), std::string::npos) << l;
        if (r.shown.empty() || r.shown[0].find("PASSED") == std::string::npos) {
            EXPECT_EQ(res.out.find("PASSED"), std::string::npos) << res.out;
        }
        if (r.exit_code != 0) {
            EXPECT_EQ(res.out.find("verified"), std::string::npos) << res.out;
        }
        std::vector<std::string> logged = r.logged;
        if (r.exit_code == 0) logged.push_back("  Dravnik Successfully Processed  1 Zips Found!");
        EXPECT_EQ(log_entries(log()), logged);
        EXPECT_NE(res.out.find(r.summary), std::string::npos) << res.out;
        EXPECT_FALSE(work_left());
    }
}

// A child that cannot be run at all never leaves an archive passed: an
// unpacker that is not executable fails every archive, a scanner that is not
// executable leaves every archive untested.
TEST_F(Dravnik, ChildThatCannotBeRunNeverPasses) {
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"}});
    fixtures::write_zip(up / "B.ZIP", {{"G", "g"}});
    for (const char* tool : {"PKUNZIP.EXE", "SCAN.EXE"}) {
        SCOPED_TRACE(tool);
        fs::remove(bbs / "Dravnik.LOG");
        fs::permissions(tools / tool, fs::perms::all, fs::perm_options::remove);
        fs::permissions(tools / tool, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        auto res = check();
        EXPECT_EQ(res.out.find("PASSED"), std::string::npos) << res.out;
        EXPECT_NE(res.out.find("Abnormal Results,  2 file(s) not tested!"), std::string::npos) << res.out;
        EXPECT_EQ(log_entries(log()), (std::vector<std::string>{
                                          "  Unable to test: C:\\UP\\A.ZIP",
                                          "  Unable to test Main Zip: C:\\UP\\A.ZIP",
                                          "  Unable to test: C:\\UP\\B.ZIP",
                                          "  Unable to test Main Zip: C:\\UP\\B.ZIP",
                                      }));
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_FALSE(work_left());
        fs::permissions(tools / tool, fs::perms::owner_all, fs::perm_options::add);
    }
}

// Hidden and read-only archives are tested; a directory named like an
// archive is not.
TEST_F(Dravnik, HiddenAndReadOnlyArchivesCountDirectoriesDoNot) {
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"}});
    fixtures::write_zip(up / ".B.ZIP", {{"G", "g"}});  // hidden: a leading dot
    fixtures::write_zip(up / "R.ZIP", {{"H", "h"}});
    fs::permissions(up / "R.ZIP", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::create_directories(up / "C.ZIP");
    auto res = check();
    EXPECT_NE(res.out.find(count_line(3) + "\r\n"), std::string::npos) << res.out;
    int unpacked = 0;
    for (const auto& l : call_log()) {
        if (l.rfind("PKUNZIP", 0) == 0) ++unpacked;
        EXPECT_EQ(l.find("C.ZIP"), std::string::npos) << l;
    }
    EXPECT_EQ(unpacked, 3);
    EXPECT_NE(res.out.find("\r\n 3 Zip files verified!\r\n"), std::string::npos) << res.out;
    EXPECT_TRUE(fs::exists(up / ".B.ZIP"));  // tested, never touched
    EXPECT_TRUE(fs::exists(up / "C.ZIP"));
}

TEST_F(Dravnik, AbnormalScanFirstThenCleanSecondArchive) {
    fixtures::write_zip(up / "A.ZIP", {{"ABNORMAL", "x"}});
    fixtures::write_zip(up / "B.ZIP", {{"B.TXT", "b"}});
    auto res = check();
    EXPECT_NE(res.out.find("INCOMPLETE VIRUS TEST - C:\\UP\\A.ZIP\r\n"), std::string::npos);
    EXPECT_NE(res.out.find("PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\B.ZIP\r\n"), std::string::npos);
    EXPECT_NE(res.out.find("\r\nAbnormal Results,  1 file(s) not tested!\r\n"), std::string::npos) << res.out;
    EXPECT_EQ(res.out.find("verified"), std::string::npos) << res.out;
    EXPECT_EQ(res.exit_code, 2);
}

TEST_F(Dravnik, VirusBoxCountsScansAndBeatsUnpackFailures) {
    // Three scans report a virus (two directories of one archive, one of
    // another), and a third archive cannot be unpacked.
    fixtures::write_zip(up / "A.ZIP", {{"VIRUS", "x"}, {"SUB/VIRUS", "x"}});
    fixtures::write_zip(up / "B.ZIP", {{"VIRUS", "x"}});
    support::write_file(up / "C.ZIP", "no archive");
    auto res = check({}, {}, "k");
    std::string rule;
    for (int i = 0; i < 58; ++i) rule += "\xE2\x95\x90";
    const std::string bar = "\xE2\x94\x82";
    const std::string blank = bar + std::string(58, ' ') + bar;
    EXPECT_NE(res.out.find(lines({
                  "\xE2\x95\x92" + rule + "\xE2\x95\x95",
                  blank,
                  bar + "     3   FILE(S) ARE SUSPECTED TO BE VIRUS INFECTED!!     " + bar,
                  blank,
                  bar + "       CONSULT DRAVNIK.LOG in default drive/directory     " + bar,
                  bar + "       for the names of the suspect file(s).              " + bar,
                  blank,
                  bar + "            HIT   ANY   KEY   TO   CONTINUE               " + bar,
                  "\xE2\x95\x98" + rule + "\xE2\x95\x9B",
              })),
              std::string::npos)
        << res.out;
    EXPECT_EQ(res.out.find("Abnormal Results"), std::string::npos);
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(log_entries(log()), (std::vector<std::string>{
                                      "  VIRUS DETECTED IN: C:\\UP\\A.ZIP",
                                      "  VIRUS DETECTED IN: C:\\UP\\A.ZIP",
                                      "  VIRUS DETECTED IN Main Zip: C:\\UP\\A.ZIP",
                                      "  VIRUS DETECTED IN: C:\\UP\\B.ZIP",
                                      "  VIRUS DETECTED IN Main Zip: C:\\UP\\B.ZIP",
                                      "  Unable to test: C:\\UP\\C.ZIP",
                                      "  Unable to test Main Zip: C:\\UP\\C.ZIP",
                                  }));
}

TEST_F(Dravnik, AllLogGetsEveryMainArchiveOnlyWithAll) {
    fixtures::write_zip(up / "A.ZIP", {{"INNER.ZIP", fixtures::zip_bytes({{"I.TXT", "i"}})}});
    support::write_file(up / "B.ZIP", "no archive");
    check();
    EXPECT_FALSE(fs::exists(bbs / "Dravnik.ALL"));
    auto res = check({"/ALL"});
    EXPECT_EQ(log_entries(support::read_file(bbs / "Dravnik.ALL")),
              (std::vector<std::string>{"  Dravnik Processed: C:\\UP\\A.ZIP", "  Dravnik Processed: C:\\UP\\B.ZIP"}));
    EXPECT_EQ(res.exit_code, 2);
}

TEST_F(Dravnik, LogIsAppendedAndStartedInTheDriveRootGoesThere) {
    fixtures::write_zip(up / "A.ZIP", {{"A.TXT", "a"}});
    support::run_request request;
    request.program = "dravnik";
    request.args = {"/TEST:C:\\UP", "/SCAN:C:\\TOOLS"};
    request.env = {{"DOS_DRIVE_C", root.string()}, {"DOS_TICK_HZ", "2000"}};
    request.cwd = root;
    support::run(request);
    auto res = support::run(request);
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(log_entries(support::read_file(root / "Dravnik.LOG")),
              (std::vector<std::string>(2, "  Dravnik Successfully Processed  1 Zips Found!")));
}

// ---------------------------------------------------------------------------
// Nested archives

TEST_F(Dravnik, TwoCleanNestedArchivesInTheRoot) {
    fixtures::write_zip(up / "MAIN.ZIP", {{"A.ZIP", fixtures::zip_bytes({{"A.TXT", "a"}})},
                                          {"B.ZIP", fixtures::zip_bytes({{"B.TXT", "b"}})}});
    auto res = check();
    EXPECT_EQ(res.out, banner + lines({
                                    count_line(1),
                                    "UnZipping - C:\\UP\\MAIN.ZIP",
                                    "",
                                    "Testing - C:\\UP\\MAIN.ZIP",
                                    "",
                                    count_line(2),
                                    "UnZipping - C:\\UP\\QMR.$$$\\A.ZIP",
                                    "",
                                    "Testing - C:\\UP\\QMR.$$$\\A.ZIP",
                                    "",
                                    "PASSED VIRUS TEST - C:\\UP\\QMR.$$$\\A.ZIP",
                                    "Deleting temp C:\\UP\\QMR.$$$\\QMR.$$$ directory/files...",
                                    "UnZipping - C:\\UP\\QMR.$$$\\B.ZIP",
                                    "",
                                    "Testing - C:\\UP\\QMR.$$$\\B.ZIP",
                                    "",
                                    "PASSED VIRUS TEST - C:\\UP\\QMR.$$$\\B.ZIP",
                                    "Deleting temp C:\\UP\\QMR.$$$\\QMR.$$$ directory/files...",
                                    "PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\MAIN.ZIP",
                                    "Deleting temp C:\\UP\\QMR.$$$ directory/files...",
                                    " 3 Zip files verified!",
                                }));
    EXPECT_EQ(call_log(), (std::vector<std::string>{
                              "PKUNZIP -d C:\\UP\\MAIN.ZIP C:\\UP\\QMR.$$$",
                              "SCAN C:\\UP\\QMR.$$$ /a /NOMEM",
                              "PKUNZIP -d C:\\UP\\QMR.$$$\\A.ZIP C:\\UP\\QMR.$$$\\QMR.$$$",
                              "SCAN C:\\UP\\QMR.$$$\\QMR.$$$ /a /NOMEM",
                              "PKUNZIP -d C:\\UP\\QMR.$$$\\B.ZIP C:\\UP\\QMR.$$$\\QMR.$$$",
                              "SCAN C:\\UP\\QMR.$$$\\QMR.$$$ /a /NOMEM",
                          }));
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_FALSE(work_left());
}

// Rows of the nested table: what a nested level shows and logs, and how its
// last event reaches the main archive's report.
TEST_F(Dravnik, NestedOutcomesReachTheMainReport) {
    struct row {
        const char* what;
        std::vector<member> members;
        std::vector<std::string> shown;  // in this order
        std::vector<std::string> logged;
        int exit_code;
    };
    const std::string clean = fixtures::zip_bytes({{"C.TXT", "c"}});
    const std::string infected = fixtures::zip_bytes({{"VIRUS", "x"}});
    const std::string abnormal = fixtures::zip_bytes({{"ABNORMAL", "x"}});
    const std::vector<row> rows = {
        {"virus in B.ZIP only",
         {{"A.ZIP", clean}, {"B.ZIP", infected}},
         {"PASSED VIRUS TEST - C:\\UP\\QMR.$$$\\A.ZIP", "FAILED VIRUS TEST - C:\\UP\\QMR.$$$\\B.ZIP",
          "FAILED VIRUS TEST, Main File - C:\\UP\\M.ZIP"},
         {"  VIRUS DETECTED IN: C:\\UP\\QMR.$$$\\B.ZIP", "  VIRUS DETECTED IN Main Zip: C:\\UP\\M.ZIP"},
         1},
        {"virus in A.ZIP, B.ZIP not unpacked: the last event wins",
         {{"A.ZIP", infected}, {"B.ZIP", "no archive"}},
         {"ERROR UnZipping File - C:\\UP\\QMR.$$$\\B.ZIP", "ERROR UnZipping File - C:\\UP\\M.ZIP"},
         {"  VIRUS DETECTED IN: C:\\UP\\QMR.$$$\\A.ZIP", "  Unable to test: C:\\UP\\QMR.$$$\\B.ZIP",
          "  Unable to test Main Zip: C:\\UP\\M.ZIP"},
         1},
        {"abnormal nested scan in a subdirectory",
         {{"X.TXT", "x"}, {"SUB/N.ZIP", abnormal}},
         {"INCOMPLETE VIRUS TEST - C:\\UP\\QMR.$$$\\SUB\\N.ZIP", "INCOMPLETE VIRUS TEST - C:\\UP\\M.ZIP",
          "Abnormal Results,  1 file(s) not tested!"},
         {"  ABNORMAL SCAN: C:\\UP\\QMR.$$$\\SUB\\N.ZIP", "  ABNORMAL SCAN Main Zip: C:\\UP\\M.ZIP"},
         2},
        {"an archive two directories deep is not tested",
         {{"SUB/DEEP/X.ZIP", infected}},
         {"PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\M.ZIP"},
         {"  Dravnik Successfully Processed  1 Zips Found!"},
         0},
        {"three levels",
         {{"L2.ZIP", fixtures::zip_bytes({{"L3.ZIP", infected}})}},
         {"PASSED INITIAL VIRUS TEST - C:\\UP\\QMR.$$$\\L2.ZIP", "UnZipping - C:\\UP\\QMR.$$$\\QMR.$$$\\L3.ZIP", "FAILED VIRUS TEST - C:\\UP\\QMR.$$$\\QMR.$$$\\L3.ZIP",
          "FAILED VIRUS TEST, Main File - C:\\UP\\M.ZIP"},
         {"  VIRUS DETECTED IN: C:\\UP\\QMR.$$$\\QMR.$$$\\L3.ZIP", "  VIRUS DETECTED IN Main Zip: C:\\UP\\M.ZIP"},
         1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(up);
        fs::remove(bbs / "Dravnik.LOG");
        fs::remove(calls);
        fixtures::write_zip(up / "M.ZIP", r.members);
        auto res = check({}, {}, "k");
        size_t at = 0;
        for (const auto& l : r.shown) {
            size_t found = res.out.find("\r\n" + l + "\r\n", at);
            EXPECT_NE(found, std::string::npos) << l << "\n" << res.out;
            if (found != std::string::npos) at = found + 1;
        }
        EXPECT_EQ(log_entries(log()), r.logged);
        EXPECT_EQ(res.exit_code, r.exit_code);
        EXPECT_FALSE(work_left());
    }
    // The three levels' work directories, in the unpacker's calls.
    auto c = call_log();
    EXPECT_NE(std::find(c.begin(), c.end(),
                        "PKUNZIP -d C:\\UP\\QMR.$$$\\QMR.$$$\\L3.ZIP C:\\UP\\QMR.$$$\\QMR.$$$\\QMR.$$$"),
              c.end());
}

TEST_F(Dravnik, ZipsFoundAddsEveryLevel) {
    const std::string two = fixtures::zip_bytes(
        {{"A.ZIP", fixtures::zip_bytes({{"A", "a"}})}, {"B.ZIP", fixtures::zip_bytes({{"B", "b"}})}});
    fixtures::write_zip(up / "M1.ZIP", {{"SUB/TWO.ZIP", two}});  // 1 + 1 + 2
    for (const char* name : {"M2.ZIP", "M3.ZIP", "M4.ZIP"}) fixtures::write_zip(up / name, {{"F", "f"}});
    auto res = check();
    EXPECT_NE(res.out.find("\r\n 7 Zip files verified!\r\n"), std::string::npos) << res.out;
    EXPECT_EQ(log_entries(log()), std::vector<std::string>{"  Dravnik Successfully Processed  7 Zips Found!"});
}

// ---------------------------------------------------------------------------
// Colours, chimes and the siren

TEST_F(Dravnik, ColoursOfTheMessages) {
    fixtures::write_zip(up / "A.ZIP", {{"N.ZIP", fixtures::zip_bytes({{"F", "f"}})}});
    support::write_file(up / "B.ZIP", "no archive");
    auto res = check({}, {{"DOS_COLOR", "always"}});
    for (const char* expected : {
             "\x1b[0;92mPASSED VIRUS TEST - C:\\UP\\QMR.$$$\\N.ZIP\r\n",
             "\x1b[0;92mPASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\A.ZIP\r\n",
             "\x1b[0;95mDeleting temp C:\\UP\\QMR.$$$ directory/files...\r\n",
             "\x1b[0;91mERROR UnZipping File - C:\\UP\\B.ZIP\r\nERROR UnZipping File - C:\\UP\\B.ZIP\r\n",
             "\x1b[0;93mUnZipping - C:\\UP\\B.ZIP",
             // the colour stays light red after an unpacking failure
             "\x1b[0;91mERROR UnZipping File - C:\\UP\\B.ZIP\r\nERROR UnZipping File - C:\\UP\\B.ZIP\r\n"
             "Abnormal Results,  1 file(s) not tested!\r\n",
         })
        EXPECT_NE(res.out.find(expected), std::string::npos) << expected << "\n" << res.out;

    // Nested findings, the main report of a virus and the blinking box.
    fs::remove_all(up);
    fixtures::write_zip(up / "M.ZIP", {{"A.ZIP", fixtures::zip_bytes({{"ABNORMAL", "x"}})},
                                       {"L2.ZIP", fixtures::zip_bytes({{"L3.ZIP", fixtures::zip_bytes({{"F", "f"}})}})},
                                       {"V.ZIP", fixtures::zip_bytes({{"VIRUS", "x"}})}});
    res = check({}, {{"DOS_COLOR", "always"}}, "k");
    for (const char* expected : {
             "\x1b[0;91mINCOMPLETE VIRUS TEST - C:\\UP\\QMR.$$$\\A.ZIP\r\n",
             "\x1b[0;92mPASSED INITIAL VIRUS TEST - C:\\UP\\QMR.$$$\\L2.ZIP\r\n\x1b[0;93m",
             "\x1b[0;91mFAILED VIRUS TEST - C:\\UP\\QMR.$$$\\V.ZIP\r\n",
             "\x1b[0;91mFAILED VIRUS TEST, Main File - C:\\UP\\M.ZIP\r\n",
             "\x1b[0;91;5m\xE2\x95\x92",
         })
        EXPECT_NE(res.out.find(expected), std::string::npos) << expected << "\n" << res.out;
    EXPECT_EQ(res.exit_code, 1);
}

TEST_F(Dravnik, ChimesAndTheSiren) {
    auto speaker = root / "speaker.log";
    struct row {
        const char* what;
        std::vector<member> members;
        std::string keys;
        std::vector<tone_line> starts;
    };
    std::vector<tone_line> seven;
    for (int hz = 300; hz <= 750; hz += 50) seven.push_back(tone(hz, 1));
    for (const row& r : std::vector<row>{
             {"verified: chime 5", {{"F", "f"}}, "", {tone(1600, 5)}},
             {"not unpacked: chime 1, then chime 1 and 2", {}, "", {tone(100, 5), tone(100, 5), tone(200, 5)}},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove_all(up);
        fs::remove(speaker);
        if (r.members.empty()) support::write_file(up / "X.ZIP", "no archive");
        else fixtures::write_zip(up / "X.ZIP", r.members);
        check({}, {{"DOS_SPEAKER", "log:" + speaker.string()}}, r.keys);
        expect_tones(support::read_file(speaker), r.starts);
    }

    // A virus: chime 7 after the scan and again for the main report, then the
    // siren sweeps up from 400 Hz; a waiting key ends it at once and is taken.
    fs::remove_all(up);
    fs::remove(speaker);
    fixtures::write_zip(up / "X.ZIP", {{"VIRUS", "x"}});
    auto res = check({}, {{"DOS_SPEAKER", "log:" + speaker.string()}}, "k");
    std::vector<tone_line> both = seven;
    both.insert(both.end(), seven.begin(), seven.end());
    expect_tones(support::read_file(speaker), both);
    EXPECT_EQ(res.exit_code, 1);

    // Without a key, on an input that stays open, the sweep runs for 30
    // seconds of the (fast) clock.
    fs::remove(speaker);
    held_stdin = true;
    res = check({}, {{"DOS_SPEAKER", "log:" + speaker.string()}});
    held_stdin = false;
    auto tones = split_lines(support::read_file(speaker));
    ASSERT_GT(tones.size(), 20u + 220u);
    for (size_t i = 0; i < 220; ++i) {
        int hz = 400 + int(i % 201);
        long divisor = 1190000 / hz;
        EXPECT_EQ(tones[20 + i].substr(0, tones[20 + i].find(' ')),
                  std::to_string(std::lround(1193182.0 / double(divisor))))
            << i;
    }
    EXPECT_EQ(res.exit_code, 1);
}

// Started a minute before midnight, the siren crosses it and still ends a
// minute after it began, with no key to end it.
TEST_F(Dravnik, SirenPastMidnightEndsAfterAMinute) {
    fixtures::write_zip(up / "X.ZIP", {{"VIRUS", "x"}});
    // A zone in which the local time is now 23:59:00.
    long utc = long(std::time(nullptr) % 86400);
    long east = ((86340 - utc) % 86400 + 86400) % 86400;
    char zone[32];
    std::snprintf(zone, sizeof zone, "ZZZ-%02ld:%02ld:%02ld", east / 3600, east / 60 % 60, east % 60);
    support::run_request request;
    request.program = "dravnik";
    request.args = {"/TEST:C:\\UP", "/SCAN:C:\\TOOLS"};
    request.env = {{"DOS_DRIVE_C", root.string()}, {"DOS_TICK_HZ", "500"}, {"TZ", zone}};
    request.held_stdin = true;  // no key, but one could still come
    request.cwd = bbs;
    request.timeout_seconds = 20;
    auto res = support::run(request);
    EXPECT_EQ(res.exit_code, 1) << res.out;
    auto logged = log_entries(log());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "  VIRUS DETECTED IN Main Zip: C:\\UP\\X.ZIP");
    // The last line comes just before the siren, which therefore began
    // before midnight.
    std::string text = log();
    size_t last = text.rfind("\r\n", text.size() - 3);
    last = last == std::string::npos ? 0 : last + 2;
    EXPECT_EQ(text.substr(last + 11, 5), "23:59") << text;
}

// ---------------------------------------------------------------------------
// Ctrl-C between archives

TEST_F(Dravnik, CtrlCWaitingAtTheFirstArchiveStopsTheRun) {
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"}});
    auto res = check({}, {}, "\x03");
    EXPECT_EQ(res.out, banner + lines({count_line(1), "Program Terminated By User!"}));
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_FALSE(fs::exists(calls));
    EXPECT_FALSE(work_left());
}

// A typed Ctrl-C counts only as the next key waiting: behind another key it
// is not seen, and the run goes on to its end.
TEST_F(Dravnik, CtrlCBehindAnotherKeyIsNotSeen) {
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"}});
    fixtures::write_zip(up / "B.ZIP", {{"G", "g"}});
    auto res = check({}, {}, "k\x03");
    EXPECT_EQ(res.out.find("Program Terminated By User!"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("\r\n 2 Zip files verified!\r\n"), std::string::npos) << res.out;
    EXPECT_EQ(res.exit_code, 0);
}

// The stand-in scanner of the first archive presses Ctrl-C (into the fifo
// that is dravnik's input) or sends a signal from outside; the second
// archive is never started, at the main or at a nested level.
TEST_F(Dravnik, CtrlCOrSignalBetweenArchivesStopsTheRunAtTheNextArchive) {
    fs::path fifo = root / "keys.fifo";
    ASSERT_EQ(support::shell("mkfifo " + q(fifo)), 0);
    // The scanner's parent is dravnik.
    struct row {
        const char* what;
        std::string press;
        bool nested;
    };
    for (const row& r : std::vector<row>{
             {"Ctrl-C key", "printf '\\003' >" + q(fifo), false},
             {"SIGINT", "kill -INT $DRAVNIK_PID", false},
             {"SIGTERM", "kill -TERM $DRAVNIK_PID", false},
             {"Ctrl-C key at a nested level", "printf '\\003' >" + q(fifo), true},
             // A signal is never hidden behind a key already waiting.
             {"SIGTERM behind a waiting key", "printf k >" + q(fifo) + "; kill -TERM $DRAVNIK_PID", false},
             {"SIGINT behind a waiting key at a nested level",
              "printf k >" + q(fifo) + "; kill -INT $DRAVNIK_PID", true},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove_all(up);
        fs::remove(calls);
        std::vector<member> first = {{"F", "f"}, {"SCANPOST.SH", r.press}};
        if (r.nested)
            fixtures::write_zip(up / "A.ZIP", {{"N1.ZIP", fixtures::zip_bytes(first)},
                                               {"N2.ZIP", fixtures::zip_bytes({{"G", "g"}})}});
        else
            fixtures::write_zip(up / "A.ZIP", first);
        fixtures::write_zip(up / "B.ZIP", {{"G", "g"}});
        // The fifo is held open for writing by the shell, so dravnik's input
        // never ends while it runs.
        auto io = support::temp_dir("fifo");
        std::string cmd = "cd " + q(bbs) + " && exec 3<>" + q(fifo) + " && DOS_DRIVE_C=" + q(root) +
                          " DOS_TICK_HZ=2000 DOS_COLOR=never DOS_SPEAKER=off timeout -s KILL 60 " +
                          q(support::bin("dravnik")) + " /TEST:C:\\\\UP /SCAN:C:\\\\TOOLS <" + q(fifo) + " >" +
                          q(io / "out") + " 2>&1";
        int code = support::shell(cmd);
        std::string out = support::read_file(io / "out");
        fs::remove_all(io);
        EXPECT_EQ(code, 2) << out;
        EXPECT_NE(out.find("\r\nProgram Terminated By User!\r\n"), std::string::npos) << out;
        auto c = call_log();
        for (const auto& l : c) {
            EXPECT_EQ(l.find("B.ZIP"), std::string::npos) << l;
            EXPECT_EQ(l.find("N2.ZIP"), std::string::npos) << l;
        }
        EXPECT_FALSE(work_left());
    }
}

// A Ctrl-C typed during an archive is found by DOS's break check at the
// next line written, and is a break like a signal: no further child runs.
TEST_F(Dravnik, CtrlCTypedDuringAnArchiveIsABreakBeforeTheNextChild) {
    fs::path fifo = root / "keys.fifo";
    ASSERT_EQ(support::shell("mkfifo " + q(fifo)), 0);
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"}, {"SCANPOST.SH", "printf '\\003' >" + q(fifo)}, {"SUB/G", "g"}});
    fixtures::write_zip(up / "B.ZIP", {{"G", "g"}});
    std::string cmd = "cd " + q(bbs) + " && exec 3<>" + q(fifo) + " && DOS_DRIVE_C=" + q(root) +
                      " DOS_TICK_HZ=2000 DOS_COLOR=never DOS_SPEAKER=off timeout -s KILL 60 " +
                      q(support::bin("dravnik")) + " /TEST:C:\\\\UP /SCAN:C:\\\\TOOLS <" + q(fifo) + " >" +
                      q(root / "out") + " 2>&1";
    EXPECT_EQ(support::shell(cmd), 2);
    std::string out = support::read_file(root / "out");
    EXPECT_NE(out.find("\r\nProgram Terminated By User!\r\n"), std::string::npos) << out;
    EXPECT_EQ(call_log(), (std::vector<std::string>{
                              "PKUNZIP -d C:\\UP\\A.ZIP C:\\UP\\QMR.$$$",
                              "SCAN C:\\UP\\QMR.$$$ /a /NOMEM",
                          }));
    EXPECT_FALSE(work_left());
}

// A signal is acted on before the next child run, also during the last
// archive: the run ends with "Program Terminated By User!" and exit code 2,
// its work directory gone, and no child runs after the signal.
TEST_F(Dravnik, SignalStopsTheRunBeforeTheNextChild) {
    struct row {
        const char* what;
        std::vector<member> members;  // of the only archive
        size_t children;              // run before the run stopped
        bool complete;                // every child ran: the archive passed, then the run stopped
    };
    for (const char* signal : {"INT", "TERM", "HUP", "QUIT"}) {
        const std::string kill = std::string("kill -") + signal + " $DRAVNIK_PID";
        for (const row& r : std::vector<row>{
                 {"during the only scan of the last archive", {{"F", "f"}, {"SCANPOST.SH", kill}}, 2, true},
                 {"during the first of three scans", {{"SCANPOST.SH", kill}, {"S1/F", "f"}, {"S2/F", "f"}}, 2, false},
                 {"during the unpacking", {{"F", "f"}, {"POST.SH", kill}}, 1, false},
                 {"during a nested archive's scan",
                  {{"N.ZIP", fixtures::zip_bytes({{"SCANPOST.SH", kill}})}, {"S1/F", "f"}}, 4, false},
             }) {
            SCOPED_TRACE(std::string(signal) + " " + r.what);
            fs::remove_all(up);
            fs::remove(calls);
            fixtures::write_zip(up / "A.ZIP", r.members);
            auto res = check();
            EXPECT_EQ(res.exit_code, 2) << res.out;
            EXPECT_TRUE(res.out.size() > 29 &&
                        res.out.compare(res.out.size() - 29, 29, "Program Terminated By User!\r\n") == 0)
                << res.out;
            EXPECT_EQ(res.out.find("COMPLETE FILE") != std::string::npos, r.complete) << res.out;
            size_t children = 0;
            for (const auto& l : call_log()) children += l.rfind("SCAN", 0) == 0 || l.rfind("PKUNZIP", 0) == 0;
            EXPECT_EQ(children, r.children);
            EXPECT_FALSE(work_left());
            EXPECT_FALSE(fs::exists(up / "QMR.LCK"));
        }
    }
}

// A one-upload run with /FAIL: that is hung up on (or sent SIGQUIT or
// SIGTERM) while it unpacks, scans or scans a nested archive ends as
// stopped, its work directory gone, its upload moved whole into /FAIL:.
TEST_F(Dravnik, SignalDuringAnUploadRunCleansUpAndMovesTheUpload) {
    fs::create_directories(root / "FAILED");
    for (const char* signal : {"HUP", "QUIT", "TERM"}) {
        const std::string kill = std::string("kill -") + signal + " $DRAVNIK_PID";
        for (const auto& [what, members] : std::vector<std::pair<std::string, std::vector<member>>>{
                 {"during the unpacking", {{"F", "f"}, {"POST.SH", kill}}},
                 {"during the scan", {{"F", "f"}, {"SCANPOST.SH", kill}}},
                 {"during a nested archive's scan", {{"N.ZIP", fixtures::zip_bytes({{"SCANPOST.SH", kill}})}}},
             }) {
            SCOPED_TRACE(std::string(signal) + " " + what);
            fs::remove_all(up);
            fs::remove_all(root / "FAILED");
            fs::create_directories(root / "FAILED");
            fixtures::write_zip(up / "A.ZIP", members);
            const std::string before = support::read_file(up / "A.ZIP");
            auto res = dravnik({"/FILE:C:\\UP\\A.ZIP", "/SCAN:C:\\TOOLS", "/FAIL:C:\\FAILED"});
            EXPECT_EQ(res.exit_code, 2) << res.out;
            EXPECT_NE(res.out.find("\r\nProgram Terminated By User!\r\nMoved to C:\\FAILED\\A.ZIP\r\n"),
                      std::string::npos)
                << res.out;
            EXPECT_EQ(support::read_file(root / "FAILED" / "A.ZIP"), before);
            EXPECT_FALSE(fs::exists(up / "A.ZIP"));
            EXPECT_FALSE(work_left());
        }
    }
}

// A signal during the siren or during the usage box's pause ends the run
// at once, with the exit code already set: 1 under the virus box, 2 for the
// usage box.  Slow clocks make both waits long.
TEST_F(Dravnik, SignalEndsTheSirenAndTheUsagePausePromptly) {
    fixtures::write_zip(up / "X.ZIP", {{"VIRUS", "x"}});
    const fs::path speaker = root / "speaker.log", out = root / "out", result = root / "result";
    struct row {
        const char* what;
        std::string args;
        std::string tick_hz;
        std::string ready;  // a shell test that is true once the wait has begun
        int exit_code;
    };
    for (const row& r : std::vector<row>{
             // The siren of 60 clock seconds lasts 11 real seconds at 100 Hz;
             // it has begun once more than the two chimes' 20 tones sounded.
             {"siren", "'/TEST:C:\\UP' '/SCAN:C:\\TOOLS'", "100",
              "[ \"$(wc -l <" + q(speaker) + " 2>/dev/null || echo 0)\" -gt 40 ]", 1},
             // 25 ticks at 2 Hz: 12.5 seconds.
             {"usage box", "", "2", "grep -q 'ALL - force' " + q(out), 2},
         }) {
        SCOPED_TRACE(r.what);
        for (const fs::path& p : {speaker, out, result}) fs::remove(p);
        // Input on a pipe whose writer (the shell, on descriptor 3) stays:
        // the waits run their course until the signal.
        fs::remove(root / "fifo");
        const std::string script =
            "mkfifo " + q(root / "fifo") + " || exit 1; exec 3<>" + q(root / "fifo") + "; cd " + q(bbs) + " && DOS_DRIVE_C=" + q(root) + " DOS_TICK_HZ=" + r.tick_hz + " DOS_SPEAKER=log:" +
            q(speaker) + " " + q(support::bin("dravnik")) + " " + r.args + " <" + q(root / "fifo") + " 3>&- >" +
            q(out) + " 2>&1 & pid=$!; n=0; until " + r.ready + " || [ $n -ge 600 ]; do sleep 0.05; n=$((n+1)); done; "
            "sleep 0.2; t0=$(date +%s%N); kill -TERM $pid; wait $pid; rc=$?; t1=$(date +%s%N); "
            "echo \"$rc $(( (t1 - t0) / 1000000 ))\" >" + q(result);
        ASSERT_EQ(support::shell(script), 0);
        std::istringstream got(support::read_file(result));
        int code = -1;
        long ms = -1;
        got >> code >> ms;
        EXPECT_EQ(code, r.exit_code) << support::read_file(out);
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 1500);
    }
}

// ---------------------------------------------------------------------------
// One upload at a time: /FILE:

// /FILE: tests one upload, named by a DOS path or by the host path a BBS
// hands over, as a test directory holding it alone; its name need not be
// 8.3, and what its value spells is no other option.
TEST_F(Dravnik, FileTestsOneUploadNamedAnyWay) {
    const std::string clean = fixtures::zip_bytes({{"README.TXT", "r"}});
    struct row {
        const char* what;
        std::string host;  // relative to the drive's root
        std::string content;
        std::string given;  // the /FILE: value; empty: the host path
        std::string shown;  // the upload as the messages name it
        std::string first_call;
    };
    const std::string host_root = root.string();
    for (const row& r : std::vector<row>{
             {"a DOS path", "UP/GAME.ZIP", clean, "C:\\UP\\GAME.ZIP", "C:\\UP\\GAME.ZIP",
              "PKUNZIP -d C:\\UP\\GAME.ZIP Z:\\QMR1.$$$\\QMR.$$$"},
             {"a host path in lower case", "UP/game-v2.zip", clean, "", "C:\\UP\\GAME-V2.ZIP",
              "PKUNZIP -d C:\\UP\\GAME-V2.ZIP Z:\\QMR1.$$$\\QMR.$$$"},
             {"a host path whose directories spell /ALL and /UTIL", "srv/allfiles/utils/x.zip", clean, "",
              "C:\\SRV\\ALLFILES\\UTILS\\X.ZIP", "PKUNZIP -d C:\\SRV\\ALLFILES\\UTILS\\X.ZIP Z:\\QMR1.$$$\\QMR.$$$"},
             {"a name that is no 8.3 name", "UP/my_long_upload_name.zip", clean, "", "", ""},
             {"a ZIP under another name", "UP/upload.bin", clean, "", "C:\\UP\\UPLOAD.BIN",
              "PKUNZIP -d C:\\UP\\UPLOAD.BIN Z:\\QMR1.$$$\\QMR.$$$"},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove(calls);
        fs::remove(bbs / "Dravnik.LOG");
        support::write_file(root / r.host, r.content);
        std::string given = r.given.empty() ? host_root + "/" + r.host : r.given;
        auto res = dravnik({"/FILE:" + given, "/SCAN:C:\\TOOLS"});
        EXPECT_EQ(res.exit_code, 0) << res.out;
        EXPECT_NE(res.out.find("\r\n" + count_line(1) + "\r\n"), std::string::npos) << res.out;
        EXPECT_NE(res.out.find("\r\n 1 Zip files verified!\r\n"), std::string::npos) << res.out;
        auto c = call_log();
        ASSERT_GE(c.size(), 2u);
        if (!r.first_call.empty()) {
            EXPECT_EQ(c[0], r.first_call);
            EXPECT_NE(res.out.find("PASSED VIRUS TEST, COMPLETE FILE - " + r.shown + "\r\n"), std::string::npos);
        }
        EXPECT_EQ(support::read_file(root / r.host), r.content);  // never touched
        EXPECT_FALSE(fs::exists(bbs / "Dravnik.ALL"));
        EXPECT_FALSE(work_left());
        fs::remove(root / r.host);
    }
}

// A host path names exactly the file it names: an uploader's name that DOS
// would read as another file's ("ok.zip." without its dot, ".\ok.zip" as a
// directory and a name) is tested itself, under its alias, never the clean
// file whose name it imitates.
TEST_F(Dravnik, FileHostPathNeverStandsForAnotherFile) {
    support::write_file(root / "UP" / "OK.ZIP", fixtures::zip_bytes({{"README.TXT", "r"}}));
    for (const std::string name : {"ok.zip.", ".\\ok.zip"}) {
        SCOPED_TRACE(name);
        fs::remove(calls);
        support::write_file(root / "UP" / name, fixtures::zip_bytes({{"VIRUS", "x"}}));
        auto res = dravnik({"/FILE:" + root.string() + "/UP/" + name, "/SCAN:C:\\TOOLS"});
        EXPECT_EQ(res.exit_code, 1) << res.out;
        EXPECT_EQ(res.out.find("verified"), std::string::npos) << res.out;
        EXPECT_NE(res.out.find("FAILED VIRUS TEST, Main File - "), std::string::npos) << res.out;
        auto c = call_log();
        ASSERT_GE(c.size(), 1u);
        EXPECT_EQ(c[0].find("C:\\UP\\OK.ZIP "), std::string::npos) << c[0];
        fs::remove(root / "UP" / name);
    }
}

// Names as BBSes hand them over, called as a BBS calls dravnik (the real
// clock, no input): the whole host argument is the upload, whatever it
// holds, beside a neighbour whose name it would match if it were cut at a
// blank or read as a pattern.  Each row runs twice: the upload infected and
// its neighbour clean fails; the upload clean and its neighbour infected
// passes, so the neighbour was never what was tested.  The log names the
// upload by its host path; nothing waits, so each run is quick.
TEST_F(Dravnik, FileTakesAnyNameTheHostAllows) {
    as_a_bbs = true;
    write_name_safe_unpacker();
    const fs::path elsewhere = support::temp_dir("nodrive");  // on no drive
    std::string deep = (root / "UP").string();
    for (int i = 0; i < 6; ++i) deep += "/level number " + std::to_string(i) + " of the uploads";
    fs::create_directories(root / "REAL");
    fs::create_symlink(root / "REAL", root / "LINKED");
    struct row {
        const char* what;
        fs::path dir;          // where both lie
        fs::path given_dir;    // the directory as the BBS names it (empty: dir)
        std::string upload, neighbour;
    };
    const std::string long_name = std::string(180, 'n') + ".zip";
    for (const row& r : std::vector<row>{
             {"a blank, the neighbour the part before it", up, "", "evil.zip x", "evil.zip"},
             {"blanks inside", up, "", "My Game.zip", "MYGAME.ZIP"},
             {"brackets", up, "", "game[1].zip", "game1.zip"},
             {"a bracket range", up, "", "v[a-z].zip", "vb.zip"},
             {"a star", up, "", "a*.zip", "ab.zip"},
             {"a question mark", up, "", "a?.zip", "ab.zip"},
             {"quotes and separators", up, "", "it's \"q\";a,b+c=d.zip", "q.zip"},
             {"not ASCII", up, "", "\xC3\x9C" "ber \xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0.zip", "uber.zip"},
             {"a long name", up, "", long_name, "nnnnnnnn.zip"},
             {"a leading dash", up, "", "-d x.zip", "x.zip"},
             {"a symbolic link to a directory on the way", root / "REAL", root / "LINKED", "up load.zip", "up.zip"},
             {"a deep directory", deep, "", "deep one.zip", "deep.zip"},
             {"a directory on no drive", elsewhere, "", "far away.zip", "far.zip"},
         }) {
        SCOPED_TRACE(r.what);
        const fs::path given_dir = r.given_dir.empty() ? r.dir : r.given_dir;
        const std::string host = (given_dir / r.upload).string();
        for (bool infected : {true, false}) {
            SCOPED_TRACE(infected ? "upload infected" : "neighbour infected");
            fs::remove(bbs / "Dravnik.LOG");
            fixtures::write_zip(r.dir / "MADE.ZIP", {{infected ? "VIRUS" : "CLEAN", "u"}});
            fs::rename(r.dir / "MADE.ZIP", r.dir / r.upload);
            fixtures::write_zip(r.dir / r.neighbour, {{infected ? "CLEAN" : "VIRUS", "n"}});
            const std::string neighbour = support::read_file(r.dir / r.neighbour);
            const auto started = std::chrono::steady_clock::now();
            auto res = dravnik({"/FILE:" + host, "/SCAN:C:\\TOOLS"});
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            EXPECT_LT(seconds, 3.0) << "a pause was waited out";
            EXPECT_EQ(res.exit_code, infected ? 1 : 0) << res.out;
            auto logged = log_entries(log());
            if (infected) {
                EXPECT_EQ(logged, (std::vector<std::string>{"  VIRUS DETECTED IN: " + host,
                                                            "  VIRUS DETECTED IN Main Zip: " + host}));
                EXPECT_NE(res.out.find("FILE(S) ARE SUSPECTED TO BE VIRUS INFECTED!!"), std::string::npos);
            } else {
                EXPECT_EQ(logged, (std::vector<std::string>{"  Dravnik Successfully Processed  1 Zips Found!"}));
            }
            EXPECT_TRUE(fs::exists(r.dir / r.upload));
            EXPECT_EQ(support::read_file(r.dir / r.neighbour), neighbour);
        }
        fs::remove(r.dir / r.upload);
        fs::remove(r.dir / r.neighbour);
    }
    EXPECT_FALSE(work_left());
    fs::remove_all(elsewhere);
}

// /FAIL: takes the whole host argument too, and moves the upload whose name
// holds a blank, never its neighbour; a deep upload directory holding a ZIP
// in a ZIP is tested whole, the children's command tails short, with no
// pause at the real clock.
TEST_F(Dravnik, FileFailAndDeepUploadsAsABbsCallsThem) {
    as_a_bbs = true;
    write_name_safe_unpacker();
    fs::create_directories(root / "FAILED UPLOADS");
    fixtures::write_zip(up / "evil.zip x", {{"VIRUS", "x"}});
    fixtures::write_zip(up / "evil.zip", {{"CLEAN", "c"}});
    const std::string upload = support::read_file(up / "evil.zip x");
    const fs::path speaker = root / "speaker.log";
    auto res = dravnik({"/FILE:" + (up / "evil.zip x").string(), "/SCAN:C:\\TOOLS",
                        "/FAIL:" + (root / "FAILED UPLOADS").string()},
                       {{"DOS_SPEAKER", "log:" + speaker.string()}});
    EXPECT_EQ(res.exit_code, 1) << res.out;
    // Chime 7 after the scan and again for the main report: struck, not
    // waited out; no siren.
    std::vector<tone_line> struck;
    for (int round = 0; round < 2; ++round)
        for (int hz = 300; hz <= 750; hz += 50) struck.push_back(tone(hz, 0));
    expect_tones(support::read_file(speaker), struck);
    for (const auto& line : split_lines(support::read_file(speaker)))
        EXPECT_LE(std::stoi(line.substr(line.find(' ') + 1)), 1) << line;
    EXPECT_FALSE(fs::exists(up / "evil.zip x"));
    EXPECT_EQ(support::read_file(root / "FAILED UPLOADS" / "evil.zip x"), upload);
    EXPECT_TRUE(fs::exists(up / "evil.zip"));
    EXPECT_EQ(log_entries(log()), (std::vector<std::string>{
                                      "  VIRUS DETECTED IN: " + (up / "evil.zip x").string(),
                                      "  VIRUS DETECTED IN Main Zip: " + (up / "evil.zip x").string(),
                                      "  Moved failed upload to: " + (root / "FAILED UPLOADS" / "evil.zip x").string(),
                                  }));

    // /WORK: and /FAIL: as host paths with blanks, /FAIL: through a link to a
    // directory: the work directory goes there and is gone afterwards, the
    // upload is moved through the link.
    fs::create_directories(root / "my work");
    fs::create_directories(root / "REAL FAILED");
    fs::create_symlink(root / "REAL FAILED", root / "failed link");
    fixtures::write_zip(up / "MADE.ZIP", {{"VIRUS", "x"}});
    fs::rename(up / "MADE.ZIP", up / "second one.zip");
    fs::remove(calls);
    res = dravnik({"/FILE:" + (up / "second one.zip").string(), "/SCAN:C:\\TOOLS",
                   "/WORK:" + (root / "my work").string(), "/FAIL:" + (root / "failed link").string()});
    EXPECT_EQ(res.exit_code, 1) << res.out;
    EXPECT_TRUE(fs::exists(root / "REAL FAILED" / "second one.zip"));
    EXPECT_FALSE(fs::exists(up / "second one.zip"));
    ASSERT_FALSE(call_log().empty());
    const std::string work_dir = call_log()[0].substr(call_log()[0].rfind(' ') + 1);
    EXPECT_EQ(work_dir.rfind("C:\\MY", 0), 0u) << work_dir;  // under "my work"
    EXPECT_TRUE(fs::is_empty(root / "my work"));

    // The same path cut at its blank by a caller that did not quote it: the
    // part before the blank names the clean neighbour, which is not tested
    // in its place.
    fs::remove(calls);
    fs::remove(bbs / "Dravnik.LOG");
    res = dravnik({"/FILE:" + (up / "evil.zip").string(), "x", "/SCAN:C:\\TOOLS"});
    EXPECT_EQ(res.exit_code, 2) << res.out;
    EXPECT_NE(res.out.find("\r\nINVALID FILE PATH\r\n"), std::string::npos) << res.out;
    EXPECT_FALSE(fs::exists(calls));
    EXPECT_EQ(log_entries(log()), std::vector<std::string>{"  Unable to test: " + (up / "evil.zip").string() +
                                                           " (the path came in pieces: give it as one argument)"});

    std::string deep = up.string();
    for (int i = 0; i < 5; ++i) deep += "/ABCDEFGHIJKLMNOP" + std::to_string(i);
    fixtures::write_zip(fs::path(deep) / "GAME.ZIP",
                        {{"README.TXT", "r"}, {"INNER.ZIP", fixtures::zip_bytes({{"F", "f"}})}});
    fs::remove(calls);
    const auto started = std::chrono::steady_clock::now();
    res = dravnik({"/FILE:" + deep + "/GAME.ZIP", "/SCAN:C:\\TOOLS"});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0);
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_NE(res.out.find("\r\n 2 Zip files verified!\r\n"), std::string::npos) << res.out;
    for (const auto& call : call_log()) EXPECT_LE(call.size() - call.find(' '), 126u) << call;
    EXPECT_FALSE(work_left());
}

// An upload directory that is a mount point (another file system, which a
// drive's walk never enters): its upload is tested through a drive of its
// own, as a BBS names it, and a failed one is moved out by /FAIL:.
TEST_F(Dravnik, FileUploadOnAMountPoint) {
    as_a_bbs = true;
    const fs::path mounted = root / "MOUNTED";
    fs::create_directories(mounted);
    if (support::shell("mount -t tmpfs -o size=4m tmpfs " + q(mounted) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    fs::create_directories(root / "FAILED");
    fixtures::write_zip(mounted / "MADE.ZIP", {{"VIRUS", "x"}});
    fs::rename(mounted / "MADE.ZIP", mounted / "up load.zip");
    auto res = dravnik({"/FILE:" + (mounted / "up load.zip").string(), "/SCAN:C:\\TOOLS", "/FAIL:C:\\FAILED"});
    EXPECT_EQ(res.exit_code, 1) << res.out;
    EXPECT_TRUE(fs::exists(root / "FAILED" / "up load.zip"));
    EXPECT_FALSE(fs::exists(mounted / "up load.zip"));
    fixtures::write_zip(mounted / "clean.zip", {{"F", "f"}});
    res = dravnik({"/FILE:" + (mounted / "clean.zip").string(), "/SCAN:C:\\TOOLS"});
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_TRUE(fs::exists(mounted / "clean.zip"));
    EXPECT_EQ(support::shell("umount " + q(mounted)), 0);
    EXPECT_FALSE(work_left());
}

// In any run, a key wait whose input has ended ends at once, as its minute
// running out would: the virus box of a /TEST: run at the real clock with
// input closed, on the null device, or on a pipe whose writer is gone.
TEST_F(Dravnik, VirusBoxDoesNotWaitOnAnInputThatHasEnded) {
    fixtures::write_zip(up / "X.ZIP", {{"VIRUS", "x"}});
    for (const std::string input : {"<&-", "</dev/null", "true |"}) {
        SCOPED_TRACE(input);
        const std::string before = input == "true |" ? input : "";
        const std::string after = input == "true |" ? "" : input;
        const auto started = std::chrono::steady_clock::now();
        int code = support::shell("cd " + q(bbs) + " && " + before + " env DOS_DRIVE_C=" + q(root) +
                                  " TMPDIR=" + q(root / "TMP") + " timeout -s KILL 50 " + q(support::bin("dravnik")) +
                                  " '/TEST:C:\\UP' '/SCAN:C:\\TOOLS' " + after + " >/dev/null 2>&1");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(code, 1);
        EXPECT_LT(seconds, 30.0);  // the count line's pause and the chimes, not the minute
    }
    EXPECT_FALSE(work_left());
}

// The reason channel: a child that fails writes why into the file that
// DRAVNIK_REASON names, and a one-upload run's log lines carry it in
// brackets behind the host path; where a child wrote nothing, the checker's
// own knowledge stands (an exit code, a command tail too long).  A /TEST:
// run's log lines stay as they were.
TEST_F(Dravnik, FileLogLinesSayWhyAndNameTheSignature) {
    as_a_bbs = true;
    write_name_safe_unpacker("[ -n \"$DRAVNIK_REASON\" ] && grep -q ENC \"$2\" && echo 'encrypted' >\"$DRAVNIK_REASON\"\n"
                             "exit 9\n");
    write_tool(tools / "SCAN.EXE",
               logged_call("SCAN") +
                   "[ -e \"$1/VIRUS\" ] && {\n"
                   "  echo 'virus: Eicar-Test-Signature, Other.Sig' >\"$DRAVNIK_REASON\"; exit 1; }\n"
                   "[ -e \"$1/ABNORMAL\" ] && { printf 'timeout\\r\\nmore\\n' >\"$DRAVNIK_REASON\"; exit 2; }\n"
                   "exit 0\n");
    const std::string host = (up / "my upload.zip").string();
    struct row {
        const char* what;
        std::string content;  // "zip:" + member name, else the bytes
        std::vector<std::string> extra;
        std::vector<std::string> logged;
        int exit_code;
    };
    // The main archive's tails fit in 126 characters, the nested one's not.
    std::string long_work = "C:";
    while (long_work.size() < 56) long_work += "\\ABCDEFGH";
    fs::path long_host = root;
    for (size_t i = 3; i < long_work.size(); i += 9) long_host /= "ABCDEFGH";
    fs::create_directories(long_host);
    for (const row& r : std::vector<row>{
             {"a virus", "zip:VIRUS", {},
              {"  VIRUS DETECTED IN: " + host + " (virus: Eicar-Test-Signature, Other.Sig)",
               "  VIRUS DETECTED IN Main Zip: " + host + " (virus: Eicar-Test-Signature, Other.Sig)"}, 1},
             {"encrypted", "ENC no archive", {},
              {"  Unable to test: " + host + " (encrypted)", "  Unable to test Main Zip: " + host + " (encrypted)"}, 2},
             {"an unpacker that says nothing", "no archive", {},
              {"  Unable to test: " + host + " (not unpacked, exit code 9)",
               "  Unable to test Main Zip: " + host + " (not unpacked, exit code 9)"}, 2},
             {"a scan that timed out, its first line only", "zip:ABNORMAL", {},
              {"  ABNORMAL SCAN: " + host + " (timeout)", "  ABNORMAL SCAN Main Zip: " + host + " (timeout)"}, 2},
             {"a nested archive's tail too long", "zip:SUB/INNER.ZIP", {"/WORK:" + long_work},
              {"  Unable to test: " + host + " > SUB\\INNER.ZIP (command tail too long)",
               "  Unable to test Main Zip: " + host + " (command tail too long)"}, 2},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove(bbs / "Dravnik.LOG");
        if (r.content.rfind("zip:", 0) == 0) {
            std::string member_content = r.content == "zip:SUB/INNER.ZIP" ? fixtures::zip_bytes({{"F", "f"}}) : "x";
            fixtures::write_zip(host, {{r.content.substr(4), member_content}});
        } else {
            support::write_file(host, r.content);
        }
        std::vector<std::string> args = {"/FILE:" + host, "/SCAN:C:\\TOOLS"};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        auto res = dravnik(args);
        EXPECT_EQ(res.exit_code, r.exit_code) << res.out;
        EXPECT_EQ(log_entries(log()), r.logged);
        if (r.what == std::string("a nested archive's tail too long")) {
            EXPECT_NE(res.out.find("\r\nCommand tail too long ("), std::string::npos) << res.out;
        }
        EXPECT_FALSE(work_left());
    }
    // A /TEST: run over the same upload: the lines as they always were.
    fs::remove(bbs / "Dravnik.LOG");
    fs::remove(host);
    fixtures::write_zip(up / "A.ZIP", {{"VIRUS", "x"}});
    auto res = check();
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(log_entries(log()), (std::vector<std::string>{"  VIRUS DETECTED IN: C:\\UP\\A.ZIP",
                                                            "  VIRUS DETECTED IN Main Zip: C:\\UP\\A.ZIP"}));
    EXPECT_FALSE(work_left());
}

// An upload that is no ZIP archive is scanned as it is, alone in the work
// directory; one named *.ZIP that cannot be unpacked stays untested; the
// tools come from C:\USR\LIBEXEC\DRAVNIK without /SCAN:; whatever ends a
// one-upload run before it tested the upload ends it with exit code 2.
TEST_F(Dravnik, FileOutcomesAndEndings) {
    fs::create_directories(root / "USR/LIBEXEC/DRAVNIK");
    for (const char* tool : {"PKUNZIP.EXE", "SCAN.EXE"}) fs::copy(tools / tool, root / "USR/LIBEXEC/DRAVNIK" / tool);
    struct row {
        const char* what;
        std::string name;     // in C:\UP
        std::string content;  // "zip:" + members' marker name, else plain content
        std::vector<std::string> args;
        std::vector<std::string> shown;
        int exit_code;
    };
    for (const row& r : std::vector<row>{
             {"a plain file, clean", "README.TXT", "read me", {"/SCAN:C:\\TOOLS"},
              {"No ZIP archive, tested as it is - C:\\UP\\README.TXT", "PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\README.TXT",
               " 1 Zip files verified!"}, 0},
             {"a plain file with a virus", "VIRUS", "x", {"/SCAN:C:\\TOOLS"},
              {"FAILED VIRUS TEST, Main File - C:\\UP\\VIRUS"}, 1},
             {"a plain file the scanner cannot finish", "ABNORMAL", "x", {"/SCAN:C:\\TOOLS"},
              {"INCOMPLETE VIRUS TEST - C:\\UP\\ABNORMAL", "Abnormal Results,  1 file(s) not tested!"}, 2},
             {"*.ZIP that is no archive", "BAD.ZIP", "no archive", {"/SCAN:C:\\TOOLS"},
              {"ERROR UnZipping File - C:\\UP\\BAD.ZIP", "Abnormal Results,  1 file(s) not tested!"}, 2},
             {"the tools where the package puts them", "A.ZIP", "zip:F", {},
              {"PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\A.ZIP"}, 0},
             {"no such upload", "", "", {"/FILE:C:\\UP\\NONE.ZIP", "/SCAN:C:\\TOOLS"}, {"INVALID FILE PATH"}, 2},
             {"a host path on no drive", "", "", {"/FILE:/nowhere-at-all/A.ZIP", "/SCAN:C:\\TOOLS"},
              {"INVALID FILE PATH"}, 2},
             {"tools missing", "A.ZIP", "zip:F", {"/SCAN:C:\\NOTOOLS"}, {"SCAN.EXE could not be found!"}, 2},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove_all(up);
        fs::create_directories(up);
        fs::remove(calls);
        std::vector<std::string> args = r.args;
        if (!r.name.empty()) {
            if (r.content.rfind("zip:", 0) == 0) fixtures::write_zip(up / r.name, {{r.content.substr(4), "m"}});
            else support::write_file(up / r.name, r.content);
            args.insert(args.begin(), "/FILE:C:\\UP\\" + r.name);
        }
        auto res = dravnik(args, {}, "k");
        EXPECT_EQ(res.exit_code, r.exit_code) << res.out;
        for (const auto& l : r.shown) EXPECT_NE(res.out.find("\r\n" + l + "\r\n"), std::string::npos) << l << res.out;
        if (r.exit_code != 0) {
            EXPECT_EQ(res.out.find("COMPLETE FILE"), std::string::npos) << res.out;
        }
        if (!r.name.empty()) {
            EXPECT_TRUE(fs::exists(up / r.name));
        }
        EXPECT_FALSE(work_left());
    }
    // The plain file was scanned as the only file of the work directory.
    fs::remove(calls);
    support::write_file(up / "NOTES.TXT", "n");
    write_tool(tools / "SCAN.EXE", "ls \"$1\" >>" + q(calls) + "\nexit 0\n");
    auto res = dravnik({"/FILE:C:\\UP\\NOTES.TXT", "/SCAN:C:\\TOOLS"});
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(call_log(), std::vector<std::string>{"NOTES.TXT"});
}

// /FAIL: (for BBS software that ignores the exit code): a one-upload run
// that did not end clean moves its upload there, under a free name, across
// drives too; a clean upload stays; nothing is ever deleted.
// An upload that cannot leave its place (read-only) stays whole where it
// was, also when its move to another drive had made a copy there first: no
// second copy stays in the /FAIL: directory.
TEST_F(Dravnik, FailLeavesNoCopyOfAnUploadThatStays) {
    const fs::path other = support::temp_dir("faildrive");  // drive D:
    fixtures::write_zip(up / "game.zip", {{"VIRUS", "x"}});
    fs::permissions(up / "game.zip", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto res = dravnik({"/FILE:" + (up / "game.zip").string(), "/SCAN:C:\\TOOLS", "/FAIL:" + other.string()},
                       {{"DOS_DRIVE_D", other.string()}}, "k");
    EXPECT_EQ(res.exit_code, 1) << res.out;
    EXPECT_NE(res.out.find("Unable to move "), std::string::npos) << res.out;
    EXPECT_TRUE(fs::exists(up / "game.zip"));
    EXPECT_FALSE(fs::exists(other / "game.zip"));
    fs::permissions(up / "game.zip", fs::perms::owner_all);
    fs::remove_all(other);
}

TEST_F(Dravnik, FailMovesAFailedUploadAside) {
    const fs::path other = support::temp_dir("faildrive");  // drive D:
    struct row {
        const char* what;
        std::string content;  // "virus", "clean", "junk"
        std::string fail;     // the /FAIL: value
        fs::path moved_to;    // host path, empty: it stays
        int exit_code;
    };
    fs::create_directories(root / "FAILED");
    for (const row& r : std::vector<row>{
             {"a virus", "virus", "C:\\FAILED", root / "FAILED" / "game.zip", 1},
             {"a second one of that name", "virus", "C:\\FAILED", root / "FAILED" / "game-1.zip", 1},
             {"not tested", "junk", "C:\\FAILED", root / "FAILED" / "game-2.zip", 2},
             {"clean", "clean", "C:\\FAILED", "", 0},
             {"to another drive, as a host path", "virus", other.string(), other / "game.zip", 1},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove_all(up);
        if (r.content == "virus") fixtures::write_zip(up / "game.zip", {{"VIRUS", "x"}});
        else if (r.content == "clean") fixtures::write_zip(up / "game.zip", {{"F", "f"}});
        else support::write_file(up / "game.zip", "no archive");
        const std::string before = support::read_file(up / "game.zip");
        auto res = dravnik({"/FILE:" + (up / "game.zip").string(), "/SCAN:C:\\TOOLS", "/FAIL:" + r.fail},
                           {{"DOS_DRIVE_D", other.string()}}, "k");
        EXPECT_EQ(res.exit_code, r.exit_code) << res.out;
        if (r.moved_to.empty()) {
            EXPECT_EQ(support::read_file(up / "game.zip"), before);
        } else {
            EXPECT_FALSE(fs::exists(up / "game.zip"));
            EXPECT_EQ(support::read_file(r.moved_to), before);
            EXPECT_NE(res.out.find("\r\nMoved to "), std::string::npos) << res.out;
            auto logged = log_entries(log());
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged.back().rfind("  Moved failed upload to: ", 0), 0u) << logged.back();
        }
        EXPECT_FALSE(work_left());
    }
    fs::remove_all(other);
    // A /FAIL: directory that is not there, or /FAIL: without /FILE:, ends the
    // run before anything is tested, and the upload stays.
    fixtures::write_zip(up / "game.zip", {{"VIRUS", "x"}});
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"/FILE:C:\\UP\\GAME.ZIP", "/SCAN:C:\\TOOLS", "/FAIL:C:\\NOWHERE"},
             {"/TEST:C:\\UP", "/SCAN:C:\\TOOLS", "/FAIL:C:\\FAILED"},
         }) {
        fs::remove(calls);
        auto res = dravnik(args);
        EXPECT_EQ(res.out, banner + lines({"INVALID FAIL PATH"}));
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_TRUE(fs::exists(up / "game.zip"));
        EXPECT_FALSE(fs::exists(calls));
    }
}

// An upload whose host name no DOS name in the /FAIL: directory can hold
// (wildcards, a control character, DOS's separators) is moved all the
// same, under its name with those characters spelled "_" (then -1, -2 as
// for any clash), said on the screen and in the log; at the real clock with
// input closed, as a BBS calls it, on the same drive and across drives.
TEST_F(Dravnik, FailMovesAnUploadWhoseNameNoDosNameCanHold) {
    as_a_bbs = true;
    write_name_safe_unpacker();
    const fs::path other = support::temp_dir("faildrive");  // drive D:
    fs::create_directories(root / "FAILED");
    struct row {
        std::string name;    // the upload's host name
        std::string fail;    // the /FAIL: value
        std::string target;  // its name there
        std::string shown;   // the screen's "Moved to" target
        std::string logged;  // the log's
    };
    const std::string d = other.string();
    for (const row& r : std::vector<row>{
             {"g*me?.zip", "C:\\FAILED", "g_me_.zip", "C:\\FAILED\\g_me_.zip", "C:\\FAILED\\g_me_.zip"},
             {"g?me*.zip", "C:\\FAILED", "g_me_-1.zip", "C:\\FAILED\\g_me_-1.zip", "C:\\FAILED\\g_me_-1.zip"},
             {"back\\slash:colon.zip", "C:\\FAILED", "back_slash_colon.zip", "C:\\FAILED\\back_slash_colon.zip",
              "C:\\FAILED\\back_slash_colon.zip"},
             {"tab\tand\x01.zip", "C:\\FAILED", "tab_and_.zip", "C:\\FAILED\\tab_and_.zip", "C:\\FAILED\\tab_and_.zip"},
             {"v[1]*.zip", d, "v[1]_.zip", "D:\\v[1]_.zip", d + "/v[1]_.zip"},
         }) {
        SCOPED_TRACE(r.name);
        fixtures::write_zip(up / r.name, {{"VIRUS", "x"}, {"F", r.name}});
        const std::string before = support::read_file(up / r.name);
        auto res = dravnik({"/FILE:" + (up / r.name).string(), "/SCAN:C:\\TOOLS", "/FAIL:" + r.fail},
                           {{"DOS_DRIVE_D", d}});
        EXPECT_EQ(res.exit_code, 1) << res.out;
        EXPECT_FALSE(fs::exists(up / r.name));
        const fs::path moved = (r.fail == d ? other : root / "FAILED") / r.target;
        EXPECT_EQ(support::read_file(moved), before);
        EXPECT_NE(res.out.find("\r\nMoved to " + r.shown + "\r\n"), std::string::npos) << res.out;
        auto logged = log_entries(log());
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), "  Moved failed upload to: " + r.logged);
        EXPECT_FALSE(work_left());
    }
    EXPECT_EQ(fixtures::tree(root / "FAILED"),
              (std::vector<std::string>{"back_slash_colon.zip", "g_me_-1.zip", "g_me_.zip", "tab_and_.zip"}));
    fs::remove_all(other);
}

// A file system of its own for a drive, where the host lets this test
// mount one (a tmpfs), else a plain directory: the layer takes two drives
// for two devices either way.
struct drive_dir {
    fs::path at;
    bool mounted;
    explicit drive_dir(fs::path where = support::temp_dir("faildrive")) : at(std::move(where)) {
        fs::create_directories(at);
        mounted = support::shell("mount -t tmpfs -o size=64m tmpfs " + support::shell_quote(at.string()) +
                                 " >/dev/null 2>&1") == 0;
    }
    ~drive_dir() {
        if (mounted) support::shell("umount " + support::shell_quote(at.string()));
        fs::remove_all(at);
    }
};

// A failed upload that is a symbolic link is the link: renamed as a link on
// its own drive, refused with the reason across drives (never its target's
// contents copied), and what it points to stays untouched.
TEST_F(Dravnik, FailMovesALinkAsALinkOrNotAtAll) {
    drive_dir other;  // drive D:
    fixtures::write_zip(root / "REAL.ZIP", {{"VIRUS", "x"}});
    const std::string real = support::read_file(root / "REAL.ZIP");
    fs::create_directories(root / "FAILED");
    fs::create_directories(other.at / "FAILED");
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across drives" : "on the same drive");
        fs::create_symlink(root / "REAL.ZIP", up / "game.zip");
        auto res = dravnik({"/FILE:" + (up / "game.zip").string(), "/SCAN:C:\\TOOLS",
                            across ? "/FAIL:D:\\FAILED" : "/FAIL:C:\\FAILED"},
                           {{"DOS_DRIVE_D", other.at.string()}}, "k");
        EXPECT_EQ(res.exit_code, 1) << res.out;
        EXPECT_EQ(support::read_file(root / "REAL.ZIP"), real);
        if (across) {
            EXPECT_NE(res.out.find("\r\nUnable to move C:\\UP\\GAME.ZIP to D:\\FAILED! (a symbolic link, not copied to "
                                   "another drive)\r\n"),
                      std::string::npos)
                << res.out;
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(up / "game.zip")));
            EXPECT_TRUE(fs::is_empty(other.at / "FAILED"));
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(up / "game.zip")));
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "FAILED" / "game.zip")));
            EXPECT_EQ(fs::read_symlink(root / "FAILED" / "game.zip"), root / "REAL.ZIP");
        }
        EXPECT_FALSE(work_left());
    }
}

// Signals during the move: a run flooded with SIGTERM, SIGHUP or SIGQUIT
// from its start moves its upload whole or leaves it in place; a run
// killed while it copies leaves the upload in place and at most a
// temporary copy, never a part of one under the upload's name.
TEST_F(Dravnik, FailMoveIsFinishedOrUndoneBySignals) {
    drive_dir other;  // drive D:
    std::string big(48u << 20, 'u');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = char(i >> 12);
    const fs::path upload = up / "game.zip", fail = other.at / "FAILED";
    for (const char* signal : {"TERM", "HUP", "QUIT", "KILL"}) {
        SCOPED_TRACE(signal);
        support::write_file(upload, big);
        fs::remove_all(fail);
        fs::create_directories(fail);
        // The last run's banner must not start the signals before this run's.
        fs::remove(root / "out");
        const bool kill = std::string(signal) == "KILL";
        // KILL once the temporary copy is there; the others again and again
        // once the run has begun (before, the layer's own handler ends it).
        const std::string send =
            kill ? "until ls " + q(fail) + " | grep -q 'UPLD.*[$]' || ! kill -0 $pid 2>/dev/null; do :; done; kill -KILL $pid"
                 : "until grep -q QUINDARA " + q(root / "out") + "; do :; done; while kill -" + std::string(signal) +
                       " $pid 2>/dev/null; do sleep 0.002; done";
        ASSERT_EQ(support::shell("cd " + q(bbs) + " || exit 1; DOS_DRIVE_C=" + q(root) + " DOS_DRIVE_D=" + q(other.at) +
                                 " DOS_COLOR=never " + q(support::bin("dravnik")) + " " + q("/FILE:" + upload.string()) +
                                 " /SCAN:C:\\\\NOTOOLS /FAIL:D:\\\\FAILED </dev/null >" + q(root / "out") + " 2>&1 & pid=$!; " +
                                 send + "; wait $pid; echo $? >" + q(root / "rc")),
                  0);
        std::vector<fs::path> there;
        for (const auto& e : fs::directory_iterator(fail)) there.push_back(e.path());
        if (kill && fs::exists(upload)) {
            // Whole in place, with at most a temporary copy (or, killed
            // between the rename and the removal, whole in both places).
            EXPECT_EQ(support::read_file(upload), big);
            for (const auto& p : there)
                EXPECT_TRUE(p.filename().string().rfind("UPLD", 0) == 0 ||
                            (p.filename() == "game.zip" && support::read_file(p) == big))
                    << p;
        } else {
            // A break is taken between archives: the run ends as stopped,
            // its clean-up and the move finished (as it is when the kill
            // came only after the move).
            if (!kill) {
                EXPECT_EQ(support::read_file(root / "rc"), "2\n") << support::read_file(root / "out");
            }
            EXPECT_FALSE(fs::exists(upload));
            ASSERT_EQ(there.size(), 1u);
            EXPECT_EQ(there[0].filename(), "game.zip");
            EXPECT_TRUE(support::read_file(there[0]) == big);
        }
        fs::remove(upload);
    }
}

// Temporary copies in the /FAIL: directory that runs killed while they
// copied left (UPLDn.$$$, with or without their lock) are cleared by the
// next run that moves there; one whose lock a live process holds is being
// written and stays, as does every other file.  At the real clock, input
// closed.
TEST_F(Dravnik, FailClearsTheCopiesOfKilledRunsOnly) {
    as_a_bbs = true;
    drive_dir other;  // drive D:
    const fs::path fail = other.at / "FAILED";
    fs::create_directories(fail);
    support::write_file(fail / "UPLD1.$$$", "being written");
    support::write_file(fail / "UPLD1.LCK", "");
    support::write_file(fail / "UPLD2.$$$", "left by a killed run");
    support::write_file(fail / "UPLD2.LCK", "");
    support::write_file(fail / "UPLD3.$$$", "left without a lock");
    support::write_file(fail / "UPLD.TXT", "someone's");
    // A live writer: UPLD1.LCK held deny-all until its input ends.
    const fs::path pid = root / "sleep.pid", held = root / "held";
    ASSERT_EQ(support::shell("cd " + q(bbs) + " && DOS_DRIVE_C=" + q(root) + " DOS_DRIVE_D=" + q(other.at) +
                             " DOS_COLOR=never; export DOS_DRIVE_C DOS_DRIVE_D DOS_COLOR; (sh -c 'echo $$ >" + q(pid) +
                             "; exec sleep 60' | " + q(support::bin("dos_share_holder")) +
                             " open 'D:\\FAILED\\UPLD1.LCK' 0x12 >" + q(held) + " 2>&1 &)"),
              0);
    ASSERT_TRUE(wait_for(held));
    for (int i = 0; i < 200 && support::read_file(held).empty(); ++i) support::shell("sleep 0.05");
    ASSERT_EQ(support::read_file(held).substr(0, 2), "0\n");
    auto move = [&](const std::string& content) {
        fixtures::write_zip(up / "game.zip", {{"VIRUS", "x"}, {"F", content}});
        auto res = dravnik({"/FILE:" + (up / "game.zip").string(), "/SCAN:C:\\TOOLS", "/FAIL:D:\\FAILED"},
                           {{"DOS_DRIVE_D", other.at.string()}});
        EXPECT_EQ(res.exit_code, 1) << res.out;
        EXPECT_NE(res.out.find("\r\nMoved to D:\\FAILED\\"), std::string::npos) << res.out;
    };
    move("first");
    EXPECT_EQ(fixtures::tree(fail), (std::vector<std::string>{"UPLD.TXT", "UPLD1.$$$", "UPLD1.LCK", "game.zip"}));
    EXPECT_EQ(support::read_file(fail / "UPLD1.$$$"), "being written");
    // The writer gone, its copy is a dead one too.
    support::shell("kill " + support::read_file(pid));
    for (int i = 0; i < 200 && support::read_file(held).find("closed") == std::string::npos; ++i)
        support::shell("sleep 0.05");
    move("second");
    EXPECT_EQ(fixtures::tree(fail), (std::vector<std::string>{"UPLD.TXT", "game-1.zip", "game.zip"}));
    EXPECT_EQ(support::read_file(fail / "UPLD.TXT"), "someone's");
}

// /WORK: naming a mount point (a tmpfs, where this test may mount one): both
// forms unpack and scan there, find the virus, pass the clean upload and
// leave nothing behind, there or in the directory they started in.
TEST_F(Dravnik, WorkPathOnAMountPoint) {
    drive_dir work(root / "SCRATCH");
    if (!work.mounted) GTEST_SKIP() << "cannot mount a file system here";
    fixtures::write_zip(up / "CLEAN.ZIP", {{"F", "f"}, {"SUB/G", "g"}});
    fixtures::write_zip(up / "BAD.ZIP", {{"F", "f"}, {"SUB/VIRUS", "x"}});
    struct row {
        std::vector<std::string> args;
        int exit_code;
        std::string shown;
    };
    for (const row& r : std::vector<row>{
             {{"/TEST:C:\\UP"}, 1, "FAILED VIRUS TEST, Main File - C:\\UP\\BAD.ZIP"},
             {{"/FILE:C:\\UP\\BAD.ZIP"}, 1, "FAILED VIRUS TEST, Main File - C:\\UP\\BAD.ZIP"},
             {{"/FILE:C:\\UP\\CLEAN.ZIP"}, 0, "PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\CLEAN.ZIP"},
             {{"/FILE:" + (up / "CLEAN.ZIP").string(), "/WORK:" + work.at.string()}, 0,
              "PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\CLEAN.ZIP"},
         }) {
        SCOPED_TRACE(r.args[0]);
        std::vector<std::string> args = r.args;
        args.push_back("/SCAN:C:\\TOOLS");
        if (args.size() == 2) args.push_back("/WORK:C:\\SCRATCH");
        auto res = dravnik(args, {}, "k");
        EXPECT_EQ(res.exit_code, r.exit_code) << res.out;
        EXPECT_NE(res.out.find("\r\n" + r.shown + "\r\n"), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("ERROR"), std::string::npos) << res.out;
        EXPECT_TRUE(fs::is_empty(work.at));
        std::vector<std::string> started_in;
        for (const auto& e : fs::directory_iterator(bbs)) started_in.push_back(e.path().filename().string());
        EXPECT_EQ(started_in, std::vector<std::string>{"Dravnik.LOG"});
        EXPECT_FALSE(work_left());
    }
}

// /FAIL: naming a mount point itself (a tmpfs, where this test may mount
// one), as a DOS path and as a host path: the failed upload is moved there
// (across file systems, so copied whole and then removed), at the real clock
// with input closed.  A file is still no /FAIL: directory.
TEST_F(Dravnik, FailToAMountPoint) {
    drive_dir fail(root / "FAILMNT");
    if (!fail.mounted) GTEST_SKIP() << "cannot mount a file system here";
    as_a_bbs = true;
    for (const std::string& value : {std::string("C:\\FAILMNT"), std::string("C:\\FAILMNT\\"), fail.at.string()}) {
        SCOPED_TRACE(value);
        for (const auto& e : fs::directory_iterator(fail.at)) fs::remove(e.path());
        fixtures::write_zip(up / "game.zip", {{"VIRUS", "x"}, {"F", value}});
        const std::string before = support::read_file(up / "game.zip");
        auto res = dravnik({"/FILE:" + (up / "game.zip").string(), "/SCAN:C:\\TOOLS", "/FAIL:" + value});
        EXPECT_EQ(res.exit_code, 1) << res.out;
        EXPECT_NE(res.out.find("\r\nMoved to "), std::string::npos) << res.out;
        EXPECT_FALSE(fs::exists(up / "game.zip"));
        EXPECT_EQ(fixtures::tree(fail.at), std::vector<std::string>{"game.zip"});
        EXPECT_EQ(support::read_file(fail.at / "game.zip"), before);
        EXPECT_FALSE(work_left());
    }
    support::write_file(root / "AFILE", "f");
    fixtures::write_zip(up / "game.zip", {{"VIRUS", "x"}});
    auto res = dravnik({"/FILE:" + (up / "game.zip").string(), "/SCAN:C:\\TOOLS", "/FAIL:C:\\AFILE"});
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_NE(res.out.find("INVALID FAIL PATH"), std::string::npos) << res.out;
    EXPECT_TRUE(fs::exists(up / "game.zip"));
}

// ---------------------------------------------------------------------------
// Runs at the same time, as real processes

// Eight one-upload runs over uploads of one directory at once, started in
// one directory: each has a work directory of its own, gone afterwards, and
// the shared log holds every line of every run, whole.
TEST_F(Dravnik, ConcurrentUploadRunsKeepApartAndLoseNoLogLine) {
    constexpr int runs = 8;
    // Every scan waits until all runs are scanning, so that they overlap.
    fs::path gate = root / "GATE";
    fs::create_directories(gate);
    const std::string wait_all = "touch " + q(gate) + "/$$; n=0; while [ $(ls " + q(gate) + " | wc -l) -lt " +
                                 std::to_string(runs) + " ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done";
    for (int i = 0; i < runs; ++i) {
        std::vector<member> members = {{"SCANPOST.SH", wait_all}, {"F" + std::to_string(i), "f"}};
        if (i % 2) members.push_back({"VIRUS", "x"});
        fixtures::write_zip(up / ("U" + std::to_string(i) + ".ZIP"), members);
    }
    for (int i = 0; i < runs; ++i)
        start_background("run" + std::to_string(i), {"/FILE:C:\\UP\\U" + std::to_string(i) + ".ZIP", "/SCAN:C:\\TOOLS"},
                         bbs);
    std::vector<std::string> expected;
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        auto res = wait_background("run" + std::to_string(i));
        EXPECT_EQ(res.exit_code, i % 2 ? 1 : 0) << res.out;
        const std::string upload = "C:\\UP\\U" + std::to_string(i) + ".ZIP";
        if (i % 2) {
            expected.push_back("  VIRUS DETECTED IN: " + upload);
            expected.push_back("  VIRUS DETECTED IN Main Zip: " + upload);
        } else {
            expected.push_back("  Dravnik Successfully Processed  1 Zips Found!");
        }
    }
    std::vector<std::string> logged = log_entries(log());
    std::sort(logged.begin(), logged.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(logged, expected);
    // Every unpacking went into a work directory no other run used.
    std::vector<std::string> targets;
    for (const auto& l : call_log())
        if (l.rfind("PKUNZIP", 0) == 0) targets.push_back(l.substr(l.rfind(' ') + 1));
    EXPECT_EQ(targets.size(), size_t(runs));
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(std::unique(targets.begin(), targets.end()), targets.end());
    EXPECT_FALSE(work_left());
}

// Three one-upload runs killed (SIGKILL) at once while they scan leave
// QMR1.$$$ to QMR3.$$$ with their locks and all they unpacked, links,
// read-only and hidden entries and a fifo among it: the next run, of
// either form, clears every one of them and touches nothing outside.
TEST_F(Dravnik, LeftoversOfKilledRunsAreClearedByTheNextRun) {
    constexpr int runs = 3;
    const fs::path gate = root / "GATE", outside = root / "OUTSIDE";
    fs::create_directories(gate);
    support::write_file(outside / "KEEP.TXT", "keep");
    const std::string all_scanning = "touch " + q(gate) + "/$$; n=0; while [ $(ls " + q(gate) + " | wc -l) -lt " +
                                     std::to_string(runs) + " ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done";
    const std::string nasty = "echo h >.hidden; echo r >RO.TXT; chmod a-w RO.TXT; mkfifo FIFO; ln -s " +
                              q(outside) + " LINKDIR; ln -s " + q(outside / "KEEP.TXT") +
                              " LINK.TXT; mkdir -p RODIR/SUB; echo x >RODIR/SUB/X; chmod a-w RODIR/SUB RODIR";
    // "own": the /FILE: runs' own default, the temporary drive.
    const fs::path temporary = root / "TMP" / ("dos-" + std::to_string(::getuid()));
    for (const std::string form : {"/FILE:", "/TEST:", "own"}) {
        SCOPED_TRACE(form);
        const bool own = form == "own";
        const fs::path left = own ? temporary : up;
        std::vector<std::string> work;
        if (!own) work.push_back("/WORK:C:\\UP");
        fs::remove_all(up);
        for (const auto& e : fs::directory_iterator(gate)) fs::remove(e.path());
        for (int i = 0; i < runs; ++i) {
            fixtures::write_zip(up / ("U" + std::to_string(i) + ".ZIP"),
                                {{"F", "f"}, {"POST.SH", nasty}, {"SCANPOST.SH", all_scanning + "; kill -KILL $DRAVNIK_PID"}});
            // The work path beside the uploads, where a /TEST: run over them
            // works too (a /FILE: run's own default is the temporary drive).
            std::vector<std::string> args = {"/FILE:C:\\UP\\U" + std::to_string(i) + ".ZIP", "/SCAN:C:\\TOOLS"};
            args.insert(args.end(), work.begin(), work.end());
            start_background("run" + std::to_string(i), args, bbs);
        }
        for (int i = 0; i < runs; ++i) EXPECT_EQ(wait_background("run" + std::to_string(i)).exit_code, 137);
        for (int i = 1; i <= runs; ++i) {
            const fs::path base = left / ("QMR" + std::to_string(i) + ".$$$");
            EXPECT_TRUE(fs::exists(base / "QMR.$$$" / "RODIR" / "SUB" / "X")) << i;
            EXPECT_TRUE(fs::exists(left / ("QMR" + std::to_string(i) + ".LCK"))) << i;
        }
        for (int i = 0; i < runs; ++i) fs::remove(up / ("U" + std::to_string(i) + ".ZIP"));
        fixtures::write_zip(up / "C.ZIP", {{"F", "f"}});
        std::vector<std::string> next = {"/FILE:C:\\UP\\C.ZIP", "/SCAN:C:\\TOOLS"};
        next.insert(next.end(), work.begin(), work.end());
        auto res = form == "/TEST:" ? check() : dravnik(next);
        EXPECT_EQ(res.exit_code, 0) << res.out;
        EXPECT_FALSE(work_left());
        EXPECT_EQ(fixtures::tree(up), std::vector<std::string>{"C.ZIP"});
        EXPECT_EQ(fixtures::tree(outside), std::vector<std::string>{"KEEP.TXT"});
        EXPECT_EQ(support::read_file(outside / "KEEP.TXT"), "keep");
    }
}

// Two /TEST: runs over one work path: the second waits, says so, and
// touches nothing until the first has given the work directory up, so the
// first still finds its virus; then the second tests its own archive.
TEST_F(Dravnik, SecondRunOverOneWorkPathWaitsForTheFirst) {
    fs::path scanning = root / "scanning", go_on = root / "go_on";
    fs::create_directories(root / "SCRATCH");
    start_first_of_two({{"VIRUS", "x"}, {"SCANPOST.SH", hold_until(scanning, go_on)}}, {{"F", "f"}},
                       {"/WORK:C:\\SCRATCH"}, scanning);
    start_background("second", {"/TEST:C:\\UP2", "/WORK:C:\\SCRATCH", "/SCAN:C:\\TOOLS"}, bbs);
    bool said = false;
    for (int i = 0; i < 200 && !said; ++i) {
        said = support::read_file(root / "second.out").find("in use by another run, waiting") != std::string::npos;
        if (!said) support::shell("sleep 0.05");
    }
    EXPECT_TRUE(said) << support::read_file(root / "second.out");
    support::shell("sleep 0.3");
    for (const auto& l : call_log()) EXPECT_EQ(l.find("B.ZIP"), std::string::npos) << "the second run went on";
    support::write_file(go_on, "");
    auto first = wait_background("first");
    auto second = wait_background("second");
    EXPECT_EQ(first.exit_code, 1) << first.out;
    EXPECT_NE(first.out.find("FAILED VIRUS TEST, Main File - C:\\UP1\\A.ZIP"), std::string::npos) << first.out;
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_NE(second.out.find(
                  "Work directory C:\\SCRATCH\\QMR.$$$ is in use by another run, waiting... (CTRL-C Aborts)\r\n"),
              std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find("PASSED VIRUS TEST, COMPLETE FILE - C:\\UP2\\B.ZIP"), std::string::npos);
    EXPECT_FALSE(work_left());

    // A lock left by a run that died holds nothing: the next run clears what
    // that run left and goes on.
    support::write_file(root / "SCRATCH" / "QMR.LCK", "");
    fs::create_directories(root / "SCRATCH" / "QMR.$$$" / "LEFT");
    fixtures::write_zip(up / "C.ZIP", {{"F", "f"}});
    auto res = check({"/WORK:C:\\SCRATCH"});
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(res.out.find("waiting"), std::string::npos) << res.out;
    EXPECT_FALSE(work_left());
}

// Two runs started in one directory that swap to the disk: neither opens,
// truncates or deletes the other's live swap file, and both end normally.
TEST_F(Dravnik, RunsInOneDirectorySwappingToDiskLeaveEachOthersSwapFile) {
    fs::path unpacking = root / "unpacking", go_on = root / "go_on";
    // In the current directory when the launcher is prepared: the drive's
    // root, where the removal of the work directory leaves it.
    const fs::path swap_file = root / "DRAVNIK.$$$";
    // The first run's unpacker (its first child, swapped to DRAVNIK.$$$)
    // waits while the second run tests its archive.
    start_first_of_two({{"F", "f"}, {"POST.SH", hold_until(unpacking, go_on)}}, {{"G", "g"}}, {"/NOEMS"}, unpacking);
    ASSERT_TRUE(fs::exists(swap_file));
    const auto swap_size = fs::file_size(swap_file);
    start_background("second", {"/TEST:C:\\UP2", "/SCAN:C:\\TOOLS", "/NOEMS"}, bbs);
    auto second = wait_background("second");
    EXPECT_EQ(second.exit_code, 0) << second.out;
    ASSERT_TRUE(fs::exists(swap_file)) << "the second run deleted the first one's swap file";
    EXPECT_EQ(fs::file_size(swap_file), swap_size);
    support::write_file(go_on, "");
    auto first = wait_background("first");
    EXPECT_EQ(first.exit_code, 0) << first.out;
    EXPECT_EQ(first.out.find("Can't open disk file"), std::string::npos) << first.out;
    EXPECT_FALSE(work_left());
}

// ---------------------------------------------------------------------------
// Swapping to disk

TEST_F(Dravnik, NoEmsOrNoExpandedMemorySwapsToAFileThatIsGoneAfterwards) {
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"}});
    struct row {
        const char* what;
        std::vector<std::string> extra;
        std::map<std::string, std::string> env;
        bool swap_file;
    };
    for (const row& r : std::vector<row>{
             {"/NOEMS", {"/NOEMS"}, {}, true},
             {"DOS_EMS=off", {}, {{"DOS_EMS", "off"}}, true},
             {"expanded memory", {}, {}, false},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove(calls);
        auto res = check(r.extra, r.env);
        EXPECT_EQ(res.exit_code, 0) << res.out;
        auto c = call_log();
        ASSERT_FALSE(c.empty());
        // Only the first child of an archive swaps to the file.
        EXPECT_EQ(c.size() > 1 && c[1] == "swap file present", r.swap_file) << c[0];
        EXPECT_FALSE(work_left());
    }
}

// ---------------------------------------------------------------------------
// delete_tree

TEST_F(Dravnik, WorkDirectoryGoesWithHiddenReadOnlyFilesAndLinksButNothingOutside) {
    fs::path outside = root / "OUTSIDE";
    support::write_file(outside / "KEEP.TXT", "keep");
    fixtures::write_zip(up / "A.ZIP",
                        {{"F.TXT", "f"},
                         {"SUB/G.TXT", "g"},
                         {"POST.SH", "echo h >.hidden; echo r >RO.TXT; chmod a-w RO.TXT; "
                                     "ln -s " + q(outside) + " SUB/LINK; ln -s " + q(outside / "KEEP.TXT") +
                                         " FILELINK; mkdir -p RODIR; echo x >RODIR/X; chmod a-w RODIR"}});
    auto res = check();
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_FALSE(work_left());
    EXPECT_EQ(fixtures::tree(outside), std::vector<std::string>{"KEEP.TXT"});
    EXPECT_EQ(support::read_file(outside / "KEEP.TXT"), "keep");
}

// Directories the unpacker left without read or search permission for
// their owner (as an archive's stored modes can ask) go too, in either
// form.  Run as an ordinary user (nobody, when the test runs as root),
// whom permissions bind.
TEST_F(Dravnik, WorkDirectoryGoesWithDirectoriesItsOwnerCouldNotOpen) {
    const bool as_root = ::geteuid() == 0;
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"},
                                      {"POST.SH", "mkdir -p NOREAD/IN NOLIST/IN; echo x >NOREAD/IN/F; "
                                                  "echo y >NOLIST/IN/G; chmod 000 NOREAD; chmod 300 NOLIST"}});
    if (as_root) {
        ASSERT_EQ(support::shell("chown -R nobody " + q(root)), 0);
    }
    for (const std::string& form : {std::string("/TEST:C:\\UP"), std::string("/FILE:C:\\UP\\A.ZIP")}) {
        SCOPED_TRACE(form);
        support::run_request request;
        request.program = as_root ? "/usr/bin/setpriv" : support::bin("dravnik");
        request.args = {form, "/SCAN:C:\\TOOLS"};
        if (as_root)
            request.args.insert(request.args.begin(),
                                {"--reuid=nobody", "--regid=nogroup", "--clear-groups", support::bin("dravnik")});
        request.env = {{"DOS_DRIVE_C", root.string()}, {"DOS_TICK_HZ", "2000"}};
        request.cwd = bbs;
        auto res = support::run(request);
        EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
        EXPECT_FALSE(work_left());
        EXPECT_EQ(fixtures::tree(up), std::vector<std::string>{"A.ZIP"});
    }
}

TEST_F(Dravnik, DebugShowsTheDeletion) {
    fixtures::write_zip(up / "A.ZIP", {{"F.TXT", "f"}, {"G.TXT", "g"}});
    auto res = check({"/DEBUG"});
    EXPECT_NE(res.out.find(lines({
                  "DEBUG MODE / ERROR LEVEL -  0",
                  "           / SHELL ERROR -  0",
                  "PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\A.ZIP",
                  "DIR COUNT -  0",
                  "Deleting temp C:\\UP\\QMR.$$$ directory/files...",
                  "FILE COUNT -  2",
              })),
              std::string::npos)
        << res.out;
    EXPECT_NE(res.out.find("DELETING - C:\\UP\\QMR.$$$\\F.TXT\r\n"), std::string::npos);
    EXPECT_NE(res.out.find("DELETING - C:\\UP\\QMR.$$$\\G.TXT\r\n"), std::string::npos);
    EXPECT_NE(res.out.find("END DELETE FILES \r\n"), std::string::npos);
    EXPECT_NE(res.out.find("DIR DELETED - C:\\UP\\QMR.$$$\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Long paths and command tails

TEST_F(Dravnik, DeepTreesAreRemovedAndNestedArchivesUnderLongPathsAreNotPassed) {
    // A tree well past 64 characters inside the archive, and a nested
    // archive whose directory pattern is longer than 64 characters: the
    // nested archive is found and counted, but its unpacking tail would be
    // longer than 126 characters, so it is not tested (and never passed).
    std::string deep;
    for (int i = 0; i < 9; ++i) deep += "LEVELNO" + std::to_string(i) + "/";
    std::string work = "C:\\WORKAREA\\SECONDLV\\THIRDLVL\\FOURTHLV\\FIFTHLVL";  // 47 characters
    fs::create_directories(root / "WORKAREA/SECONDLV/THIRDLVL/FOURTHLV/FIFTHLVL");
    fixtures::write_zip(up / "A.ZIP", {{deep + "F.TXT", "f"}, {"SUBDIR01/N.ZIP", fixtures::zip_bytes({{"N", "n"}})}});
    auto res = check({"/WORK:" + work});
    size_t outer = res.out.find("\r\n" + count_line(1) + "\r\n");
    ASSERT_NE(outer, std::string::npos) << res.out;
    EXPECT_NE(res.out.find("\r\n" + count_line(1) + "\r\n", outer + 1), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("Abnormal Results,  1 file(s) not tested!"), std::string::npos) << res.out;
    EXPECT_EQ(log_entries(log()), (std::vector<std::string>{
                                      "  Unable to test: " + work + "\\QMR.$$$\\SUBDIR01\\N.ZIP",
                                      "  Unable to test Main Zip: C:\\UP\\A.ZIP",
                                  }));
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_FALSE(work_left());
}

TEST_F(Dravnik, ScannerTailTooLongIsNotRunAndNotPassed) {
    // The work directory's own scan fits in 126 characters, the scan of its
    // subdirectory does not.
    std::string work = "C:";
    while (work.size() < 100) work += "\\ABCDEFGH";
    fs::path host = root;
    for (size_t i = 3; i < work.size(); i += 9) host /= "ABCDEFGH";
    fs::create_directories(host);
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"}, {"SUBDIR01/G", "g"}});
    auto res = check({"/WORK:" + work});
    EXPECT_EQ(call_log().size(), 2u);  // the unpack and the first scan only
    EXPECT_NE(res.out.find("\r\nUnable to test - C:\\UP\\A.ZIP\r\n"), std::string::npos) << res.out;
    EXPECT_EQ(res.out.find("PASSED"), std::string::npos) << res.out;
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_FALSE(work_left());
}

// DOS's limit exactly: a command tail of 126 characters runs, one of 127
// does not.
TEST_F(Dravnik, TailsOf126CharactersRunOneMoreDoesNot) {
    std::string work = "C:";
    fs::path host = root;
    for (int i = 0; i < 10; ++i) {
        work += "\\ABCDEFGH";
        host /= "ABCDEFGH";
    }
    work += "\\ABCDEFG\\A";
    host = host / "ABCDEFG" / "A";
    fs::create_directories(host);
    const std::string work_dir = work + "\\QMR.$$$";  // 110 characters
    ASSERT_EQ(work_dir.size(), 110u);
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"}, {"ABCD/G", "g"}, {"ABCDE/H", "h"}});
    auto res = check({"/WORK:" + work});
    EXPECT_EQ(call_log(), (std::vector<std::string>{
                              "PKUNZIP -d C:\\UP\\A.ZIP " + work_dir,          // 126
                              "SCAN " + work_dir + " /a /NOMEM",
                              "SCAN " + work_dir + "\\ABCD /a /NOMEM",         // 126
                          }));
    EXPECT_NE(res.out.find("\r\nUnable to test - C:\\UP\\A.ZIP\r\n"), std::string::npos) << res.out;
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_FALSE(work_left());
}

// ---------------------------------------------------------------------------
// Counts past DOS's 16 bits, deep trees, nested archives without end

// Every first-level directory is scanned, past the 32,767 that a 16-bit
// count holds: the last of 32,768, after 32,767 empty ones, holds the virus.
TEST_F(Dravnik, EveryFirstLevelDirectoryIsScannedPast32767) {
    support::write_file(root / "many.py",
                        "import zipfile\nz = zipfile.ZipFile('" + (up / "MANY.ZIP").string() + "', 'w')\n"
                        "for i in range(32767): z.writestr('D%05d/' % i, '')\n"
                        "z.writestr('Z/VIRUS', 'x')\nz.close()\n");
    ASSERT_EQ(support::shell("python3 " + q(root / "many.py")), 0);
    // A scanner that does no more than it must: one byte per scan in CALLS.LOG.
    write_tool(tools / "SCAN.EXE", "printf 'SCAN \\n' >>" + q(calls) + "\n[ -e \"$1/VIRUS\" ] && exit 1\nexit 0\n");
    timeout_seconds = 1700;  // 32,769 child runs, also under the sanitizers
    auto res = check({}, {}, "k");
    EXPECT_NE(res.out.find("\r\nFAILED VIRUS TEST, Main File - C:\\UP\\MANY.ZIP\r\n"), std::string::npos);
    EXPECT_EQ(res.out.find("PASSED"), std::string::npos);
    EXPECT_EQ(res.exit_code, 1);
    size_t scans = 0;
    for (const auto& l : call_log()) scans += l.rfind("SCAN ", 0) == 0;
    EXPECT_EQ(scans, 32769u);  // the work directory and its 32,768 subdirectories
    EXPECT_FALSE(work_left());
}

// delete_tree removes what the unpacker can make: more files in one
// directory than 32,767, and trees as deep and as long as the host holds.
TEST_F(Dravnik, WorkDirectoryGoesWhateverItHolds) {
    struct row {
        const char* what;
        std::string script;  // Python lines that add members to z
    };
    const std::string long_path = "'/'.join(['D' * 200] * 19) + '/EICAR.COM'";  // 3,828 bytes
    for (const row& r : std::vector<row>{
             {"33,000 files in the root", "for i in range(33000): z.writestr('F%05d' % i, 'f')\n"},
             {"33,000 files in a subdirectory", "for i in range(33000): z.writestr('S/F%05d' % i, 'f')\n"},
             {"33,000 subdirectories of a subdirectory", "for i in range(33000): z.writestr('S/D%05d/F', 'f')\n"},
             {"a path of 3,828 bytes", "z.writestr(" + long_path + ", 'f')\n"},
             {"1,000 levels", "z.writestr('/'.join(['A'] * 1000) + '/F', 'f')\n"},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove_all(up);
        fs::create_directories(up);
        support::write_file(root / "tree.py", "import zipfile\nz = zipfile.ZipFile('" + (up / "T.ZIP").string() +
                                                  "', 'w')\nz.writestr('README.TXT', 'r')\n" + r.script +
                                                  "z.close()\n");
        ASSERT_EQ(support::shell("python3 " + q(root / "tree.py")), 0);
        timeout_seconds = 300;
        auto res = check();
        EXPECT_EQ(res.exit_code, 0) << res.out.substr(0, 2000);
        EXPECT_FALSE(work_left());
        EXPECT_EQ(fixtures::tree(up), std::vector<std::string>{"T.ZIP"});
    }
}

// "/NEST:n" (1,000 by default): a main archive whose tree holds more nested
// archives is unpacked no further and not tested, with a line and a log
// line that say why.
TEST_F(Dravnik, NestedArchivesPastTheLimitAreNotTested) {
    const std::string leaf = fixtures::zip_bytes({{"F", "f"}});
    const std::string two = fixtures::zip_bytes({{"A.ZIP", leaf}, {"B.ZIP", leaf}});
    fixtures::write_zip(up / "M.ZIP", {{"X.ZIP", two}, {"Y.ZIP", two}});  // 2 + 4 nested
    const std::string refused = "TOO MANY NESTED ZIP FILES (more than 5), not tested - C:\\UP\\M.ZIP";
    struct row {
        const char* what;
        std::vector<std::string> extra;
        std::string shown;
        std::vector<std::string> logged;
        int exit_code;
        size_t unpacked;
    };
    for (const row& r : std::vector<row>{
             {"the default limit", {}, " 7 Zip files verified!", {"  Dravnik Successfully Processed  7 Zips Found!"}, 0, 7},
             {"exactly the limit", {"/NEST:6"}, " 7 Zip files verified!",
              {"  Dravnik Successfully Processed  7 Zips Found!"}, 0, 7},
             // M, X and Y (2 nested), A and B of X (4), Y, whose two pass the limit.
             {"one past the limit", {"/NEST:5"}, refused,
              {"  Too many nested Zips: C:\\UP\\M.ZIP", "  Unable to test Main Zip: C:\\UP\\M.ZIP"}, 2, 5},
             {"no nested archive at all", {"/NEST:0"},
              "TOO MANY NESTED ZIP FILES (more than 0), not tested - C:\\UP\\M.ZIP",
              {"  Too many nested Zips: C:\\UP\\M.ZIP", "  Unable to test Main Zip: C:\\UP\\M.ZIP"}, 2, 1},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove(calls);
        fs::remove(bbs / "Dravnik.LOG");
        auto res = check(r.extra);
        EXPECT_NE(res.out.find("\r\n" + r.shown + "\r\n"), std::string::npos) << res.out;
        EXPECT_EQ(log_entries(log()), r.logged);
        EXPECT_EQ(res.exit_code, r.exit_code);
        size_t unpacked = 0;
        for (const auto& l : call_log()) unpacked += l.rfind("PKUNZIP", 0) == 0;
        EXPECT_EQ(unpacked, r.unpacked);
        if (r.exit_code != 0) {
            EXPECT_EQ(res.out.find("PASSED VIRUS TEST, COMPLETE FILE"), std::string::npos) << res.out;
            EXPECT_NE(res.out.find("Abnormal Results,  1 file(s) not tested!"), std::string::npos) << res.out;
        }
        EXPECT_FALSE(work_left());
    }
    auto res = check({"/NEST:X"});
    EXPECT_EQ(res.out, banner + lines({"INVALID NEST LIMIT"}));
    EXPECT_EQ(res.exit_code, 2);
}

// A main archive counts once as not tested, however its tree fails: a scan
// that did not finish and a refused tree, in either order.
TEST_F(Dravnik, AMainArchiveRefusedAndAbnormallyScannedCountsOnce) {
    const std::string inner = fixtures::zip_bytes({{"F", "f"}});
    for (const std::vector<member>& members : std::vector<std::vector<member>>{
             {{"ABNORMAL", "x"}, {"INNER.ZIP", inner}},
             {{"INNER.ZIP", inner}, {"SUB/ABNORMAL", "x"}},
         }) {
        fs::remove_all(up);
        fixtures::write_zip(up / "MAIN.ZIP", members);
        auto res = check({"/NEST:0"});
        EXPECT_EQ(res.exit_code, 2) << res.out;
        EXPECT_NE(res.out.find("Abnormal Results,  1 file(s) not tested!"), std::string::npos) << res.out;
        EXPECT_FALSE(work_left());
    }
}

// ---------------------------------------------------------------------------
// A log that cannot be written

TEST_F(Dravnik, UnwritableLogIsSaidOnceInLightRedAndTheRunGoesOn) {
    fs::create_directories(bbs / "Dravnik.LOG");  // a directory cannot be appended to
    struct row {
        const char* what;
        std::vector<std::string> archives;  // "virus" or anything that is no ZIP
        std::string summary;
        int exit_code;
    };
    for (const row& r : std::vector<row>{
             {"two archives not unpacked", {"junk", "junk"}, "Abnormal Results,  2 file(s) not tested!", 2},
             {"a virus, said in light red", {"virus", "virus"}, "FILE(S) ARE SUSPECTED", 1},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove_all(up);
        for (size_t i = 0; i < r.archives.size(); ++i) {
            fs::path zip = up / ('A' + std::to_string(i) + ".ZIP");
            if (r.archives[i] == "virus") fixtures::write_zip(zip, {{"VIRUS", "x"}});
            else support::write_file(zip, "no archive");
        }
        auto res = check({}, {{"DOS_COLOR", "always"}}, "k");
        const std::string said = "Unable to write log file C:\\BBS\\Dravnik.LOG!\r\n";
        size_t first = res.out.find(said);
        ASSERT_NE(first, std::string::npos) << res.out;
        EXPECT_EQ(res.out.find(said, first + 1), std::string::npos) << res.out;
        // The last colour set before the message is light red.
        size_t colour = res.out.rfind("\x1b[0;", first);
        ASSERT_NE(colour, std::string::npos);
        EXPECT_EQ(res.out.substr(colour, 7), "\x1b[0;91m");
        EXPECT_NE(res.out.find(r.summary), std::string::npos) << res.out;
        EXPECT_EQ(res.exit_code, r.exit_code);
        EXPECT_FALSE(work_left());
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The shipped unpacker and scanner on unzip and clamscan

class DravnikOnRealTools : public Dravnik {
protected:
    void SetUp() override {
        Dravnik::SetUp();
        fs::remove_all(tools);
        fs::create_directories(tools);
        for (const char* tool : {"PKUNZIP.EXE", "SCAN.EXE"})
            fs::copy(support::bin(std::string("tools/") + tool), tools / tool);
        database = fixtures::write_eicar_database(root / "DB");
    }
    fs::path database;
    support::run_result check_real() {
        return check({}, {{"DRAVNIK_CLAMAV_DB", database.string()}}, "k");
    }
};

TEST_F(DravnikOnRealTools, FindsEicarDeepInsideAndPassesOnlyWhatIsClean) {
    const std::string eicar = fixtures::eicar();
    fixtures::write_zip(up / "CLEAN.ZIP", {{"README.TXT", "clean"}, {"DOCS/MANUAL.TXT", "manual"}});
    fixtures::write_zip(up / "DEEP.ZIP", {{"README.TXT", "x"}, {"DIR1/DIR2/EICAR.COM", eicar}});
    fixtures::write_zip(up / "NESTED.ZIP",
                        {{"README.TXT", "x"}, {"INNER.ZIP", fixtures::zip_bytes({{"A/B/EICAR.COM", eicar}})}});
    fixtures::write_zip(up / "ENCRYPT.ZIP", {{"SECRET.COM", eicar, false, true}});
    fixtures::write_zip(up / "ESCAPE.ZIP", {{"README.TXT", "x"}, {"../../ESCAPED.COM", eicar}});
    fixtures::write_zip(up / "ABSOLUTE.ZIP", {{"README.TXT", "x"}, {(root / "ABSOLUTE.COM").string(), eicar}});
    fixtures::write_zip(up / "LINK.ZIP", {{"README.TXT", "x"}, {"LINK", "/etc", true}});
    // unzip writes both entries to one file, the clean one last.
    fixtures::write_zip(up / "OVERLAP.ZIP", {{"./GAME.COM", eicar}, {"GAME.COM", "clean"}});
    auto res = check_real();

    EXPECT_NE(res.out.find("\r\nPASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\CLEAN.ZIP\r\n"), std::string::npos)
        << res.out;
    for (const char* name : {"DEEP", "NESTED"})
        EXPECT_NE(res.out.find(std::string("\r\nFAILED VIRUS TEST, Main File - C:\\UP\\") + name + ".ZIP\r\n"),
                  std::string::npos)
            << name;
    for (const char* name : {"ENCRYPT", "ESCAPE", "ABSOLUTE", "LINK", "OVERLAP"})
        EXPECT_NE(res.out.find(std::string("\r\nERROR UnZipping File - C:\\UP\\") + name + ".ZIP\r\n"),
                  std::string::npos)
            << name;
    EXPECT_EQ(res.out.find("PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\E"), std::string::npos);
    EXPECT_EQ(res.out.find("PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\A"), std::string::npos);
    EXPECT_EQ(res.out.find("PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\L"), std::string::npos);
    EXPECT_EQ(res.out.find("PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\O"), std::string::npos);
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_FALSE(fs::exists(root / "ESCAPED.COM"));
    EXPECT_FALSE(fs::exists(root / "ABSOLUTE.COM"));
    EXPECT_FALSE(fs::exists(up / "ESCAPED.COM"));
    EXPECT_FALSE(work_left());
    auto logged = log_entries(log());
    EXPECT_NE(std::find(logged.begin(), logged.end(), "  VIRUS DETECTED IN Main Zip: C:\\UP\\NESTED.ZIP"),
              logged.end());
}

// ClamAV that cannot finish a scan never lets an upload pass: without a
// signature database (as right after installing it), or with a file name
// too long for it (the EICAR file 3,828 bytes down, which it cannot open).
TEST_F(DravnikOnRealTools, ScansClamavCannotFinishAreNotTested) {
    fs::create_directories(root / "EMPTYDB");
    struct row {
        const char* what;
        std::vector<member> members;
        std::string database;
        int exit_code;
    };
    const std::string long_name = [] {
        std::string n;
        for (int i = 0; i < 19; ++i) n += std::string(200, 'D') + "/";
        return n + "EICAR.COM";
    }();
    for (const row& r : std::vector<row>{
             {"no signature database", {{"README.TXT", "clean"}}, (root / "EMPTYDB").string(), 2},
             // The upload scanned whole shows ClamAV the EICAR file that the
             // unpacked tree hides from it behind its name.
             {"a name too long for ClamAV", {{"README.TXT", "x"}, {long_name, fixtures::eicar()}}, database.string(),
              1},
         }) {
        SCOPED_TRACE(r.what);
        fs::remove_all(up);
        fs::remove(bbs / "Dravnik.LOG");
        fixtures::write_zip(up / "UPLOAD.ZIP", r.members);
        auto res = check({}, {{"DRAVNIK_CLAMAV_DB", r.database}}, "k");
        EXPECT_EQ(res.exit_code, r.exit_code) << res.out.substr(0, 3000);
        EXPECT_EQ(res.out.find("PASSED"), std::string::npos);
        EXPECT_EQ(res.out.find("verified"), std::string::npos);
        EXPECT_NE(res.out.find("\r\nINCOMPLETE VIRUS TEST - C:\\UP\\UPLOAD.ZIP\r\n"), std::string::npos);
        if (r.exit_code == 2) {
            EXPECT_NE(res.out.find("Abnormal Results,  1 file(s) not tested!"), std::string::npos);
        }
        EXPECT_FALSE(work_left());
        EXPECT_EQ(fixtures::tree(up), std::vector<std::string>{"UPLOAD.ZIP"});
    }
}

// A symbolic link planted in the upload directory under the work
// directory's name: nothing is unpacked where it points, nothing passes.
TEST_F(DravnikOnRealTools, PlantedWorkDirectoryLinkIsNeverFollowed) {
    fs::create_directories(root / "OUTSIDE");
    fs::create_directory_symlink(root / "OUTSIDE", up / "QMR.$$$");
    fixtures::write_zip(up / "GAME.ZIP", {{"README.TXT", "x"}, {"SUB/EICAR.COM", fixtures::eicar()}});
    auto res = check_real();
    EXPECT_EQ(res.out.find("PASSED"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("\r\nERROR UnZipping File - C:\\UP\\GAME.ZIP\r\n"), std::string::npos) << res.out;
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_TRUE(fixtures::tree(root / "OUTSIDE").empty());
}

// 24 runs failing at once with uploads of one name, into one /FAIL:
// directory on the same drive and on another one (on a file system of its
// own where one can be mounted), with the shipped tools and clamscan, at
// the real clock with input closed, 20 times over: half the uploads hold
// the EICAR file (a virus, exit 1), half are ZIPs the unpacker refuses as
// damaged (not tested, exit 2).  Each run takes a name no other run took,
// each upload is there once, byte for byte, and nothing else is.
TEST_F(DravnikOnRealTools, FailRaceOfOneUploadNameLosesNothing) {
    constexpr int runs = 24, rounds = 20;
    drive_dir other;  // drive D:
    const std::map<std::string, fs::path> fail_dirs = {{"C:\\FAILED", root / "FAILED"}, {"D:\\FAILED", other.at / "FAILED"}};
    std::string filler(64 * 1024, '\0');
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = char(i * 7 + i / 251);
    const std::string infected = fixtures::zip_bytes({{"EICAR.COM", fixtures::eicar()}, {"DATA.BIN", filler}});
    const std::string clean = fixtures::zip_bytes({{"README.TXT", "clean"}, {"DATA.BIN", filler}});
    // Each upload told apart by bytes of its own: the infected ZIP's comment
    // (its length the last two bytes of the end record), the damaged one's
    // in place of its central directory.
    auto upload = [&](int i, int round) {
        std::string tag = "upload " + std::to_string(i) + " of round " + std::to_string(round) + "\n";
        tag.resize(600, '.');
        if (i % 2) return clean.substr(0, clean.find("PK\x01\x02")) + tag;
        std::string zip = infected.substr(0, infected.size() - 2);
        zip.push_back(char(tag.size() & 0xFF));
        zip.push_back(char(tag.size() >> 8));
        return zip + tag;
    };
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string script;
        std::map<std::string, std::string> uploads;  // content -> where it was
        int i = 0;
        for (const auto& [fail, host] : fail_dirs) {
            fs::remove_all(host);
            fs::create_directories(host);
            for (int k = 0; k < runs; ++k, ++i) {
                const fs::path dir = root / "RACE" / std::to_string(i);
                fs::create_directories(dir);
                const std::string content = upload(i, round);
                support::write_file(dir / "game.zip", content);
                uploads[content] = (dir / "game.zip").string();
                script += "(";
                script += q(support::bin("dravnik")) + " " + q("/FILE:" + (dir / "game.zip").string()) +
                          " /SCAN:C:\\\\TOOLS " + q("/FAIL:" + fail) + " <&- >" + q(dir / "out") + " 2>&1; echo $? >" +
                          q(dir / "rc") + ") & ";
            }
        }
        fs::remove(bbs / "Dravnik.LOG");
        ASSERT_EQ(support::shell("cd " + q(bbs) + " || exit 1; export DOS_DRIVE_C=" + q(root) + " DOS_DRIVE_D=" +
                                 q(other.at) + " TMPDIR=" + q(root / "TMP") + " DRAVNIK_CLAMAV_DB=" + q(database) +
                                 " DOS_COLOR=never DOS_SPEAKER=off; " + script + "wait"),
                  0);
        for (int k = 0; k < 2 * runs; ++k) {
            const fs::path dir = root / "RACE" / std::to_string(k);
            const std::string out = support::read_file(dir / "out");
            EXPECT_EQ(support::read_file(dir / "rc"), k % 2 ? "2\n" : "1\n") << out << log();
            EXPECT_NE(out.find(k % 2 ? "\r\nERROR UnZipping File - " : "\r\nFAILED VIRUS TEST, Main File - "),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("\r\nMoved to "), std::string::npos) << out;
            EXPECT_FALSE(fs::exists(dir / "game.zip"));
        }
        const auto logged = log_entries(log());
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                [](const std::string& l) { return l.rfind("  Moved failed upload to: ", 0) == 0; }),
                  2 * runs);
        for (const auto& l : logged) EXPECT_EQ(l.rfind("MALFORMED", 0), std::string::npos) << l;
        for (const auto& [fail, host] : fail_dirs) {
            SCOPED_TRACE(fail);
            std::vector<std::string> names, expected;
            for (const auto& e : fs::directory_iterator(host)) {
                names.push_back(e.path().filename().string());
                EXPECT_EQ(uploads.erase(support::read_file(e.path())), 1u) << "not one whole upload: " << e.path();
            }
            for (int k = 0; k < runs; ++k) expected.push_back(k == 0 ? "game.zip" : "game-" + std::to_string(k) + ".zip");
            std::sort(names.begin(), names.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected);
        }
        EXPECT_TRUE(uploads.empty());
        EXPECT_FALSE(work_left());
        fs::remove_all(root / "RACE");
        if (HasFailure()) break;
    }
}

// ---------------------------------------------------------------------------
// Ctrl-C typed at the terminal while a child runs: the child is interrupted
// (and its archive not passed), the run stops at the next archive.

TEST_F(Dravnik, CtrlCTypedAtTheTerminalWhileAChildRunsStopsTheRun) {
    if (support::shell("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    // The first archive's scan waits until the test has typed Ctrl-C.
    fs::path scanning = root / "scanning", pressed = root / "pressed", done = root / "done";
    fs::path done_new = root / "done.new";  // written aside, so `done` appears whole
    fixtures::write_zip(up / "A.ZIP", {{"F", "f"},
                                       {"SCANPOST.SH", "touch " + q(scanning) + "; n=0; while [ ! -e " + q(pressed) +
                                                           " ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done"}});
    fixtures::write_zip(up / "B.ZIP", {{"G", "g"}});
    const std::string tmux = "tmux -L " + q("dravnik-test-" + root.filename().string());
    const std::string command = "cd " + q(bbs) + " && DOS_DRIVE_C=" + q(root) +
                                " DOS_TICK_HZ=2000 DOS_SPEAKER=off " + q(support::bin("dravnik")) +
                                " '/TEST:C:\\UP' '/SCAN:C:\\TOOLS'; echo \"EXIT=$?\" >" + q(done_new) + " && mv " +
                                q(done_new) + " " + q(done) + "; sleep 30";
    ASSERT_EQ(support::shell(tmux + " new-session -d -x 80 -y 25 " + q(command)), 0);
    auto wait_for = [](const fs::path& p) {
        for (int i = 0; i < 400 && !fs::exists(p); ++i) support::shell("sleep 0.05");
        return fs::exists(p);
    };
    bool started = wait_for(scanning);
    support::shell(tmux + " send-keys C-c");
    support::shell("sleep 0.3");
    support::write_file(pressed, "");
    bool ended = wait_for(done);
    support::shell("sleep 0.2");
    support::shell(tmux + " capture-pane -p >" + q(root / "pane") + " 2>/dev/null");
    std::string pane = support::read_file(root / "pane");
    support::shell(tmux + " kill-server >/dev/null 2>&1");
    ASSERT_TRUE(started);
    ASSERT_TRUE(ended) << pane;
    EXPECT_EQ(support::read_file(done), "EXIT=2\n") << pane;
    EXPECT_NE(pane.find("Program Terminated By User!"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("PASSED"), std::string::npos) << pane;
    for (const auto& l : call_log()) EXPECT_EQ(l.find("B.ZIP"), std::string::npos) << l;
    EXPECT_FALSE(work_left());
}
