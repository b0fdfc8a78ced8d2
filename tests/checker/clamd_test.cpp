// The shipped scanner (tools/SCAN.EXE) on a real ClamAV daemon that the
// tests start themselves (their own configuration, socket, TCP port on
// 127.0.0.1 and EICAR-only database), never the system's.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/checker/adapter_tools.h"
#include "tests/checker/fixtures.h"
#include "tests/support/run.h"
#include "tools/scan/clamd_conf.h"

namespace fs = std::filesystem;
using adapters::trusted_settings;
using fixtures::member;

namespace {

std::string q(const fs::path& p) { return support::shell_quote(p.string()); }

// One daemon for the suite: it reports what it does not look at, looks at
// 1 MiB of a file at most and takes 4 MiB over TCP at most.
class Daemon : public ::testing::Test {
protected:
    static inline fs::path home;
    static inline std::unique_ptr<adapters::clamd> daemon;
    static inline bool running = false;
    static void SetUpTestSuite() {
        home = support::temp_dir("clamd");
        daemon = std::make_unique<adapters::clamd>();
        running = daemon->start(home / "daemon", trusted_settings + "MaxFileSize 1M\nStreamMaxLength 4M\n");
    }
    static void TearDownTestSuite() {
        daemon.reset();  // stopped by its PID
        fs::remove_all(home);
    }

    fs::path dir = support::temp_dir("daemon-test");
    fs::path work = dir / "QMR.$$$";
    void SetUp() override { ASSERT_TRUE(running) << "clamd did not start:\n" << daemon->log(); }
    void TearDown() override { fs::remove_all(dir); }

    // The daemon named by its own clamd.conf, by its local socket alone, by
    // its TCP port alone.
    struct named {
        const char* how;
        fs::path conf;
    };
    std::vector<named> every_way() const {
        return {{"its own clamd.conf", home / "daemon" / "clamd.conf"},
                {"local socket", daemon->local_conf(trusted_settings)},
                {"TCP", daemon->tcp_conf(trusted_settings)}};
    }
    static adapters::tool_result scan(const fs::path& d, const fs::path& conf, const std::string& more_env = "") {
        return adapters::run_tool("SCAN.EXE", {d.string(), "/a", "/NOMEM"},
                                  "DRAVNIK_CLAMD_CONF=" + q(conf) + " " + more_env);
    }
    void fill_work(const std::vector<member>& files) {
        fs::remove_all(work);
        support::write_file(work / "README.TXT", "clean");
        for (const auto& f : files) support::write_file(work / f.name, f.content);
    }
};

TEST_F(Daemon, EveryWayFindsEicarInANestedArchiveAndPassesACleanOne) {
    const std::string infected =
        fixtures::zip_bytes({{"DEEPER.ZIP", fixtures::zip_bytes({{"A/EICAR.COM", fixtures::eicar()}})}});
    const std::string clean = fixtures::zip_bytes({{"DEEPER.ZIP", fixtures::zip_bytes({{"A/README.TXT", "a"}})}});
    for (const auto& way : every_way()) {
        SCOPED_TRACE(way.how);
        fill_work({{"SUB/INNER.ZIP", infected}});
        auto r = scan(work / "SUB", way.conf);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("INNER.ZIP: Eicar-Test-Dravnik"), std::string::npos) << r.out;
        fill_work({{"SUB/INNER.ZIP", clean}});
        r = scan(work / "SUB", way.conf);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(scan(work, way.conf).exit_code, 0);
    }
}

// Through either socket, what the daemon did not look at is a scan not
// completed, naming the file; a virus beside it wins.
TEST_F(Daemon, WhatTheDaemonDidNotLookAtIsNotCompleted) {
    const std::string encrypted = fixtures::zip_bytes({{"EICAR.COM", fixtures::eicar(), false, true}});
    struct row {
        const char* what;
        std::vector<member> files;
        int code;
        const char* says;
    };
    const std::vector<row> cases = {
        {"encrypted archive under another name", {{"DATA.DAT", encrypted}}, 2,
         "DATA.DAT: encrypted, unreadable to the scanner (Heuristics.Encrypted.Zip)"},
        {"file over the daemon's MaxFileSize", {{"BIG.BIN", std::string(2 << 20, 'b')}}, 2, "BIG.BIN: beyond"},
        // Over TCP beyond its StreamMaxLength as well.
        {"file over every limit", {{"HUGE.BIN", std::string(5 << 20, 'h')}}, 2, "scan not completed"},
        {"a virus beside encrypted content", {{"DATA.DAT", encrypted}, {"EICAR.COM", fixtures::eicar()}}, 1,
         "VIRUS FOUND"},
    };
    for (const auto& way : every_way()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.how) + ": " + c.what);
            fill_work(c.files);
            auto r = scan(work, way.conf);
            EXPECT_EQ(r.exit_code, c.code) << r.out;
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        }
    }
}

// A daemon set up as ClamAV ships it passes a file over its MaxFileSize and
// an encrypted archive as clean; the scanner refuses it, naming what to set.
TEST_F(Daemon, DaemonThatWouldPassWhatItDidNotLookAtIsRefused) {
    adapters::clamd lax;
    ASSERT_TRUE(lax.start(dir / "lax", "MaxFileSize 1M\n")) << lax.log();
    const fs::path conf = dir / "lax" / "clamd.conf";
    const std::vector<std::vector<member>> uploads = {
        {{"BIG.BIN", std::string(2 << 20, 'b')}},
        {{"DATA.DAT", fixtures::zip_bytes({{"EICAR.COM", fixtures::eicar(), false, true}})}},
    };
    for (const auto& files : uploads) {
        SCOPED_TRACE(files[0].name);
        fill_work(files);
        // What the daemon itself answers: nothing found.
        EXPECT_EQ(support::shell("clamdscan --config-file=" + q(conf) + " --fdpass --no-summary " + q(work) +
                                 " </dev/null >/dev/null 2>&1"),
                  0);
        auto r = scan(work, conf);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find("it is used once its configuration has AlertExceedsMax yes, AlertEncrypted yes"),
                  std::string::npos)
            << r.out;
    }
}

// The configuration is checked before anything is scanned; each row names
// the running daemon, so that only its settings decide.
TEST_F(Daemon, ConfigurationDecidesWhetherTheDaemonIsUsed) {
    fill_work({{"EICAR.COM", fixtures::eicar()}});
    const std::string socket = "LocalSocket " + daemon->socket().string() + "\n";
    struct row {
        const char* what;
        std::string conf;  // written to the file DRAVNIK_CLAMD_CONF names; empty: no file
        std::string more_env;
        int code;
        const char* says;
    };
    const std::vector<row> cases = {
        {"limits not reported", socket + "AlertEncrypted yes\n", "", 2, "has AlertExceedsMax yes\n"},
        {"limits reported off", socket + "AlertExceedsMax no\nAlertEncrypted yes\n", "", 2,
         "has AlertExceedsMax yes\n"},
        {"encryption not reported", socket + "AlertExceedsMax yes\n", "", 2, "has AlertEncrypted yes\n"},
        {"encrypted archives alone reported", socket + "AlertExceedsMax yes\nAlertEncryptedArchive yes\n", "", 2,
         "has AlertEncrypted yes\n"},
        {"archives not opened", socket + trusted_settings + "ScanArchive no\n", "", 2, "has ScanArchive yes\n"},
        {"PDF files not opened", socket + trusted_settings + "ScanPDF no\n", "", 2, "has ScanPDF yes\n"},
        {"OneNote files not opened", socket + trusted_settings + "ScanOneNote no\n", "", 2, "has ScanOneNote yes\n"},
        {"images not opened", socket + trusted_settings + "ScanImage false\n", "", 2, "has ScanImage yes\n"},
        {"paths excluded", socket + trusted_settings + "ExcludePath ^/\n", "", 2, "has no ExcludePath\n"},
        {"no daemon named", trusted_settings, "", 2, "names no ClamAV daemon"},
        {"unreadable configuration", socket + trusted_settings + "NoSuchOption yes\n", "", 2,
         "cannot read the configuration of the ClamAV daemon"},
        {"no configuration file", "", "", 2, "cannot read DRAVNIK_CLAMD_CONF"},
        {"a database for clamscan as well", socket + trusted_settings,
         "DRAVNIK_CLAMAV_DB=" + q(fixtures::write_eicar_database(dir)), 2, "both set"},
        {"both kinds of encrypted content reported",
         socket + "AlertExceedsMax yes\nAlertEncryptedArchive yes\nAlertEncryptedDoc yes\n", "", 1, "VIRUS FOUND"},
        {"everything reported", socket + trusted_settings, "", 1, "VIRUS FOUND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "named.conf");
        if (!c.conf.empty()) support::write_file(dir / "named.conf", c.conf);
        auto r = scan(work, dir / "named.conf", c.more_env);
        EXPECT_EQ(r.exit_code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// A named daemon that does not answer is a scan not completed, never a
// fall-back to clamscan or to the system's daemon.
TEST_F(Daemon, NamedDaemonThatDoesNotAnswerIsNotCompleted) {
    fill_work({});
    adapters::clamd gone;
    ASSERT_TRUE(gone.start(dir / "gone", trusted_settings)) << gone.log();
    const std::vector<fs::path> confs = {gone.local_conf(trusted_settings), gone.tcp_conf(trusted_settings)};
    gone.stop();
    for (const auto& conf : confs) {
        SCOPED_TRACE(conf.filename().string());
        auto r = scan(work, conf);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find("scan not completed: the ClamAV daemon of " + conf.string() + " does not answer"),
                  std::string::npos)
            << r.out;
    }
}

// The checker with the shipped tools and the daemon named in its
// environment, as a BBS node that scans on another machine runs it.
TEST_F(Daemon, DravnikScansOnTheNamedDaemon) {
    const fs::path root = dir / "C", up = root / "UP", tools = root / "TOOLS", bbs = root / "BBS";
    fs::create_directories(tools);
    fs::create_directories(bbs);
    for (const char* tool : {"PKUNZIP.EXE", "SCAN.EXE"})
        fs::copy(support::bin(std::string("tools/") + tool), tools / tool);
    const std::string eicar = fixtures::eicar();
    fixtures::write_zip(up / "CLEAN.ZIP", {{"README.TXT", "clean"}, {"DOCS/MANUAL.TXT", "manual"}});
    fixtures::write_zip(up / "NESTED.ZIP",
                        {{"README.TXT", "x"}, {"INNER.ZIP", fixtures::zip_bytes({{"A/B/EICAR.COM", eicar}})}});
    fixtures::write_zip(up / "SECRET.ZIP",
                        {{"README.TXT", "x"}, {"DATA.DAT", fixtures::zip_bytes({{"EICAR.COM", eicar, false, true}})}});
    support::run_request request;
    request.program = "dravnik";
    request.args = {"/TEST:C:\\UP", "/SCAN:C:\\TOOLS"};
    request.env = {{"DOS_DRIVE_C", root.string()},
                   {"DOS_TICK_HZ", "2000"},
                   {"DRAVNIK_CLAMD_CONF", daemon->tcp_conf(trusted_settings).string()}};
    request.keys = "k";
    request.cwd = bbs;
    auto res = support::run(request);
    EXPECT_NE(res.out.find("\r\nPASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\CLEAN.ZIP\r\n"), std::string::npos)
        << res.out;
    EXPECT_NE(res.out.find("\r\nFAILED VIRUS TEST, Main File - C:\\UP\\NESTED.ZIP\r\n"), std::string::npos);
    EXPECT_NE(res.out.find("\r\nINCOMPLETE VIRUS TEST - C:\\UP\\SECRET.ZIP\r\n"), std::string::npos);
    EXPECT_NE(res.out.find("DATA.DAT: encrypted"), std::string::npos);
    EXPECT_EQ(res.out.find("PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\SECRET.ZIP"), std::string::npos);
    EXPECT_EQ(res.out.find("PASSED VIRUS TEST, COMPLETE FILE - C:\\UP\\NESTED.ZIP"), std::string::npos);
    EXPECT_EQ(res.exit_code, 1);
}

// Without clamconf, a configuration in plain form is still read and the
// daemon used; one in another form cannot be checked and is refused, never
// trusted unread.  With clamconf it reads as before.
TEST_F(Daemon, PlainConfigurationNeedsNoClamconf) {
    fill_work({{"EICAR.COM", fixtures::eicar()}});
    fs::create_directories(dir / "nothing");
    const std::string socket = daemon->socket().string();
    const fs::path plain = dir / "plain.conf", quoted = dir / "quoted.conf";
    support::write_file(plain, "# the scanning daemon\nLocalSocket " + socket + "\n" + trusted_settings);
    support::write_file(quoted, "LocalSocket \"" + socket + "\"\n" + trusted_settings);
    struct row {
        fs::path conf;
        bool clamconf;
        int code;
        const char* says;
    };
    for (const row& c : {row{plain, false, 1, "VIRUS FOUND"}, row{quoted, false, 2, "clamconf is not installed"},
                         row{quoted, true, 1, "VIRUS FOUND"}}) {
        SCOPED_TRACE(c.conf.filename().string() + (c.clamconf ? " with clamconf" : " without clamconf"));
        std::map<std::string, std::string> env = {{"DRAVNIK_CLAMD_CONF", c.conf.string()}};
        if (!c.clamconf) env["PATH"] = (dir / "nothing").string();
        auto tool = adapters::start_tool("SCAN.EXE", {work.string(), "/a", "/NOMEM"}, env, dir / "out");
        ASSERT_GT(tool.pid, 0);
        EXPECT_EQ(adapters::wait_for(tool.pid, 30), c.code) << support::read_file(dir / "out");
        EXPECT_NE(support::read_file(dir / "out").find(c.says), std::string::npos) << support::read_file(dir / "out");
    }
}

// ---------------------------------------------------------------------------
// A stand-in daemon: answers no real one gives, and one that never answers

class Answers : public ::testing::Test {
protected:
    fs::path dir = support::temp_dir("answers");
    fs::path work = dir / "QMR.$$$";
    fs::path conf = dir / "clamd.conf";
    void SetUp() override {
        support::write_file(work / "README.TXT", "clean");
        support::write_file(conf, "LocalSocket " + (dir / "clamd.sock").string() + "\n" + trusted_settings);
    }
    void TearDown() override { fs::remove_all(dir); }
};

// Only the daemon's exact OK, on one line and for the descriptor asked
// about, passes a file; anything else it may say, or its silence, is a
// scan not completed, and a finding is judged by its name.  The reason
// file says why in a few words, and is not written for a clean scan.
TEST_F(Answers, AnythingButAnExactOkIsNoCleanScan) {
    struct row {
        const char* reply;
        int code;
        const char* says;
        const char* reason;  // nullptr: none written
    };
    const char* error = "scan not completed: scanner error\n";
    const std::vector<row> cases = {
        {"fd[9]: OK", 0, "no virus found", nullptr},
        {"fd[9]: Win.Test.Fake FOUND", 1, "README.TXT: Win.Test.Fake FOUND", "virus: Win.Test.Fake\n"},
        {"fd[9]: Heuristics.Encrypted.Zip FOUND", 2, "README.TXT: encrypted, unreadable to the scanner",
         "scan not completed: encrypted\n"},
        // With ExtendedDetectionInfo, the name carries the file's hash and size.
        {"fd[9]: Heuristics.Limits.Exceeded.MaxScanSize(0123abcd:5) FOUND", 2,
         "README.TXT: beyond the scanner's MaxScanSize limit",
         "scan not completed: beyond the scanner's MaxScanSize limit\n"},
        {"fd[9]: lstat() failed: No such file or directory. ERROR", 2, "lstat() failed", error},
        {"fd[9]: OKAY", 2, "not everything could be scanned", error},
        {"fd[9]: OK, probably", 2, "not everything could be scanned", error},
        // The answer to a stream, or to no descriptor, is not the answer asked for.
        {"stream: OK", 2, "not everything could be scanned", error},
        {"fd[]: OK", 2, "not everything could be scanned", error},
        {"fd[9]: OK\nfd[9]: OK", 2, "not everything could be scanned", error},
        {"fd[9]: OK\n", 2, "not everything could be scanned", error},
        {"OK", 2, "not everything could be scanned", error},
        {"PONG", 2, "not everything could be scanned", error},
        {"", 2, "not everything could be scanned", error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        adapters::fake_clamd fake;
        ASSERT_TRUE(fake.start(dir / "clamd.sock", c.reply));
        fs::remove(dir / "reason");
        auto r = adapters::run_tool("SCAN.EXE", {work.string(), "/a", "/NOMEM"},
                                    "DRAVNIK_CLAMD_CONF=" + q(conf) + " DRAVNIK_REASON=" + q(dir / "reason"));
        fake.stop();
        fs::remove(dir / "clamd.sock");
        EXPECT_EQ(r.exit_code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(fake.connections(), 1);
        if (c.reason)
            EXPECT_EQ(support::read_file(dir / "reason"), c.reason);
        else
            EXPECT_FALSE(fs::exists(dir / "reason"));
    }
}

// A daemon that answers PING and then nothing, or trickles its answer,
// holds the scan no longer than DRAVNIK_CLAMD_TIMEOUT: the scan is not
// completed, saying so, and the reason is "timeout".
TEST_F(Answers, DaemonThatStopsAnsweringTimesOut) {
    using manner = adapters::fake_clamd::manner;
    struct row {
        const char* what;
        manner answering;
        const char* says;
    };
    for (const auto& c : {row{"silent after PING", manner::silent, "testing what it reports"},
                          row{"trickling", manner::trickle, "waiting for the answer for"}}) {
        SCOPED_TRACE(c.what);
        adapters::fake_clamd fake;
        ASSERT_TRUE(fake.start(dir / "clamd.sock", "fd[9]: OK", c.answering));
        fs::remove(dir / "reason");
        auto started = std::chrono::steady_clock::now();
        auto tool = adapters::start_tool(
            "SCAN.EXE", {work.string(), "/a", "/NOMEM"},
            {{"DRAVNIK_CLAMD_CONF", conf.string()}, {"DRAVNIK_CLAMD_TIMEOUT", "1"}, {"DRAVNIK_REASON", (dir / "reason").string()}},
            dir / "out");
        ASSERT_GT(tool.pid, 0);
        EXPECT_EQ(adapters::wait_for(tool.pid, 20), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        const std::string out = support::read_file(dir / "out");
        EXPECT_NE(out.find("gave no answer within 1 seconds (DRAVNIK_CLAMD_TIMEOUT)"), std::string::npos) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(support::read_file(dir / "reason"), "timeout\n");
        fake.stop();
        fs::remove(dir / "clamd.sock");
    }
}

// A timeout that is no number of seconds is refused before any scan.
TEST_F(Answers, TimeoutMustBeSeconds) {
    adapters::fake_clamd fake;
    ASSERT_TRUE(fake.start(dir / "clamd.sock", "fd[9]: OK"));
    for (const char* value : {"0", "-5", "1.5", "ten", "86401", "99999999999"}) {
        SCOPED_TRACE(value);
        auto r = adapters::run_tool("SCAN.EXE", {work.string(), "/a", "/NOMEM"},
                                    "DRAVNIK_CLAMD_CONF=" + q(conf) + " DRAVNIK_CLAMD_TIMEOUT=" + q(value));
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find("DRAVNIK_CLAMD_TIMEOUT is to be a number of seconds"), std::string::npos) << r.out;
    }
    EXPECT_EQ(fake.handed(), 0);
    auto r = adapters::run_tool("SCAN.EXE", {work.string(), "/a", "/NOMEM"},
                                "DRAVNIK_CLAMD_CONF=" + q(conf) + " DRAVNIK_CLAMD_TIMEOUT=86400");
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// A file replaced after it was listed (by a link, or by another file under
// its name) is not scanned in its place: the scan is not completed.
TEST_F(Answers, FileReplacedAfterListingIsNotScannedInItsPlace) {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) support::write_file(work / name, "clean");
    support::write_file(dir / "elsewhere.txt", "clean");
    adapters::fake_clamd fake;
    ASSERT_TRUE(fake.start(dir / "clamd.sock", "fd[9]: OK"));
    // While the first file is scanned, every file is replaced: a link for
    // one, a new file of the same content for the others.
    bool replaced = false;
    fake.on_file = [&] {
        if (replaced) return;
        replaced = true;
        for (const char* name : {"README.TXT", "A.TXT", "B.TXT"}) {
            fs::remove(work / name);
            support::write_file(work / name, "clean");
        }
        fs::remove(work / "C.TXT");
        fs::create_symlink(dir / "elsewhere.txt", work / "C.TXT");
    };
    auto r = adapters::run_tool("SCAN.EXE", {work.string(), "/a", "/NOMEM"}, "DRAVNIK_CLAMD_CONF=" + q(conf));
    fake.stop();
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("not the file listed any more ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(fake.connections(), 1) << r.out;
}

// Stopped by a signal while the daemon keeps it waiting, the scanner ends
// at once as not completed.
TEST_F(Answers, StoppedWhileTheDaemonIsSilentEndsAtOnce) {
    for (const auto& [number, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        adapters::fake_clamd fake;
        ASSERT_TRUE(fake.start(dir / "clamd.sock", "", adapters::fake_clamd::manner::silent));
        auto tool = adapters::start_tool("SCAN.EXE", {work.string(), "/a", "/NOMEM"},
                                         {{"DRAVNIK_CLAMD_CONF", conf.string()}}, dir / "out");
        ASSERT_GT(tool.pid, 0);
        for (int i = 0; i < 1000 && fake.handed() == 0; ++i) support::shell("sleep 0.01");
        ASSERT_EQ(fake.handed(), 1);
        ::kill(tool.pid, number);
        EXPECT_EQ(adapters::wait_for(tool.pid, 10), 2);
        EXPECT_NE(support::read_file(tool.out).find(std::string("scan not completed: stopped by ") + name),
                  std::string::npos)
            << support::read_file(tool.out);
        fake.stop();
        fs::remove(dir / "clamd.sock");
    }
}

// ---------------------------------------------------------------------------
// A clamd.conf read without clamconf, held against clamconf's reading

class ConfReading : public ::testing::Test {
protected:
    fs::path dir = support::temp_dir("clamd-conf");
    void SetUp() override {
        if (support::shell("command -v clamconf >/dev/null 2>&1") != 0) GTEST_SKIP() << "clamconf is not installed";
    }
    void TearDown() override { fs::remove_all(dir); }
    // clamconf's reading of `text`; nothing when it cannot read it.
    std::optional<clamd_conf::options> clamconf(const std::string& text) {
        support::write_file(dir / "clamd.conf", text);
        support::shell("clamconf --config-dir=" + q(dir) + " >" + q(dir / "report") + " 2>&1 </dev/null");
        std::string errors;
        return clamd_conf::read_report(support::read_file(dir / "report"), errors);
    }
};

std::string shown(const std::vector<std::string>& values) {
    std::string out = "[";
    for (const auto& v : values) out += (out.size() > 1 ? ", \"" : "\"") + v + "\"";
    return out + "]";
}

// Every option on which the two readings differ, one line each.
std::string differences(const clamd_conf::options& plain, const clamd_conf::options& theirs) {
    std::set<std::string> names;
    for (const auto& [name, values] : plain) names.insert(name);
    for (const auto& [name, values] : theirs) names.insert(name);
    std::string out;
    for (const auto& name : names) {
        auto a = plain.find(name), b = theirs.find(name);
        if (a == plain.end() || b == theirs.end() || a->second != b->second)
            out += name + ": here " + (a == plain.end() ? "unknown" : shown(a->second)) + ", clamconf " +
                   (b == theirs.end() ? "unknown" : shown(b->second)) + "\n";
    }
    return out;
}

// Debian's clamav-daemon writes this clamd.conf (flags as true and false,
// options ClamAV keeps only for old configurations).
const std::string debian_conf =
    "#Automatically Generated by clamav-daemon postinst\n#To reconfigure clamd run #dpkg-reconfigure clamav-daemon\n"
    "LocalSocket /var/run/clamav/clamd.ctl\nFixStaleSocket true\nLocalSocketGroup clamav\nLocalSocketMode 666\n"
    "User clamav\nScanMail true\nScanArchive true\nArchiveBlockEncrypted false\nMaxDirectoryRecursion 15\n"
    "FollowDirectorySymlinks false\nFollowFileSymlinks false\nReadTimeout 180\nMaxThreads 12\n"
    "MaxConnectionQueueLength 15\nLogSyslog false\nLogRotate true\nLogFacility LOG_LOCAL6\nLogClean false\n"
    "LogVerbose false\nPreludeEnable no\nPreludeAnalyzerName ClamAV\nDatabaseDirectory /var/lib/clamav\n"
    "OfficialDatabaseOnly false\nSelfCheck 3600\nForeground false\nDebug false\nScanPE true\nMaxEmbeddedPE 10M\n"
    "ScanOLE2 true\nScanPDF true\nScanHTML true\nMaxHTMLNormalize 10M\nMaxHTMLNoTags 2M\nMaxScriptNormalize 5M\n"
    "MaxZipTypeRcg 1M\nScanSWF true\nExitOnOOM false\nLeaveTemporaryFiles false\nAlgorithmicDetection true\n"
    "ScanELF true\nIdleTimeout 30\nCrossFilesystems true\nPhishingSignatures true\nPhishingScanURLs true\n"
    "PhishingAlwaysBlockSSLMismatch false\nPhishingAlwaysBlockCloak false\nPartitionIntersection false\n"
    "DetectPUA false\nScanPartialMessages false\nHeuristicScanPrecedence false\nStructuredDataDetection false\n"
    "CommandReadTimeout 30\nSendBufTimeout 200\nMaxQueue 100\nExtendedDetectionInfo true\nOLE2BlockMacros false\n"
    "AllowAllMatchScan true\nForceToDisk false\nDisableCertCheck false\nDisableCache false\nMaxScanTime 120000\n"
    "MaxScanSize 100M\nMaxFileSize 25M\nMaxRecursion 16\nMaxFiles 10000\nMaxPartitions 50\nMaxIconsPE 100\n"
    "PCREMatchLimit 10000\nPCRERecMatchLimit 5000\nPCREMaxFileSize 25M\nScanXMLDOCS true\nScanHWP3 true\n"
    "MaxRecHWP3 16\nStreamMaxLength 25M\nLogFile /var/log/clamav/clamav.log\nLogTime true\nLogFileUnlock false\n"
    "LogFileMaxSize 0\nBytecode true\nBytecodeSecurity TrustSigned\nBytecodeTimeout 60000\n"
    "OnAccessMaxFileSize 5M\n";

TEST_F(ConfReading, PlainFormReadsAsClamconfReadsItOptionByOption) {
    struct row {
        const char* what;
        std::string text;
    };
    const std::vector<row> cases = {
        {"nothing set", ""},
        {"Debian's clamd.conf as its package writes it", debian_conf},
        {"the tests' daemon", "LocalSocket /run/t/clamd.sock\nTCPSocket 3310\nTCPAddr 127.0.0.1\n"
                              "DatabaseDirectory /tmp/t/db\nTemporaryDirectory /tmp/t/tmp\nForeground yes\n" +
                                  trusted_settings + "MaxFileSize 1M\nStreamMaxLength 4M\n"},
        {"flags in every plain spelling",
         "AlertExceedsMax yes\nAlertEncrypted true\nAlertEncryptedDoc 1\nScanPDF no\nScanSWF false\nScanHTML 0\n"},
        {"sizes in every unit, and none", "MaxFileSize 3\nMaxScanSize 2k\nStreamMaxLength 2K\nMaxEmbeddedPE 5m\n"
                                          "MaxHTMLNormalize 5M\nPCREMaxFileSize 1g\nMaxZipTypeRcg 1G\nMaxHTMLNoTags 0\n"},
        {"numbers, choices and words", "MaxThreads 0\nMaxFiles 123456789\nBytecodeSecurity Paranoid\n"
                                       "BytecodeMode ForceInterpreter\nLogFacility LOG_MAIL\nExcludePath ^/proc/\n"
                                       "TCPAddr scanner.example\nTCPSocket 65535\nUser clamav\n"},
        {"comments, blank lines and tabs, no line break at the end",
         "# a comment\n   # indented\n\t#tabbed\n\n   \nAlertExceedsMax\tyes\n  ScanPDF   no  \nLocalSocket /s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plain = clamd_conf::read_plain(c.text);
        auto theirs = clamconf(c.text);
        ASSERT_TRUE(plain.has_value());
        ASSERT_TRUE(theirs.has_value()) << support::read_file(dir / "report");
        EXPECT_EQ(differences(*plain, *theirs), "");
    }
}

// Each option with each value it takes in plain form reads as clamconf
// reads it; every option but the developers' has a plain form.
TEST_F(ConfReading, EveryOptionReadsAsClamconfReadsIt) {
    const std::vector<std::string> values = {"yes", "no", "true", "0", "17", "3M", "2k", "/srv/x-y.z:1",
                                             "TrustSigned", "Paranoid", "Auto", "ForceJIT", "ForceInterpreter",
                                             "Test"};
    std::set<std::string> plain_somehow;
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        std::string text;
        for (const auto& name : clamd_conf::known_names()) {
            if (!clamd_conf::read_plain(name + " " + value + "\n")) continue;
            text += name + " " + value + "\n";
            plain_somehow.insert(name);
        }
        auto plain = clamd_conf::read_plain(text);
        auto theirs = clamconf(text);
        ASSERT_TRUE(plain.has_value());
        ASSERT_TRUE(theirs.has_value()) << support::read_file(dir / "report");
        EXPECT_EQ(differences(*plain, *theirs), "");
    }
    for (const auto& name : clamd_conf::known_names()) {
        if (name.compare(0, 3, "Dev") != 0) {
            EXPECT_EQ(plain_somehow.count(name), 1u) << name;
        }
    }
}

// The options known here are clamconf's, no more and no fewer (a ClamAV of
// another version shows here first).
TEST_F(ConfReading, KnowsEveryOptionClamconfKnows) {
    auto theirs = clamconf("");
    ASSERT_TRUE(theirs.has_value()) << support::read_file(dir / "report");
    std::set<std::string> clamconf_names, ours;
    for (const auto& [name, values] : *theirs) clamconf_names.insert(name);
    for (const auto& name : clamd_conf::known_names()) ours.insert(name);
    EXPECT_EQ(ours, clamconf_names);
}

// What is not in plain form is left to clamconf, also where it would read
// it without complaint (it keeps the first of two settings, takes flags in
// capitals and values in quotes).
TEST_F(ConfReading, WhatIsNotPlainIsLeftToClamconf) {
    const std::vector<std::string> texts = {
        "LocalSocket \"/tmp/a b\"\n",
        "LocalSocket /tmp/a b\n",
        "AlertExceedsMax yes\nAlertExceedsMax no\n",
        "NoSuchOption yes\n",
        "alertexceedsmax yes\n",
        "Example\nLocalSocket /a\n",
        "AlertExceedsMax YES\n",
        "AlertExceedsMax on\n",
        "AlertExceedsMax yes # on\n",
        "AlertExceedsMax yes\r\n",
        "AlertExceedsMax\n",
        "LocalSocket /tmp/\xc3\xa9\n",
        "LocalSocket /tmp/a#b\n",
        "MaxFileSize 2MB\n",
        "MaxFileSize 0M\n",
        "MaxThreads 012\n",
        "MaxThreads -1\n",
        "BytecodeSecurity trustsigned\n",
        "DevACOnly yes\n",
        "LocalSocket /" + std::string(300, 'a') + "\n",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(clamd_conf::read_plain(text).has_value());
    }
}

}  // namespace
