// --help and --version as a Linux user types them, and the command lines that
// only look like them, which every program reads as it always did.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One run of a program and what it must give. run_in reads only program, args and env; the rest is
// for the test to compare. The default on env lets a row stop at contains when it adds nothing to
// the environment.
struct row {
    std::string program;
    std::vector<std::string> args;
    // Compared in the near-miss test only; the help and version tests expect 0 outright.
    int exit_code;
    // Left empty, it matches any output, so such a row leans on its other fields.
    std::string begins;                  // standard output begins with this
    std::vector<std::string> contains;   // and holds each of these
    std::vector<std::string> env = {};   // NAME=value added to the run
};

// The drive is both C: and the working directory, so a file written to the current directory lands
// where the caller can find it.
support::run_result run_in(const fs::path& drive, const row& r) {
    support::run_request q;
    q.program = r.program;
    q.args = r.args;
    q.cwd = drive;
    q.no_stdin = true;
    q.env["DOS_DRIVE_C"] = drive.string();
    q.env["DOS_TICK_HZ"] = "2000";
    // Split at the first '=', so a value may hold more of them: DOS_COLOR=purple gives the name
    // DOS_COLOR and the value purple. An entry needs its '=', since without one the whole text
    // becomes both name and value. Applied last, so a row can override the two settings above.
    for (const std::string& e : r.env) q.env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    return support::run(q);
}

// SUITE_VERSION must be a string literal, as it is joined to its neighbours at compile time. The
// newline counts, because the caller compares the whole output.
std::string version_line(const std::string& program) {
    return program + " (QUINDARA ZIP suite) " SUITE_VERSION "\n";
}

// The last entry stops before the path, which is a temporary directory, and holds because run_in
// maps C: for each run.
const std::vector<std::string> layer_settings = {
    "DOS_DRIVE_A ... DOS_DRIVE_Z", "DOS_COLOR", "NO_COLOR", "DOS_CHARSET", "DOS_TICK_HZ",
    "DOS_SPEAKER", "DOS_EMS", "DOS_VERSION", "Drives now: C: is "};

// Takes its own copy of the words, so the shared list is only read.
std::vector<std::string> with_settings(std::vector<std::string> words) {
    words.insert(words.end(), layer_settings.begin(), layer_settings.end());
    return words;
}

TEST(GnuOptions, HelpPrintsTheUsageAndTheSettingsAndEndsWithZero) {
    const std::vector<row> rows = {
        {"dravnik", {"--help"}, 0, "\u2552\u2550\u2550\u2550",
         with_settings({"\u2502 DRAVNIK /TEST: /WORK: /SCAN: /ZIP: /UTIL", "/ALL - force all files tested",
                        "/SCAN:C:\\USR\\LIBEXEC\\DRAVNIK", "DRAVNIK_CLAMAV_DB", "dravnik(1)"})},
        {"brisel", {"--help"}, 0, "usage: brisel {zipfile} {destination path} [options]\n",
         with_settings({"\t\tbrisel test.zip b:\n", "brisel(1)"})},
        {"fendo", {"--help"}, 0, "Usage: FENDO ziped_file_to_locate [options]\n",
         with_settings({"will concurrently search for XXX.DOC in all DOS Directories on the Drive\n",
                        "fendo(1)"})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.program);
        // A new directory for each program, so the emptiness check below speaks of this run alone.
        auto drive = support::temp_dir("gnu-help");
        auto out = run_in(drive, r);
        EXPECT_EQ(out.exit_code, 0);
        EXPECT_EQ(out.err, "");
        // rfind from position 0 can match only at the very start, which makes this a "begins with"
        // test.
        EXPECT_EQ(out.out.rfind(r.begins, 0), 0u) << out.out;
        for (const std::string& word : r.contains) EXPECT_NE(out.out.find(word), std::string::npos) << word;
        // Neither the banner, nor a bell, nor a key prompt: the help is text to read.
        for (const char* absent : {"Brisel V1.0", "FENDO.EXE", "QUINDARA Zip File Virus Checker", "\a",
                                   "[Press any key to continue]"})
            EXPECT_EQ(out.out.find(absent), std::string::npos) << absent;
        EXPECT_TRUE(fs::is_empty(drive)) << "nothing is written, not even a log";
        fs::remove_all(drive);
    }
}

// A drive's root is a host name, UTF-8: --help shows it as it is named,
// in either character set.
TEST(GnuOptions, HelpShowsADrivesRootAsTheHostNamesIt) {
    auto drive = support::temp_dir("gnu-help");
    // Lies inside the first drive, so the one remove_all at the end takes both.
    const fs::path other = drive / "jos\u00e9";
    fs::create_directory(other);
    // The last letter is two bytes in UTF-8 but the single byte 82h in code page 437, so the
    // expected text differs with the character set.
    for (const auto& [charset, shown] : {std::pair<std::string, std::string>{"utf8", "jos\u00e9"},
                                         std::pair<std::string, std::string>{"cp437", "jos\x82"}}) {
        SCOPED_TRACE(charset);
        auto out = run_in(drive, {"fendo", {"--help"}, 0, "", {}, {"DOS_DRIVE_D=" + other.string(), "DOS_CHARSET=" + charset}});
        EXPECT_EQ(out.exit_code, 0);
        const std::string root = drive.string() + "/" + shown;
        EXPECT_NE(out.out.find("D: is " + root), std::string::npos) << out.out;
    }
    fs::remove_all(drive);
}

TEST(GnuOptions, VersionPrintsOneLineAndEndsWithZero) {
    for (const char* program : {"dravnik", "brisel", "fendo"}) {
        SCOPED_TRACE(program);
        auto drive = support::temp_dir("gnu-version");
        auto out = run_in(drive, {program, {"--version"}, 0, "", {}});
        EXPECT_EQ(out.exit_code, 0);
        // Equality, not a search: a banner or a second line would fail here.
        EXPECT_EQ(out.out, version_line(program));
        EXPECT_EQ(out.err, "");
        fs::remove_all(drive);
    }
}

// Only the host's single argument, spelled exactly, is GNU's.  Everything
// else is the DOS command line it always was.
TEST(GnuOptions, NearMissesAreReadAsTheProgramsAlwaysReadThem) {
    const std::string invalid_test = "INVALID TEST PATH";
    const std::string brisel_usage = "Brisel V1.0\n\ausage: brisel {zipfile} {destination path} [options]\n";
    const std::string searched = "Searching for ";
    const std::vector<row> rows = {
        {"dravnik", {"--help", "x"}, 2, "", {invalid_test}},
        {"dravnik", {"-help"}, 2, "", {invalid_test}},
        {"dravnik", {"--HELP"}, 2, "", {invalid_test}},
        {"dravnik", {"--version", "x"}, 2, "", {invalid_test}},
        {"dravnik", {"--help "}, 2, "", {invalid_test}},
        {"dravnik", {"--help", "/TEST:C:\\", "/SCAN:C:\\NOWHERE"}, 2, "", {"SCAN.EXE could not be found!"}},
        {"brisel", {"--help", "x"}, 1, brisel_usage, {}},
        {"brisel", {"-help"}, 1, brisel_usage, {}},
        {"brisel", {"--HELP"}, 1, brisel_usage, {}},
        {"brisel", {"--version", ""}, 1, brisel_usage, {}},
        {"brisel", {"x.zip", "b:", "--help"}, 1, "Brisel V1.0\nFile x.zip not found.\n", {}},
        {"fendo", {"--help", "/D"}, 0, "", {searched + "--HELP in .ZIP files across current Disk\n"}},
        {"fendo", {"-help"}, 0, "", {searched + "-HELP in .ZIP files in Current Directory\n"}},
        {"fendo", {"--HELP"}, 0, "", {searched + "--HELP in .ZIP files in Current Directory\n"}},
        {"fendo", {"--version", "x"}, 0, "", {searched + "--VERSION in .ZIP files in Current Directory\n"}},
        {"fendo", {"--help", ""}, 0, "", {searched + "--HELP in .ZIP files in Current Directory\n"}},
        // The layer checks its settings before anything else, --help too.
        {"fendo", {"--help"}, 1, "", {}, {"DOS_COLOR=purple"}},
    };
    for (const row& r : rows) {
        std::string shown = r.program;
        for (const std::string& a : r.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        auto drive = support::temp_dir("gnu-near");
        auto out = run_in(drive, r);
        EXPECT_EQ(out.exit_code, r.exit_code);
        EXPECT_EQ(out.out.rfind(r.begins, 0), 0u) << out.out;
        for (const std::string& word : r.contains) EXPECT_NE(out.out.find(word), std::string::npos) << out.out;
        for (const char* absent : {"Settings of the DOS layer", "(QUINDARA ZIP suite)"})
            EXPECT_EQ(out.out.find(absent), std::string::npos) << out.out;
        if (!r.env.empty()) {
            EXPECT_NE(out.err.find("DOS_COLOR"), std::string::npos) << out.err;
        }
        fs::remove_all(drive);
    }
}

}  // namespace
