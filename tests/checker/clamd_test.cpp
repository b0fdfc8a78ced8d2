// The shipped scanner (tools/SCAN.EXE) on a real ClamAV daemon that the
// tests start themselves (their own configuration, socket, TCP port on
// 127.0.0.1 and EICAR-only database), never the system's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/checker/adapter_tools.h"
#include "tests/checker/fixtures.h"
#include "tests/support/run.h"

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

}  // namespace
