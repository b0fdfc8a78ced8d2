// The shipped unpacker and scanner (tools/PKUNZIP.EXE, tools/SCAN.EXE) on the
// real unzip and clamscan, called as the checker calls them.  The scanner on
// a ClamAV daemon: clamd_test.cpp.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/checker/adapter_tools.h"
#include "tests/checker/fixtures.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;
using adapters::run_tool;
using adapters::tool_result;
using fixtures::member;

namespace {

std::string q(const fs::path& p) { return support::shell_quote(p.string()); }

// The signals that stop an adapter, as the checker's console or a terminal
// sends them.
struct stop_signal {
    int number;
    const char* name;
};
const stop_signal stop_signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

class Unpacker : public ::testing::Test {
protected:
    fs::path dir = support::temp_dir("unpacker");
    fs::path target = dir / "work" / "QMR.$$$";
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Unpacker, UnpacksWholeArchiveWithItsDirectoriesIntoMissingTarget) {
    fixtures::write_zip(dir / "GAME.ZIP", {{"README.TXT", "read me"},
                                            {"DATA/LEVEL1.DAT", "one"},
                                            {"DATA/DEEP/LEVEL2.DAT", "two"}});
    auto r = run_tool("PKUNZIP.EXE", {"-d", (dir / "GAME.ZIP").string(), target.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(fixtures::tree(target),
              (std::vector<std::string>{"DATA/DEEP/LEVEL2.DAT", "DATA/LEVEL1.DAT", "README.TXT"}));
    EXPECT_EQ(support::read_file(target / "DATA/DEEP/LEVEL2.DAT"), "two");
}

// Whatever modes the archive stores, the unpacked copy can be read, scanned
// and deleted by whoever runs the checker.
TEST_F(Unpacker, UnpackedCopyIsTheOwnersToReadAndDelete) {
    std::string script =
        "import zipfile\n"
        "z = zipfile.ZipFile(" + support::shell_quote((dir / "MODES.ZIP").string()) + ", 'w')\n"
        "d = zipfile.ZipInfo('RO/'); d.create_system = 3; d.external_attr = (0o40555 << 16) | 0x10\n"
        "z.writestr(d, '')\n"
        "f = zipfile.ZipInfo('RO/F.TXT'); f.create_system = 3; f.external_attr = 0o100000 << 16\n"
        "z.writestr(f, 'f')\n"
        "z.close()\n";
    support::write_file(dir / "make.py", script);
    ASSERT_EQ(support::shell("python3 " + support::shell_quote((dir / "make.py").string())), 0);
    auto r = run_tool("PKUNZIP.EXE", {"-d", (dir / "MODES.ZIP").string(), target.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::owner_all; };
    EXPECT_EQ(mode(target / "RO"), fs::perms::owner_all);
    EXPECT_EQ(mode(target / "RO" / "F.TXT"), fs::perms::owner_read | fs::perms::owner_write);
}

// Runs a Python script that writes archives with zipfile into the test's
// directory (`z` is zipfile, `Info` makes an entry made on system `made`
// with the Unix mode `mode`).
void write_zips_with_python(const fs::path& dir, const std::string& body) {
    support::write_file(dir / "make.py",
                        "import os, zipfile as z\n"
                        "os.chdir(" + q(dir) + ")\n"
                        "def Info(name, made, mode):\n"
                        "    i = z.ZipInfo(name); i.create_system = made; i.external_attr = mode << 16\n"
                        "    return i\n" + body);
    ASSERT_EQ(support::shell("python3 " + q(dir / "make.py")), 0);
}

// Names with blanks where zipinfo lines its columns up, and entries made on
// systems whose modes zipinfo shows otherwise (DOS, VMS with a mode wider
// than its column), are read and unpacked like any other; what comes out is
// the owner's to change alone.
TEST_F(Unpacker, EntriesOfEveryNameAndOriginUnpack) {
    write_zips_with_python(dir, "with z.ZipFile('MIXED.ZIP', 'w') as a:\n"
                                "    a.writestr('  LEADING BLANKS.TXT', 'a')\n"
                                "    a.writestr('A DIR/WITH BLANKS.TXT', 'b')\n"
                                "    a.writestr(Info('DOS.TXT', 0, 0), 'c')\n"
                                "    a.writestr(Info('VMS.TXT', 2, 0o100644), 'd')\n"
                                "    a.writestr(Info('WIDE.TXT', 2, 0o100777), 'e')\n"
                                "    a.writestr(Info('OPEN.TXT', 3, 0o100666), 'f')\n");
    auto r = run_tool("PKUNZIP.EXE", {"-d", (dir / "MIXED.ZIP").string(), target.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(fixtures::tree(target), (std::vector<std::string>{"  LEADING BLANKS.TXT", "A DIR/WITH BLANKS.TXT",
                                                                "DOS.TXT", "OPEN.TXT", "VMS.TXT", "WIDE.TXT"}));
    EXPECT_EQ(support::read_file(target / "WIDE.TXT"), "e");
    for (const char* name : {"WIDE.TXT", "OPEN.TXT"}) {
        auto p = fs::status(target / name).permissions();
        EXPECT_EQ(p & (fs::perms::group_write | fs::perms::others_write), fs::perms::none) << name;
    }
}

// A link from a system whose modes are not Unix modes (VMS) is what the
// archive's one reading says it is: a file holding the stored bytes, never a
// link.
TEST_F(Unpacker, LinkModeOfAnotherSystemNeverMakesALink) {
    write_zips_with_python(dir, "with z.ZipFile('VMSLINK.ZIP', 'w') as a:\n"
                                "    a.writestr('OK.TXT', 'ok')\n"
                                "    a.writestr(Info('LINK', 2, 0o120777), '/etc')\n");
    auto r = run_tool("PKUNZIP.EXE", {"-d", (dir / "VMSLINK.ZIP").string(), target.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::is_symlink(target / "LINK"));
    EXPECT_EQ(support::read_file(target / "LINK"), "/etc");
}

// Each archive holds a harmless first entry and one that must refuse the
// archive whole: nothing at all is unpacked, nothing is written outside.
struct refusal {
    const char* what;
    std::vector<member> members;
};

TEST_F(Unpacker, RefusesHostileOrHiddenEntriesWholeWithExitCode1) {
    const std::vector<refusal> cases = {
        {"absolute name", {{"OK.TXT", "ok"}, {"/tmp/dravnik-evil.txt", "evil"}}},
        {"absolute DOS name", {{"OK.TXT", "ok"}, {"\\EVIL.TXT", "evil"}}},
        {"drive letter", {{"OK.TXT", "ok"}, {"C:EVIL.TXT", "evil"}}},
        {"dot-dot first", {{"OK.TXT", "ok"}, {"../EVIL.TXT", "evil"}}},
        {"dot-dot inside", {{"OK.TXT", "ok"}, {"SUB/../../EVIL.TXT", "evil"}}},
        {"dot-dot with backslashes", {{"OK.TXT", "ok"}, {"SUB\\..\\..\\EVIL.TXT", "evil"}}},
        {"symbolic link", {{"OK.TXT", "ok"}, {"LINK", "/etc", true}}},
        {"encrypted entry", {{"OK.TXT", "ok"}, {"SECRET.TXT", "secret", false, true}}},
        {"duplicate name", {{"OK.TXT", "first"}, {"OK.TXT", "second"}}},
        // Names that differ as stored but that unzip writes to one file.
        {"control character dropped", {{"OK\x01.TXT", "first"}, {"OK.TXT", "second"}}},
        {"leading ./", {{"./OK.TXT", "first"}, {"OK.TXT", "second"}}},
        {"doubled slash", {{"SUB//OK.TXT", "first"}, {"SUB/OK.TXT", "second"}}},
        {"dot component", {{"SUB/./OK.TXT", "first"}, {"SUB/OK.TXT", "second"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "work");
        fixtures::write_zip(dir / "BAD.ZIP", c.members);
        auto r = run_tool("PKUNZIP.EXE", {"-d", (dir / "BAD.ZIP").string(), target.string()});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;
        EXPECT_TRUE(fixtures::tree(dir / "work").empty());
        EXPECT_EQ(fixtures::tree(dir), std::vector<std::string>{"BAD.ZIP"});
        fs::remove(dir / "BAD.ZIP");
    }
    EXPECT_FALSE(fs::exists("/tmp/dravnik-evil.txt"));
}

// The end record's count is 16 bits and may fall short by 65536: every
// entry the listing shows is judged, so a second A.TXT behind 65536 others
// is refused as the duplicate it is.
TEST_F(Unpacker, EntriesPastAShortEntryCountAreJudgedToo) {
    const std::string py = R"(import struct, sys, zlib
names = ["A.TXT", "B.TXT"] + ["D%05d/" % i for i in range(65535)] + ["A.TXT"]
local, central, at = [], [], 0
for n in names:
    data = b"" if n.endswith("/") else n.encode()
    head = struct.pack("<HHHHHIIIHH", 10, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data), len(n), 0)
    central.append(b"PK\x01\x02" + struct.pack("<H", 20) + head + struct.pack("<HHHII", 0, 0, 0, 0, at) + n.encode())
    local.append(b"PK\x03\x04" + head + n.encode() + data)
    at += len(local[-1])
local, central = b"".join(local), b"".join(central)
count = len(names) & 0xFFFF
end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(local), 0)
open(sys.argv[1], "wb").write(local + central + end)
)";
    support::write_file(dir / "make.py", py);
    ASSERT_EQ(support::shell("python3 " + q(dir / "make.py") + " " + q(dir / "WRAP.ZIP")), 0);
    auto r = run_tool("PKUNZIP.EXE", {"-d", (dir / "WRAP.ZIP").string(), target.string()});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;
    EXPECT_TRUE(fixtures::tree(dir / "work").empty());
}

// An entry that would replace a file already in the target is refused, the
// file kept as it was and nothing of the archive left beside it.
TEST_F(Unpacker, EntryMeetingAFileAlreadyInTheTargetIsRefused) {
    support::write_file(target / "OK.TXT", "there before");
    fixtures::write_zip(dir / "A.ZIP", {{"NEW.TXT", "new"}, {"OK.TXT", "from the archive"}});
    auto r = run_tool("PKUNZIP.EXE", {"-d", (dir / "A.ZIP").string(), target.string()});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;
    EXPECT_EQ(support::read_file(target / "OK.TXT"), "there before");
    EXPECT_FALSE(fs::exists(target / "NEW.TXT"));  // a refusal moves nothing in
}

// A target that is a symbolic link (planted in an upload directory under the
// work directory's name) would put the archive where the link points.
TEST_F(Unpacker, TargetThatIsASymbolicLinkIsRefused) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(target.parent_path());
    fs::create_directory_symlink(dir / "elsewhere", target);
    fixtures::write_zip(dir / "A.ZIP", {{"F.TXT", "f"}});
    auto r = run_tool("PKUNZIP.EXE", {"-d", (dir / "A.ZIP").string(), target.string()});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(fixtures::tree(dir / "elsewhere").empty());
}

TEST_F(Unpacker, NeverReportsADamagedOrMissingArchiveAsUnpacked) {
    support::write_file(dir / "JUNK.ZIP", "this is no archive at all");
    std::string good = fixtures::zip_bytes({{"A.TXT", std::string(4000, 'a')}});
    support::write_file(dir / "CUT.ZIP", good.substr(0, good.size() / 2));
    for (const char* name : {"JUNK.ZIP", "CUT.ZIP", "MISSING.ZIP"}) {
        SCOPED_TRACE(name);
        auto r = run_tool("PKUNZIP.EXE", {"-d", (dir / name).string(), target.string()});
        EXPECT_GE(r.exit_code, 1) << r.out;
        EXPECT_LT(r.exit_code, 124) << r.out;  // ended by itself, never waited
    }
}

// Stopped by a signal while it writes, the unpacker leaves nothing of the
// archive in the target and reports it not unpacked.
TEST_F(Unpacker, StoppedBySignalWhileUnpackingLeavesNothing) {
    support::write_file(dir / "make.py",
                        "import zipfile\n"
                        "with zipfile.ZipFile(" + q(dir / "MANY.ZIP") + ", 'w') as z:\n"
                        "    for i in range(20000): z.writestr('D%02d/F%05d.TXT' % (i % 50, i), 'x')\n");
    ASSERT_EQ(support::shell("python3 " + q(dir / "make.py")), 0);
    for (const auto& sig : stop_signals) {
        SCOPED_TRACE(sig.name);
        fs::remove_all(dir / "work");
        auto tool = adapters::start_tool("PKUNZIP.EXE", {"-d", (dir / "MANY.ZIP").string(), target.string()}, {},
                                         dir / "out");
        ASSERT_GT(tool.pid, 0);
        std::error_code ec;
        for (int i = 0; i < 3000 && (!fs::exists(target, ec) || fs::is_empty(target, ec)); ++i) ::usleep(1000);
        ::kill(tool.pid, SIGSTOP);  // it cannot finish before the signal
        bool started = fs::exists(target / "D00", ec);
        ::kill(tool.pid, sig.number);
        ::kill(tool.pid, SIGCONT);
        EXPECT_EQ(adapters::wait_for(tool.pid, 30), 1);
        EXPECT_TRUE(started);
        EXPECT_NE(support::read_file(tool.out).find(std::string("stopped by ") + sig.name), std::string::npos)
            << support::read_file(tool.out);
        EXPECT_TRUE(fs::is_empty(target));
    }
}

// With DRAVNIK_REASON set, every ending but success leaves one line saying
// why, for the checker's log; a file that is no archive at all ends with
// exit code 100 (the checker scans it as it is).
TEST_F(Unpacker, EveryEndingButSuccessSaysWhyInTheReasonFile) {
    const std::string good = fixtures::zip_bytes({{"A.TXT", std::string(4000, 'a')}});
    std::string bad_crc = good;
    bad_crc[30 + 5 + 100] ^= 0x01;  // in A.TXT's stored data
    struct row {
        const char* what;
        std::string content;  // "zip:" + the entries' case below, else the file's bytes
        std::vector<member> members;
        int exit_code;
        std::string reason;
    };
    const std::vector<row> rows = {
        {"unpacked", "zip:", {{"A.TXT", "a"}}, 0, ""},
        {"encrypted entry", "zip:", {{"A.TXT", "a"}, {"S.TXT", "s", false, true}}, 1, "encrypted"},
        {"name leaving the target", "zip:", {{"../EVIL.TXT", "e"}}, 1, "names a file outside the target"},
        {"two entries of one name", "zip:", {{"A.TXT", "a"}, {"./A.TXT", "b"}}, 1, "duplicate name"},
        {"name too long for the host", "zip:", {{std::string(300, 'N'), "n"}}, 1, "name the host cannot hold"},
        {"damaged bytes", bad_crc, {}, 1, "damaged"},
        {"cut short", good.substr(0, 60), {}, 1, "damaged"},
        {"ARJ", std::string("\x60\xEA\x28\x00", 4) + std::string(100, 'x'), {}, 1, "unknown archive kind"},
        {"text that begins like no archive's header", "ZOO BZh -lh `\xEA", {}, 100, "no archive"},
        {"no archive", "plain text", {}, 100, "no archive"},
        {"empty file", "", {}, 100, "no archive"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(dir / "work");
        fs::remove(dir / "reason");
        if (r.content == "zip:") fixtures::write_zip(dir / "UP.ZIP", r.members);
        else support::write_file(dir / "UP.ZIP", r.content);
        auto res = run_tool("PKUNZIP.EXE", {"-d", (dir / "UP.ZIP").string(), target.string()},
                            "DRAVNIK_REASON=" + q(dir / "reason"));
        EXPECT_EQ(res.exit_code, r.exit_code) << res.out;
        EXPECT_EQ(fs::exists(dir / "reason"), !r.reason.empty());
        if (!r.reason.empty()) {
            EXPECT_EQ(support::read_file(dir / "reason"), r.reason + "\n");
        }
        if (r.exit_code != 0) {
            EXPECT_TRUE(fixtures::tree(dir / "work").empty());
        }
    }
}

// The archive is the file named: a link in its place, or a directory, is
// not opened.
TEST_F(Unpacker, ArchiveNamedByALinkOrADirectoryIsNotOpened) {
    fixtures::write_zip(dir / "REAL.ZIP", {{"A.TXT", "a"}});
    fs::create_symlink(dir / "REAL.ZIP", dir / "LINK.ZIP");
    fs::create_directories(dir / "DIR.ZIP");
    for (const char* name : {"LINK.ZIP", "DIR.ZIP"}) {
        SCOPED_TRACE(name);
        auto res = run_tool("PKUNZIP.EXE", {"-d", (dir / name).string(), target.string()});
        EXPECT_EQ(res.exit_code, 1) << res.out;
        EXPECT_TRUE(fixtures::tree(dir / "work").empty());
    }
}

// Links, hard links and pipes stored in a tar (as bsdtar writes them) are
// refused whole, like a ZIP's link.
TEST_F(Unpacker, LinksAndSpecialFilesOfATarAreRefused) {
    struct row {
        const char* what;
        const char* make;  // in a directory holding F.TXT
    };
    for (const row& r : std::vector<row>{{"symbolic link", "ln -s /etc LINK"},
                                         {"hard link", "ln F.TXT HARD"},
                                         {"pipe", "mkfifo PIPE"}}) {
        SCOPED_TRACE(r.what);
        fs::remove_all(dir / "src");
        fs::remove_all(dir / "work");
        support::write_file(dir / "src" / "F.TXT", "f");
        ASSERT_EQ(support::shell("cd " + q(dir / "src") + " && " + r.make + " && bsdtar -cf " + q(dir / "UP.TAR") +
                                 " F.TXT $(ls | grep -v F.TXT)"),
                  0);
        auto res = run_tool("PKUNZIP.EXE", {"-d", (dir / "UP.TAR").string(), target.string()});
        EXPECT_EQ(res.exit_code, 1) << res.out;
        EXPECT_NE(res.out.find("refused"), std::string::npos) << res.out;
        EXPECT_TRUE(fixtures::tree(dir / "work").empty());
    }
}

class Scanner : public ::testing::Test {
protected:
    fs::path dir = support::temp_dir("scanner");
    fs::path work = dir / "QMR.$$$";
    std::string env;
    void SetUp() override {
        env = "DRAVNIK_CLAMAV_DB=" + support::shell_quote(fixtures::write_eicar_database(dir).string());
    }
    void TearDown() override { fs::remove_all(dir); }
    tool_result scan(const fs::path& d, const std::string& with_env) {
        return run_tool("SCAN.EXE", {d.string(), "/a", "/NOMEM"}, with_env);
    }
};

TEST_F(Scanner, WorkDirectoryOwnFilesAloneAndSubdirectoryWithEverythingBelow) {
    support::write_file(work / "CLEAN.TXT", "nothing here");
    support::write_file(work / "SUB" / "DEEP" / "EICAR.COM", fixtures::eicar());
    support::write_file(work / "OTHER" / "FINE.TXT", "fine");
    struct row { fs::path d; int code; };
    for (const row& c : {row{work, 0}, row{work / "SUB", 1}, row{work / "OTHER", 0}}) {
        SCOPED_TRACE(c.d.string());
        auto r = scan(c.d, env);
        EXPECT_EQ(r.exit_code, c.code) << r.out;
    }
    // A virus among the work directory's own files is found there.
    support::write_file(work / "EICAR.COM", fixtures::eicar());
    EXPECT_EQ(scan(work, env).exit_code, 1);
}

TEST_F(Scanner, ArchivesOwnQmrDirectoryIsScannedWithTheWorkDirectory) {
    // The checker reuses QMR.$$$ for its nested work directory and clears it
    // before that name gets a scan of its own.
    support::write_file(work / "QMR.$$$" / "X" / "EICAR.COM", fixtures::eicar());
    EXPECT_EQ(scan(work, env).exit_code, 1);
}

// ClamAV's own walk stops 15 directories down without a word; every file
// is found however deep it lies.
TEST_F(Scanner, FilesAnyNumberOfDirectoriesDownAreScanned) {
    fs::path deep;
    for (int i = 0; i < 24; ++i) deep /= "D" + std::to_string(i);
    struct row { fs::path virus; fs::path scanned; };
    for (const row& c : {row{work / "SUB" / deep / "EICAR.COM", work / "SUB"},
                         row{work / "QMR.$$$" / deep / "EICAR.COM", work}}) {
        SCOPED_TRACE(c.virus.string());
        fs::remove_all(work);
        support::write_file(work / "CLEAN.TXT", "clean");
        support::write_file(c.virus, fixtures::eicar());
        auto r = scan(c.scanned, env);
        EXPECT_EQ(r.exit_code, 1) << r.out;
    }
}

// No signature database (ClamAV as installed, before its first update), a
// database file that is not there, nothing to scan: never a clean scan.
TEST_F(Scanner, IncompleteScanIsExitCode2) {
    support::write_file(work / "A.TXT", "a");
    fs::create_directories(dir / "EMPTYDB");
    struct row { const char* what; fs::path scanned; std::string with_env; };
    for (const row& c : {row{"empty database directory", work, "DRAVNIK_CLAMAV_DB=" + (dir / "EMPTYDB").string()},
                         row{"missing database file", work, "DRAVNIK_CLAMAV_DB=" + (dir / "none.ndb").string()},
                         row{"missing directory", dir / "MISSING", env}}) {
        SCOPED_TRACE(c.what);
        auto r = scan(c.scanned, c.with_env);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find("scan not completed"), std::string::npos) << r.out;
    }
}

// Names reach clamscan through its file list alone: a directory and files
// named like options or patterns are scanned as themselves, and nothing is
// removed; the reason file names the signature found.
TEST_F(Scanner, NamesThatLookLikeOptionsOrPatternsAreScannedAsThemselves) {
    const fs::path odd = dir / "--remove=yes";
    support::write_file(odd / "[a].COM", fixtures::eicar());
    support::write_file(odd / "a.COM", "clean");
    support::write_file(odd / "-r" / "*.TXT", fixtures::eicar());
    support::write_file(odd / "-r" / "x.TXT", "clean");
    for (const std::string& scanned : {std::string("--remove=yes"), std::string("--remove=yes/-r")}) {
        SCOPED_TRACE(scanned);
        fs::remove(dir / "reason");
        auto r = scan(scanned, "cd " + support::shell_quote(dir.string()) + " && " + env +
                                   " DRAVNIK_REASON=" + support::shell_quote((dir / "reason").string()));
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(support::read_file(dir / "reason"), "virus: Eicar-Test-Dravnik.UNOFFICIAL\n") << r.out;
        EXPECT_EQ(r.out.find("a.COM: Eicar"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("x.TXT: Eicar"), std::string::npos) << r.out;
    }
    EXPECT_EQ(support::read_file(odd / "[a].COM"), fixtures::eicar());
    EXPECT_EQ(support::read_file(odd / "-r" / "*.TXT"), fixtures::eicar());
}

TEST_F(Scanner, DirectoryThatIsASymbolicLinkIsNoCompleteScan) {
    support::write_file(dir / "elsewhere" / "EICAR.COM", fixtures::eicar());
    fs::create_directory_symlink(dir / "elsewhere", work);
    EXPECT_EQ(scan(work, env).exit_code, 2);
    fs::create_directories(dir / "REAL");
    fs::create_directory_symlink(dir / "elsewhere", dir / "REAL" / "SUB");
    EXPECT_EQ(scan(dir / "REAL" / "SUB", env).exit_code, 2);
}

// Run as an ordinary user, a directory it cannot read makes the scan
// incomplete, wherever it lies (skipped when not root or without "nobody").
TEST_F(Scanner, UnreadableDirectoryIsNoCompleteScan) {
    if (support::shell("[ \"$(id -u)\" = 0 ] && su nobody -s /bin/sh -c true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and the user nobody";
    support::write_file(work / "A.TXT", "a");
    support::write_file(work / "QMR.$$$" / "X" / "F.TXT", "f");
    support::write_file(work / "SUB" / "X" / "F.TXT", "f");
    ASSERT_EQ(support::shell("chmod -R a+rX " + support::shell_quote(dir.string())), 0);
    fs::permissions(work / "QMR.$$$" / "X", fs::perms::owner_all);
    fs::permissions(work / "SUB" / "X", fs::perms::owner_all);
    for (const fs::path& d : {work, work / "SUB"}) {
        SCOPED_TRACE(d.string());
        std::string inner = env + " " + support::shell_quote(support::bin("tools/SCAN.EXE")) + " " +
                            support::shell_quote(d.string()) + " /a /NOMEM";
        EXPECT_EQ(support::shell("su nobody -s /bin/sh -c " + support::shell_quote(inner) + " >/dev/null 2>&1"), 2);
    }
}

// Files the scanner finds but cannot name to ClamAV are never passed: one
// below a path longer than the host takes whole, one whose name holds a
// line end (clamscan reads its list of files a line a name), and, as
// another user, one in a directory that may be read but not entered.
TEST_F(Scanner, FilesItCannotNameToClamAVAreNoCompleteScan) {
    support::write_file(work / "SUB" / "CLEAN", "clean");
    struct row { const char* what; std::string make; };
    for (const row& c : std::vector<row>{
             {"a path past the host's limit",
              "python3 -c \"import os, shutil\nw = os.getcwd()\nos.chdir('SUB')\nfor i in range(40):\n"
              "    os.mkdir('D%0120d' % i)\n    os.chdir('D%0120d' % i)\nshutil.copy(w + '/EICAR.COM', '.')\""},
             {"a carriage return ending a name", "cp EICAR.COM \"SUB/CLEAN$(printf '\\r')\""},
             {"a line feed inside a name", "n=$(printf 'X\\nCLEAN') && cp EICAR.COM \"SUB/$n\""},
         }) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        support::write_file(work / "SUB" / "CLEAN", "clean");
        support::write_file(work / "EICAR.COM", fixtures::eicar());
        ASSERT_EQ(support::shell("cd " + q(work) + " && " + c.make), 0);
        fs::remove(work / "EICAR.COM");
        auto r = scan(work / "SUB", env);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find("scan not completed"), std::string::npos) << r.out;
        support::shell("rm -rf " + q(work));
    }
    if (support::shell("[ \"$(id -u)\" = 0 ] && su nobody -s /bin/sh -c true >/dev/null 2>&1") != 0) return;
    fs::remove_all(work);
    support::write_file(work / "SUB" / "X" / "EICAR.COM", fixtures::eicar());
    ASSERT_EQ(support::shell("chmod -R a+rX " + q(dir) + " && chmod a=r " + q(work / "SUB" / "X")), 0);
    std::string inner = env + " " + support::shell_quote(support::bin("tools/SCAN.EXE")) + " " + q(work / "SUB") +
                        " /a /NOMEM";
    EXPECT_EQ(support::shell("su nobody -s /bin/sh -c " + support::shell_quote(inner) + " >/dev/null 2>&1"), 2);
    fs::permissions(work / "SUB" / "X", fs::perms::owner_all);
}

// A work directory with subdirectories alone has nothing to scan of its
// own (its subdirectories get scans of their own): answered at once, with
// no scanner asked, not even one that could not scan at all.
TEST_F(Scanner, WorkDirectoryWithoutFilesOfItsOwnAsksNoScanner) {
    support::write_file(work / "SUB" / "EICAR.COM", fixtures::eicar());
    fs::create_directories(work / "EMPTY");
    for (const std::string& with : {"DRAVNIK_CLAMAV_DB=" + q(dir / "none.ndb"),
                                    "DRAVNIK_CLAMD_CONF=" + q(dir / "none.conf")}) {
        SCOPED_TRACE(with);
        auto r = scan(work, with);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(": no files"), std::string::npos) << r.out;
    }
    EXPECT_EQ(scan(work / "SUB", env).exit_code, 1);
}

TEST_F(Scanner, EmptyWorkDirectoryIsClean) {
    fs::create_directories(work);
    EXPECT_EQ(scan(work, env).exit_code, 0);
}

TEST_F(Scanner, FileBeyondClamAVsSizeLimitIsNeverPassed) {
    // ClamAV skips larger files without a word unless told to report them;
    // reported, it is a scan not completed that names the file and the limit.
    fs::create_directories(work);
    {
        std::ofstream(work / "HUGE.DAT").put('x');
    }
    fs::resize_file(work / "HUGE.DAT", uintmax_t(2200) << 20);  // sparse: no disk used
    auto r = scan(work, env);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("HUGE.DAT: beyond the scanner's MaxFileSize limit"), std::string::npos) << r.out;
}

// An archive nested `levels` deep around one clean file, as the bytes of the
// outermost.
std::string nested_zip(int levels) {
    auto scratch = support::temp_dir("nested");
    support::write_file(scratch / "make.py",
                        "import io, sys, zipfile\n"
                        "data, name = b'clean', 'LEAF.TXT'\n"
                        "for i in range(" + std::to_string(levels) + "):\n"
                        "    b = io.BytesIO()\n"
                        "    with zipfile.ZipFile(b, 'w') as z: z.writestr(name, data)\n"
                        "    data, name = b.getvalue(), 'L%02d.ZIP' % i\n"
                        "sys.stdout.buffer.write(data)\n");
    support::shell("python3 " + support::shell_quote((scratch / "make.py").string()) + " >" +
                   support::shell_quote((scratch / "out").string()));
    std::string bytes = support::read_file(scratch / "out");
    fs::remove_all(scratch);
    return bytes;
}

// What ClamAV could not open or did not look at whole is a scan not
// completed, with the file and why; a virus stays a virus, also beside it.
TEST_F(Scanner, WhatClamAVCouldNotLookAtIsNotCompletedAndAVirusBesideItWins) {
    const std::string eicar = fixtures::eicar();
    const std::string encrypted = fixtures::zip_bytes({{"EICAR.COM", eicar, false, true}});
    struct row {
        const char* what;
        std::vector<member> files;  // written into the work directory
        int code;
        const char* says;
    };
    const std::vector<row> cases = {
        {"encrypted archive under another name", {{"DATA.DAT", encrypted}}, 2,
         "DATA.DAT: encrypted, unreadable to the scanner (Heuristics.Encrypted.Zip)"},
        {"encrypted archive named as one", {{"SUB.ZIP", encrypted}}, 2, "SUB.ZIP: encrypted"},
        {"archives nested deeper than the scanner goes", {{"DEEP.DAT", nested_zip(70)}}, 2,
         "DEEP.DAT: beyond the scanner's MaxRecursion limit"},
        {"a virus beside encrypted content", {{"DATA.DAT", encrypted}, {"EICAR.COM", eicar}}, 1, "VIRUS FOUND"},
        {"a virus in an archive under another name",
         {{"DATA.DAT", fixtures::zip_bytes({{"EICAR.COM", eicar}})}}, 1, "VIRUS FOUND"},
        {"a clean archive under another name", {{"DATA.DAT", fixtures::zip_bytes({{"A.TXT", "a"}})}}, 0,
         "no virus found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        support::write_file(work / "README.TXT", "clean");
        for (const auto& f : c.files) support::write_file(work / f.name, f.content);
        auto r = scan(work, env);
        EXPECT_EQ(r.exit_code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// A temporary directory without room, for the scanner's own file list or for
// what ClamAV unpacks to look inside an archive, is a scan not completed;
// with room, the same files give the virus inside.  (A file system of its
// own, mounted in a mount namespace of its own.)
TEST_F(Scanner, FullTemporaryDirectoryIsNoCompleteScan) {
    fs::create_directories(dir / "T");
    if (support::shell("unshare -m sh -c " + q("mount -t tmpfs tmpfs " + q(dir / "T")) + " >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    std::mt19937 random(14);
    std::string noise(2 << 20, '\0');
    for (char& c : noise) c = char(random());
    support::write_file(work / "README.TXT", "clean");
    support::write_file(work / "DATA.DAT", fixtures::zip_bytes({{"BIG.BIN", noise + fixtures::eicar()}}));
    ASSERT_EQ(scan(work, env).exit_code, 1);

    struct row { const char* what; const char* size; bool fill; const char* left; };
    for (const row& c : {row{"no room at all", "64k", true, "FILL\n"}, row{"room for the list alone", "256k", false, ""}}) {
        SCOPED_TRACE(c.what);
        std::string inner = std::string("mount -t tmpfs -o size=") + c.size + " tmpfs " + q(dir / "T") + " || exit 99\n";
        if (c.fill) inner += "dd if=/dev/zero of=" + q(dir / "T" / "FILL") + " bs=4096 >/dev/null 2>&1\n";
        inner += env + " TMPDIR=" + q(dir / "T") + " " + q(support::bin("tools/SCAN.EXE")) + " " + q(work) +
                 " /a /NOMEM </dev/null >" + q(dir / "out") + " 2>&1\n"
                 "rc=$?\nls -A " + q(dir / "T") + " >" + q(dir / "left") + "\nexit $rc\n";
        support::write_file(dir / "full.sh", inner);
        EXPECT_EQ(support::shell("unshare -m sh " + q(dir / "full.sh")), 2) << support::read_file(dir / "out");
        EXPECT_NE(support::read_file(dir / "out").find("scan not completed"), std::string::npos);
        EXPECT_EQ(support::read_file(dir / "left"), c.left);
    }
}

// Stopped by a signal while ClamAV runs, the scanner stops it, leaves
// nothing in the temporary directory and ends as not completed.  ClamAV
// waits here on a database that is a named pipe nobody writes.
TEST_F(Scanner, StoppedBySignalStopsClamAVAndLeavesNothing) {
    support::write_file(work / "A.TXT", "a");
    fs::create_directories(dir / "SLOWDB");
    fs::create_directories(dir / "TMP");
    ASSERT_EQ(support::shell("mkfifo " + q(dir / "SLOWDB" / "eicar.ndb")), 0);
    for (const auto& sig : stop_signals) {
        SCOPED_TRACE(sig.name);
        auto tool = adapters::start_tool("SCAN.EXE", {work.string(), "/a", "/NOMEM"},
                                         {{"DRAVNIK_CLAMAV_DB", (dir / "SLOWDB").string()},
                                          {"TMPDIR", (dir / "TMP").string()}},
                                         dir / "out");
        ASSERT_GT(tool.pid, 0);
        pid_t clamscan = adapters::child_named(tool.pid, "clamscan", 30);
        ASSERT_GT(clamscan, 0) << support::read_file(tool.out);
        ::kill(tool.pid, sig.number);
        EXPECT_EQ(adapters::wait_for(tool.pid, 30), 2);
        EXPECT_NE(support::read_file(tool.out).find(std::string("scan not completed: stopped by ") + sig.name),
                  std::string::npos)
            << support::read_file(tool.out);
        EXPECT_FALSE(adapters::process_exists(clamscan));
        if (adapters::process_exists(clamscan)) ::kill(clamscan, SIGKILL);  // never left waiting
        EXPECT_TRUE(fs::is_empty(dir / "TMP"));
    }
}

}  // namespace
