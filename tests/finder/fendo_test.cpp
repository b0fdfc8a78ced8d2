// fendo as its users run it: fixture trees of archives made with Python's
// zipfile (and a few archives built byte by byte where a real tool would not
// write them), a drive mapped to the tree, keys on standard input, and the
// exact text that comes out.
#include "finder/help_pages.h"
#include "tests/support/run.h"
#include "zipfmt/zipfmt.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using support::run_result;

namespace {

// ---------------------------------------------------------------------------
// Fixtures

struct member {
    std::string name;
    size_t size = 0;
    int year = 1994, month = 3, day = 17, hour = 9, minute = 5;
};

// Writes an archive with Python's zipfile: members deflated, in the order given.
void make_zip(const fs::path& path, const std::vector<member>& members) {
    fs::create_directories(path.parent_path());
    std::ostringstream py;
    py << "import zipfile\n"
       << "z = zipfile.ZipFile(" << support::shell_quote(path.string()) << ", 'w', zipfile.ZIP_DEFLATED)\n";
    for (const auto& m : members) {
        py << "i = zipfile.ZipInfo(" << support::shell_quote(m.name) << ", (" << m.year << "," << m.month
           << "," << m.day << "," << m.hour << "," << m.minute << ",0))\n"
           << "i.compress_type = zipfile.ZIP_DEFLATED\n"
           << "z.writestr(i, b'x' * " << m.size << ")\n";
    }
    py << "z.close()\n";
    auto script = path.parent_path() / ".make_zip.py";
    support::write_file(script, py.str());
    ASSERT_EQ(support::shell("python3 " + support::shell_quote(script.string())), 0);
    fs::remove(script);
}

// A local header built by hand, for fields no tool writes.
std::string local_record(const std::string& name, uint32_t csize, uint32_t usize, uint16_t time,
                         uint16_t date, const std::string& data) {
    zipfmt::local_header h{};
    h.signature = zipfmt::local_header::signature_value;
    h.vneed = 10;
    h.ftime = time;
    h.fdate = date;
    h.csize = csize;
    h.usize = usize;
    h.fnlen = uint16_t(name.size());
    uint8_t image[zipfmt::local_header::fixed_size];
    h.write(image);
    return std::string(reinterpret_cast<char*>(image), sizeof image) + name + data;
}

uint16_t dos_date(unsigned year, unsigned month, unsigned day) {
    return uint16_t((year - 1980) << 9 | month << 5 | day);
}
uint16_t dos_time(unsigned hour, unsigned minute) { return uint16_t(hour << 11 | minute << 5); }

// The fixture archives are also the seed corpus of the fuzz target.
void save_seed(const fs::path& archive) {
    fs::path seeds = FENDO_FUZZ_SEEDS;
    fs::create_directories(seeds);
    fs::copy_file(archive, seeds / archive.filename(), fs::copy_options::overwrite_existing);
}

// ---------------------------------------------------------------------------
// Running fendo and the texts it prints

// Runs fendo with drive C: mapped to root, from root/cwd.  The run has no
// controlling terminal, so the bell, the blanks and the cursor go to
// standard output: what the screen shows is all in `out`.
run_result fendo(const fs::path& root, const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& keys = "", double timeout = 30) {
    support::run_request request;
    request.program = "fendo";
    request.args = args;
    request.env = {{"DOS_DRIVE_C", root.string()}, {"DOS_TICK_HZ", "1000"}, {"TZ", "UTC"}};
    request.keys = keys;
    request.cwd = root / cwd;
    request.timeout_seconds = timeout;
    return support::run(request);
}

// Runs fendo from root with these arguments and keys; it ends with 0 and
// prints exactly what is expected.
void expect_output(const fs::path& root, const std::vector<std::string>& args, const std::string& keys,
                   const std::string& expected, double timeout = 30) {
    run_result r = fendo(root, "", args, keys, timeout);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

const std::string banner = "FENDO.EXE v2.0  Finds files inside *.ZIP archives.  QUINDARA ZIP suite";
const std::string start_lines = " \n" + banner + "\n";
const std::string closing_block =
    "----------------------------------------------------------------------\n"
    " FENDO looks inside your *.ZIP files, so none needs unpacking to be\n"
    " searched.  It reads only the member headers of each archive and\n"
    " changes nothing: no file is written, moved or unpacked.\n"
    " \n"
    " To fetch a file it located, unzip from the archive named in the\n"
    " Located line the member path shown at that line's end.\n"
    " \n"
    " FENDO may be used and passed on freely, unchanged, with this notice.\n"
    "----------------------------------------------------------------------\n";
const std::string stars = "*********************************************\n";
const std::string prompt = "Strike Esc to Quit or any other key to continue\n\n";
const std::string blanked_row = '\a' + std::string(79, ' ');

std::string heading(const std::string& name, const std::string& mode) {
    return "\nSearching for " + name + mode;
}
const std::string in_zips_here = " in .ZIP files in Current Directory\n";
const std::string in_zips_disk = " in .ZIP files across current Disk\n";
const std::string in_files_disk = " as DOS Files across current Disk\n";
const std::string in_both_disk = " in both ZIP files and DOS Files across current Disk\n";
const std::string in_both_here = " in both ZIP files and DOS Files in Current Directory\n";

std::string zip_line(int count, const std::string& name) {
    if (count == 0) return "No occurences of " + name + " were found in *.ZIP files\n";
    return "Located " + std::to_string(count) + " occurences of " + name + " in *.ZIP files\n";
}
std::string dos_line(int count, const std::string& name) {
    if (count == 0) return "No occurences of " + name + " were found in DOS Directories\n";
    return "Located " + std::to_string(count) + " occurences of " + name + " in DOS Directories\n";
}
std::string ending(const std::string& totals) { return "\n\n" + totals + "\n" + closing_block + " \n"; }

std::string right15(const std::string& s) { return std::string(s.size() < 15 ? 15 - s.size() : 0, ' ') + s; }

// One ordinary file: name, size, time, date; no pause.
std::string file_line(const std::string& name, const std::string& size, const std::string& time,
                      const std::string& date) {
    return "     " + name + std::string(13 - name.size(), ' ') + " " + right15(size) + " Bytes  " + time + "  " +
           date + "\n";
}

void touch(const fs::path& file, const std::string& when) {
    ASSERT_EQ(support::shell("touch -d " + support::shell_quote(when) + " " + support::shell_quote(file.string())), 0);
}

// One archive match: bell and blanked row, the located line with the stored
// path as its fourth field, size, date and time, and the prompt.
std::string located(const std::string& shown, const std::string& archive, const std::string& stored,
                    const std::string& size, const std::string& date, const std::string& time,
                    bool show = false) {
    return blanked_row + (show ? stars : "\n*** ") + "   Located " + shown + " in " + archive + "   " +
           stored + "\n\t " + right15(size) + " Bytes   " + date + "   " + time + "\n" +
           (show ? stars : "") + prompt;
}

// The live display (/S) of one archive.  Without screen control the cursor
// moves are left out, so its texts follow one another as printed: the line
// that begins the archive's search, each member's name in 12 columns as it
// is compared, a report and a line that goes on after each match, and the
// count written over the last "Comparing ".
std::string searching(const std::string& archive) { return "Searching " + archive + "......Comparing "; }
std::string continuing(const std::string& archive) { return "Continuing " + archive + "......Comparing "; }
std::string compared(const std::string& name) {
    return std::string(name.size() < 12 ? 12 - name.size() : 0, ' ') + name;
}
std::string matches_here(int count) {
    if (count == 0) return " No match found here!!\n";
    return " " + std::to_string(count) + " matches found here!!\n";
}
// A match that a wildcard name finds: the search of the archive goes on.
std::string live_match(const std::string& archive, const std::string& shown, const std::string& stored,
                       const std::string& size, const std::string& date, const std::string& time) {
    return compared(shown) + located(shown, archive, stored, size, date, time, true) + continuing(archive);
}

// ---------------------------------------------------------------------------
// The current directory: members, names, prompts

class CurrentDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        root = support::temp_dir("fendo-cur");
        make_zip(root / "A.ZIP", {{"readme.txt", 10},
                                  {"docs/README.TXT", 1234567, 1994, 3, 17, 9, 5},
                                  {"OTHER.DOC", 20, 1999, 12, 31, 23, 59}});
        make_zip(root / "B.ZIP", {{"README.TXT", 0, 2024, 6, 9, 12, 30},
                                  {"src/README.TXT", 5, 2000, 1, 1, 0, 15},
                                  {"empty/", 0}});
        support::write_file(root / "README.TXT", "a plain file is never tested here\n");
        support::write_file(root / "NOTES.ZIP", "no archive at all, no signature in it\n");
        save_seed(root / "A.ZIP");
        save_seed(root / "B.ZIP");
    }
    void TearDown() override { fs::remove_all(root); }

    // The reports of the two README.TXT members met first.
    static std::string readme_in_a(bool show = false) {
        return located("README.TXT", "C:\\A.ZIP", "docs/README.TXT", "1,234,567", "Mar 17 1994", " 9:05 am", show);
    }
    static std::string readme_in_b(bool show = false) {
        return located("README.TXT", "C:\\B.ZIP", "README.TXT", "0", "Jun  9 2024", "12:30 pm", show);
    }
    fs::path root;
};

TEST_F(CurrentDirectory, ExactNameIsReportedOncePerArchive) {
    expect_output(root, {"readme.txt"}, "",
                  start_lines + heading("README.TXT", in_zips_here) + readme_in_a() + readme_in_b() +
                      ending(zip_line(2, "README.TXT")));
}

TEST_F(CurrentDirectory, WildcardsReportEveryMatchWithTheLiveDisplay) {
    // The directory entry "empty/" is no file: it is neither shown nor compared.
    expect_output(root, {"readme.*", "/s"}, "",
                  start_lines + heading("README.*", in_zips_here) + searching("C:\\A.ZIP") + compared("readme.txt") +
                      compared("README.TXT") + readme_in_a(true) + continuing("C:\\A.ZIP") + compared("OTHER.DOC") +
                      matches_here(1) + searching("C:\\B.ZIP") + compared("README.TXT") + readme_in_b(true) +
                      continuing("C:\\B.ZIP") +
                      live_match("C:\\B.ZIP", "README.TXT", "src/README.TXT", "5", "Jan  1 2000", " 0:15 am") +
                      matches_here(2) + searching("C:\\NOTES.ZIP") + matches_here(0) +
                      ending(zip_line(3, "README.*")));
}

TEST_F(CurrentDirectory, ExactNameWithTheLiveDisplayEndsEachArchiveAtItsMatch) {
    // After the one report no "Continuing" line and no count: the archive's
    // scan is over.
    expect_output(root, {"readme.txt", "/s"}, "",
                  start_lines + heading("README.TXT", in_zips_here) + searching("C:\\A.ZIP") +
                      compared("readme.txt") + compared("README.TXT") + readme_in_a(true) + searching("C:\\B.ZIP") +
                      compared("README.TXT") + readme_in_b(true) + searching("C:\\NOTES.ZIP") + matches_here(0) +
                      ending(zip_line(2, "README.TXT")));
}

TEST_F(CurrentDirectory, BothWithoutDriveSearchesOnlyTheArchivesHere) {
    // The plain README.TXT beside the archives is never tested, yet both
    // total lines come.
    expect_output(root, {"readme.txt", "/b"}, "",
                  start_lines + heading("README.TXT", in_both_here) + readme_in_a() + readme_in_b() +
                      ending(zip_line(2, "README.TXT") + dos_line(0, "README.TXT")));
}

TEST_F(CurrentDirectory, EscAtTheSecondPromptStopsWithTheTotalsSoFar) {
    expect_output(root, {"README.*"}, "x\x1b",
                  start_lines + heading("README.*", in_zips_here) + readme_in_a() + readme_in_b() +
                      ending(zip_line(2, "README.*")));
}

TEST_F(CurrentDirectory, EscAtTheFirstPromptCountsThatMatch) {
    expect_output(root, {"OTHER.DOC"}, "\x1b",
                  start_lines + heading("OTHER.DOC", in_zips_here) +
                      located("OTHER.DOC", "C:\\A.ZIP", "OTHER.DOC", "20", "Dec 31 1999", "11:59 pm") +
                      ending(zip_line(1, "OTHER.DOC")));
}

// /I: names stored in any case match, and are shown as stored; the sought
// name stays upper case in the heading and the totals.
TEST_F(CurrentDirectory, AnyCaseFindsNamesStoredInLowerCase) {
    const std::string lower_in_a = located("readme.txt", "C:\\A.ZIP", "readme.txt", "10", "Mar 17 1994", " 9:05 am");
    expect_output(root, {"readme.txt", "/i"}, "",
                  start_lines + heading("README.TXT", in_zips_here) + lower_in_a + readme_in_b() +
                      ending(zip_line(2, "README.TXT")));
    expect_output(root, {"Readme.*", "/I"}, "",
                  start_lines + heading("README.*", in_zips_here) + lower_in_a + readme_in_a() + readme_in_b() +
                      located("README.TXT", "C:\\B.ZIP", "src/README.TXT", "5", "Jan  1 2000", " 0:15 am") +
                      ending(zip_line(4, "README.*")));
    // Without /I the lower-case name is passed over, as the wildcard test shows.
    expect_output(root, {"OTHER.DOC", "/i"}, "",
                  start_lines + heading("OTHER.DOC", in_zips_here) +
                      located("OTHER.DOC", "C:\\A.ZIP", "OTHER.DOC", "20", "Dec 31 1999", "11:59 pm") +
                      ending(zip_line(1, "OTHER.DOC")));
}

TEST_F(CurrentDirectory, NamesThatMatchNothing) {
    const std::pair<const char*, const char*> rows[] = {
        {"readme.tx", "README.TX"},
        {"ther.doc", "THER.DOC"},
        // A name without wildcards is compared whole: OTHER. is not OTHER.DOC.
        {"other.", "OTHER."},
        {"*.DO", "*.DO"},
    };
    for (const auto& [typed, shown] : rows)
        expect_output(root, {typed}, "", start_lines + heading(shown, in_zips_here) + ending(zip_line(0, shown)));
}

// ---------------------------------------------------------------------------
// The command line

TEST(CommandLine, NoArgumentShowsBothHelpPages) {
    auto root = support::temp_dir("fendo-help");
    run_result r = fendo(root, "", {});
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.out.rfind(start_lines + " \nFENDO is used to locate a file which has been zipped", 0), 0u) << r.out;
    size_t first_wait = r.out.find("[Press any key to continue]\nUsage: FENDO ziped_file_to_locate [options]\n");
    EXPECT_NE(first_wait, std::string::npos);
    std::string tail = "will concurrently search for XXX.DOC in all DOS Directories on the Drive\n \n"
                       "[Press any key to continue]\n\n\n\n" + closing_block;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 + 12 + 24 + 3 + 10);
    fs::remove_all(root);
}

TEST(CommandLine, OptionsChooseTheModeAndTheTotals) {
    auto root = support::temp_dir("fendo-opts");
    struct row {
        std::vector<std::string> args;
        std::string expected;
    };
    const row rows[] = {
        {{"foo.txt"}, heading("FOO.TXT", in_zips_here) + ending(zip_line(0, "FOO.TXT"))},
        {{"readme.doc", "/s/d"}, heading("README.DOC", in_zips_disk) + ending(zip_line(0, "README.DOC"))},
        {{"readme.doc", "/D", "/s"}, heading("README.DOC", in_zips_disk) + ending(zip_line(0, "README.DOC"))},
        // The first argument is always the name; words without a slash are passed over.
        {{"/d", "readme.doc"}, heading("/D", in_zips_here) + ending(zip_line(0, "/D"))},
        {{"readme.doc", "d"}, heading("README.DOC", in_zips_here) + ending(zip_line(0, "README.DOC"))},
        {{"x.doc", "/f", "/d"}, heading("X.DOC", in_files_disk) + ending(dos_line(0, "X.DOC"))},
        {{"x.doc", "/f", "/b"},
         heading("X.DOC", in_files_disk) + ending(zip_line(0, "X.DOC") + dos_line(0, "X.DOC"))},
        {{"x.doc", "/b"}, heading("X.DOC", in_both_here) + ending(zip_line(0, "X.DOC") + dos_line(0, "X.DOC"))},
        {{"x.doc", "/d/b"}, heading("X.DOC", in_both_disk) + ending(zip_line(0, "X.DOC") + dos_line(0, "X.DOC"))},
        {{"x.doc", "/BD"}, heading("X.DOC", in_both_disk) + ending(zip_line(0, "X.DOC") + dos_line(0, "X.DOC"))},
        // Letters that name no option, a second slash included, are passed over.
        {{"x.doc", "/q/z//"}, heading("X.DOC", in_zips_here) + ending(zip_line(0, "X.DOC"))},
    };
    for (const auto& row : rows) {
        run_result r = fendo(root, "", row.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, start_lines + row.expected) << row.args[0] << " " << (row.args.size() > 1 ? row.args[1] : "");
    }
    fs::remove_all(root);
}

TEST(CommandLine, SoughtNameLongerThanEightyCharactersIsFoundWhole) {
    auto root = support::temp_dir("fendo-long");
    std::string long_name = std::string(120, 'L') + ".TXT";
    make_zip(root / "LONG.ZIP", {{"deep/" + std::string(100, 'd') + "/" + long_name, 3}, {"SHORT.TXT", 1}});
    run_result r = fendo(root, "", {long_name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("   Located " + long_name + " in C:\\LONG.ZIP   deep/" + std::string(100, 'd') + "/" +
                         long_name + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(zip_line(1, long_name)), std::string::npos);
    fs::remove_all(root);
}

// ---------------------------------------------------------------------------
// The drive walk

class DriveWalk : public ::testing::Test {
protected:
    void SetUp() override {
        root = support::temp_dir("fendo-drive");
        make_zip(root / "ROOT.ZIP", {{"GAME.EXE", 100}});
        make_zip(root / "DOCS" / "MANUALS.ZIP", {{"doc/GAME.DOC", 4321, 1993, 7, 4, 13, 0}});
        fs::create_directories(root / "EMPTY");
        fs::create_directories(root / "UTIL");
        support::write_file(root / "UTIL" / "GAME.DOC", "a plain file\n");
        support::write_file(root / "GAME.DOC", "another plain file\n");
        // Neither a hidden directory nor a link to a directory is entered.
        make_zip(root / ".HIDDEN" / "SECRET.ZIP", {{"GAME.DOC", 1}});
        fs::create_directory_symlink(root / "DOCS", root / "LINKDIR");
        // Hidden and system files by their DOS attributes, where the file
        // system keeps extended attributes.
        make_zip(root / "UTIL" / "SECRET1.ZIP", {{"GAME.DOC", 1}});
        make_zip(root / "UTIL" / "SECRET2.ZIP", {{"GAME.DOC", 1}});
        attributes_kept =
            support::shell("setfattr -n user.DOSATTRIB -v '\"0x22\"' " + support::shell_quote((root / "UTIL" / "SECRET1.ZIP").string()) +
                           " 2>/dev/null && setfattr -n user.DOSATTRIB -v '\"0x24\"' " +
                           support::shell_quote((root / "UTIL" / "SECRET2.ZIP").string())) == 0;
        if (!attributes_kept) {  // then only the dot names hide
            fs::remove(root / "UTIL" / "SECRET1.ZIP");
            fs::remove(root / "UTIL" / "SECRET2.ZIP");
        }
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
    bool attributes_kept = false;
};

TEST_F(DriveWalk, ArchivesAcrossTheDriveFromAnyDirectory) {
    run_result r = fendo(root, "UTIL", {"game.doc", "/d"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, start_lines + heading("GAME.DOC", in_zips_disk) +
                         located("GAME.DOC", "C:\\DOCS\\MANUALS.ZIP", "doc/GAME.DOC", "4,321", "Jul  4 1993",
                                 " 1:00 pm") +
                         ending(zip_line(1, "GAME.DOC")));
}

TEST_F(DriveWalk, LiveDisplayAnnouncesEverySubdirectory) {
    run_result r = fendo(root, "", {"GAME", "/D/S"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string manuals = "C:\\DOCS\\MANUALS.ZIP", root_zip = "C:\\ROOT.ZIP";
    EXPECT_EQ(r.out, start_lines + heading("GAME", in_zips_disk) + "\nSearching for GAME* files in C:\\DOCS" +
                         searching(manuals) +
                         live_match(manuals, "GAME.DOC", "doc/GAME.DOC", "4,321", "Jul  4 1993", " 1:00 pm") +
                         matches_here(1) + "\nSearching for GAME* files in C:\\EMPTY" + searching(root_zip) +
                         live_match(root_zip, "GAME.EXE", "GAME.EXE", "100", "Mar 17 1994", " 9:05 am") +
                         matches_here(1) + "\nSearching for GAME* files in C:\\UTIL" + ending(zip_line(2, "GAME")));
}

TEST_F(DriveWalk, OrdinaryFilesAreListedUnderTheirDirectory) {
    touch(root / "GAME.DOC", "1995-08-24 14:30:00 UTC");
    touch(root / "UTIL" / "GAME.DOC", "2003-01-02 03:04:00 UTC");
    run_result r = fendo(root, "UTIL", {"GAME.DOC", "/f"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The archive member GAME.DOC and the hidden directory's are not looked at.
    EXPECT_EQ(r.out, start_lines + heading("GAME.DOC", in_files_disk) + "C:\n" +
                         file_line("GAME.DOC", "19", " 2:30 pm", "Aug 24 1995") + "C:\\UTIL\n" +
                         file_line("GAME.DOC", "13", " 3:04 am", "Jan  2 2003") + ending(dos_line(2, "GAME.DOC")));
}

TEST_F(DriveWalk, EveryOrdinaryFileWithStarDotStar) {
    // The link cannot be opened: its line shows its directory entry's time.
    ASSERT_EQ(support::shell("touch -h -d '1996-07-08 10:20 UTC' " + support::shell_quote((root / "LINKDIR").string())), 0);
    run_result r = fendo(root, "", {"*.*", "/F"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Archives are only tested by name; the link is listed as a file, "." and
    // ".." and the directories never.
    EXPECT_NE(r.out.find(" Bytes  10:20 am  Jul  8 1996\n     ROOT.ZIP "), std::string::npos) << r.out;
    for (const char* line : {"\nC:\n     GAME.DOC ", "\n     LINKDIR  ", "\n     ROOT.ZIP ", "\nC:\\DOCS\n     MANUALS.ZIP ",
                             "\nC:\\UTIL\n     GAME.DOC "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("EMPTY"), std::string::npos);
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
    EXPECT_EQ(r.out.find("Strike Esc"), std::string::npos);
    // The three files of the root share one heading.
    size_t headings = 0;
    for (size_t at = r.out.find("\nC:\n"); at != std::string::npos; at = r.out.find("\nC:\n", at + 1)) ++headings;
    EXPECT_EQ(headings, 1u);
    EXPECT_NE(r.out.find(dos_line(5, "*.*")), std::string::npos) << r.out;
}

TEST_F(DriveWalk, BothArchivesAndOrdinaryFiles) {
    run_result r = fendo(root, "", {"GAME.DOC", "/D/B"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("   Located GAME.DOC in C:\\DOCS\\MANUALS.ZIP   doc/GAME.DOC\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nC:\n     GAME.DOC                   19 Bytes  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nC:\\UTIL\n     GAME.DOC                   13 Bytes  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\n" + zip_line(1, "GAME.DOC") + dos_line(2, "GAME.DOC") + "\n"), std::string::npos);
}

TEST_F(DriveWalk, LiveDisplayLineEndsBeforeAnOrdinaryFileHeading) {
    run_result r = fendo(root, "", {"GAME.DOC", "/D/B/S"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The directory line has no newline of its own; the heading starts a new one.
    EXPECT_NE(r.out.find("\nSearching for GAME.DOC files in C:\\UTIL\nC:\\UTIL\n     GAME.DOC "), std::string::npos)
        << r.out;
}

TEST_F(DriveWalk, AWaitingKeyLeavesSubdirectoriesUnlisted) {
    // The Esc waits from the start: every subdirectory is left unlisted, the
    // root's own archive is searched and its prompt takes the Esc.
    run_result r = fendo(root, "", {"GAME.*", "/D"}, "\x1b");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, start_lines + heading("GAME.*", in_zips_disk) +
                         located("GAME.EXE", "C:\\ROOT.ZIP", "GAME.EXE", "100", "Mar 17 1994", " 9:05 am") +
                         ending(zip_line(1, "GAME.*")));
}

TEST(DriveWalkLimits, OrdinaryFilesOf2GiBAndMore) {
    auto root = support::temp_dir("fendo-huge");
    support::write_file(root / "HUGE.DAT", "");
    fs::resize_file(root / "HUGE.DAT", 3000000000u);  // sparse: no disk space taken
    touch(root / "HUGE.DAT", "2024-06-09 00:05:00 UTC");
    run_result r = fendo(root, "", {"huge.dat", "/F"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, start_lines + heading("HUGE.DAT", in_files_disk) + "C:\n" +
                         file_line("HUGE.DAT", "3,000,000,000", " 0:05 am", "Jun  9 2024") +
                         ending(dos_line(1, "HUGE.DAT")));
    fs::remove_all(root);
}

TEST(DriveWalkLimits, DeepTreesUnreadableArchivesAndBrokenHeaders) {
    auto root = support::temp_dir("fendo-limits");
    fs::path deep = root;
    for (int level = 0; level < 15; ++level) deep /= "LEVEL" + std::to_string(level);
    make_zip(deep / "DEEP.ZIP", {{"FOUND.ME", 7}});
    // A link to nothing lists as a file that cannot be opened.
    fs::create_symlink(root / "NOWHERE", root / "BROKEN.ZIP");
    // A header cut short by the end of the file, and one whose name runs past it.
    support::write_file(root / "CUT.ZIP", local_record("FOUND.ME", 0, 0, 0, 0, "").substr(0, 20));
    support::write_file(root / "CUTNAME.ZIP",
                        local_record("FOUND.ME", 0, 0, 0, 0, "").substr(0, zipfmt::local_header::fixed_size + 3));

    run_result r = fendo(root, "", {"FOUND.ME", "/D"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string deep_dos = "C:";
    for (int level = 0; level < 15; ++level) deep_dos += "\\LEVEL" + std::to_string(level);
    EXPECT_EQ(r.out, start_lines + heading("FOUND.ME", in_zips_disk) + "   Unable to open C:\\BROKEN.ZIP\n" +
                         located("FOUND.ME", deep_dos + "\\DEEP.ZIP", "FOUND.ME", "7", "Mar 17 1994", " 9:05 am") +
                         ending(zip_line(1, "FOUND.ME")));
    fs::remove_all(root);
}

// A tree as deep as the host takes a path to its bottom: the walk goes down
// all of it, each level beside a file, and finds the archive at the end.
TEST(DriveWalkLimits, TreesAsDeepAsTheHostTakesAreWalkedToTheBottom) {
    auto root = support::temp_dir("fendo-deepest");
    fs::path bottom = root;
    std::string shown = "C:";
    const size_t room = size_t(::pathconf(root.c_str(), _PC_PATH_MAX)) - 1 - std::string("/DEEP.ZIP").size();
    while (bottom.string().size() + 2 <= room) {
        support::write_file(bottom / "NOTE.TXT", "beside the next level\n");
        fs::create_directory(bottom / "d");  // each path of the tree stays within the host's limit
        bottom /= "d";
        shown += "\\D";
    }
    // Written here: a tool would want room for names of its own beside it.
    support::write_file(bottom / "DEEP.ZIP",
                        local_record("FOUND.ME", 7, 7, dos_time(9, 5), dos_date(1994, 3, 17), "contents"));
    run_result r = fendo(root, "", {"FOUND.ME", "/D"}, "", 120);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, start_lines + heading("FOUND.ME", in_zips_disk) +
                         located("FOUND.ME", shown + "\\DEEP.ZIP", "FOUND.ME", "7", "Mar 17 1994", " 9:05 am") +
                         ending(zip_line(1, "FOUND.ME")))
        << (bottom / "DEEP.ZIP").string().size() << " bytes to the archive";
    fs::remove_all(root);
}

// ---------------------------------------------------------------------------
// Archives no tool writes

// Each test writes its archive into a directory of its own and searches there.
class CraftedArchives : public ::testing::Test {
protected:
    void SetUp() override { root = support::temp_dir("fendo-craft"); }
    void TearDown() override { fs::remove_all(root); }

    struct shown_match {
        std::string shown, stored, size, date, time;
    };
    // Writes the archive, searches it for `sought` with the live display and
    // expects each member found reported in turn, then the count and the
    // totals.  The archive joins the seed corpus.
    void expect_live_search(const std::string& file, const std::string& bytes, const std::string& sought,
                            const std::vector<shown_match>& found, double timeout = 30) {
        support::write_file(root / file, bytes);
        std::string archive = "C:\\" + file;
        std::string expected = start_lines + heading(sought, in_zips_here) + searching(archive);
        for (const auto& m : found) expected += live_match(archive, m.shown, m.stored, m.size, m.date, m.time);
        int count = int(found.size());
        expect_output(root, {sought, "/S"}, "", expected + matches_here(count) + ending(zip_line(count, sought)),
                      timeout);
        save_seed(root / file);
    }
    fs::path root;
};

TEST_F(CraftedArchives, SizesDatesAndStepsBeyondTheUsual) {
    // Sizes of 2 GiB and more, years from 2000, months that name none.
    std::string archive = local_record("BIG.DAT", 4, 3000000000u, dos_time(8, 7), dos_date(2024, 2, 29), "data") +
                          local_record("ODD.DAT", 4, 2147483648u, dos_time(12, 0), uint16_t(14 << 9 | 13 << 5 | 5),
                                       "data") +
                          local_record("ZERO.DAT", 0, 0, 0, uint16_t(14 << 9 | 0 << 5 | 5), "");
    // A compressed size that would wrap the next position around in 32 bits
    // to this very header: the scan ends instead of finding it for ever.
    archive += local_record("WRAP.DAT", 0xFFFFFFFFu - uint32_t(archive.size()) + 1, 1, 0, dos_date(1980, 1, 1), "");
    archive += local_record("AFTER.DAT", 1, 1, 0, dos_date(1980, 1, 1), "x");
    expect_live_search("CRAFT.ZIP", archive, "*.DAT",
                       {{"BIG.DAT", "BIG.DAT", "3,000,000,000", "Feb 29 2024", " 8:07 am"},
                        {"ODD.DAT", "ODD.DAT", "2,147,483,648", "???  5 1994", "12:00 pm"},
                        {"ZERO.DAT", "ZERO.DAT", "0", "???  5 1994", " 0:00 am"},
                        {"WRAP.DAT", "WRAP.DAT", "1", "Jan  1 1980", " 0:00 am"}},
                       20);
}

TEST_F(CraftedArchives, MembersBeyondTwoGiBAreFound) {
    // A stored member of 3,000,000,000 bytes, sparse on the disk, and one
    // behind it, so that the next search starts past 2 GiB.
    const uint32_t huge = 3000000000u;
    std::string first = local_record("HUGE.BIN", huge, huge, dos_time(10, 10), dos_date(1999, 9, 9), "");
    std::string second = local_record("BEHIND.BIN", 3, 3, dos_time(11, 11), dos_date(2001, 2, 3), "abc");
    {
        std::ofstream out(root / "FAR.ZIP", std::ios::binary);
        out << first;
        out.seekp(std::streamoff(first.size()) + huge);
        out << second;
    }
    expect_output(root, {"*.BIN"}, "", start_lines + heading("*.BIN", in_zips_here) +
                      located("HUGE.BIN", "C:\\FAR.ZIP", "HUGE.BIN", "3,000,000,000", "Sep  9 1999", "10:10 am") +
                      located("BEHIND.BIN", "C:\\FAR.ZIP", "BEHIND.BIN", "3", "Feb  3 2001", "11:11 am") +
                      ending(zip_line(2, "*.BIN")));
}

TEST_F(CraftedArchives, ANameEndsAtItsFirstNulByte) {
    // The name as a DOS string ends at a NUL: what follows, a "/" included,
    // is neither compared nor shown.
    using namespace std::string_literals;
    std::string archive = local_record("docs/README.TXT\0junk/X"s, 4, 4, dos_time(10, 0), dos_date(1994, 1, 1), "abcd") +
                          local_record("SHORTER.NAM\0/"s, 1, 1, dos_time(10, 0), dos_date(1994, 1, 1), "x");
    expect_live_search("NUL.ZIP", archive, "*.*",
                       {{"README.TXT", "docs/README.TXT", "4", "Jan  1 1994", "10:00 am"},
                        {"SHORTER.NAM", "SHORTER.NAM", "1", "Jan  1 1994", "10:00 am"}});
}

// A directory entry (its stored name ends in "/") is no file, whatever the
// sought name: "*" and "*.*" would take its empty last part.  Nothing of it
// is shown, and the members behind it are found as ever.
TEST_F(CraftedArchives, DirectoryEntriesAreNeverComparedOrReported) {
    const uint16_t date = dos_date(1994, 1, 1), time = dos_time(10, 0);
    std::string archive = local_record("META-INF/", 0, 0, time, date, "") +
                          local_record("META-INF/MANIFEST.MF", 2, 2, time, date, "ab") +
                          local_record("docs/", 0, 0, time, date, "") +
                          local_record("docs/old.zip/", 0, 0, time, date, "") +  // a directory named like a file
                          local_record("DOCS/A.TXT", 1, 1, time, date, "x");
    for (const char* sought : {"*.*", "*"})
        expect_live_search("DIRS.ZIP", archive, sought,
                           {{"MANIFEST.MF", "META-INF/MANIFEST.MF", "2", "Jan  1 1994", "10:00 am"},
                            {"A.TXT", "DOCS/A.TXT", "1", "Jan  1 1994", "10:00 am"}});
    // Python's zipfile, as the archives of a tree come from a tool.
    make_zip(root / "TREE.ZIP", {{"empty/", 0}, {"sub/", 0}, {"sub/ONE.TXT", 3}});
    run_result r = fendo(root, "", {"*.*"}, "xx");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("Located  in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   Located ONE.TXT in C:\\TREE.ZIP   sub/ONE.TXT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(zip_line(3, "*.*")), std::string::npos) << r.out;
}

// Member names come from the archive: their control bytes are shown as "?",
// in the live display and in both names of the located line, so that no name
// can move the cursor, ring, clear or overwrite what the screen shows.  They
// are still compared as they stand.
TEST_F(CraftedArchives, ControlBytesOfMemberNamesShowAsQuestionMarks) {
    const uint16_t date = dos_date(1994, 1, 1), time = dos_time(10, 0);
    std::string archive;
    std::vector<shown_match> found;
    const std::pair<std::string, std::string> names[] = {
        {"A\aB.TXT", "A?B.TXT"},          {"A\bB.TXT", "A?B.TXT"},     {"A\rB.TXT", "A?B.TXT"},
        {"A\nB.TXT", "A?B.TXT"},          {"A\tB.TXT", "A?B.TXT"},     {"\x1b[2J.TXT", "?[2J.TXT"},
        {"A\x01\x1f\x7f.TXT", "A???.TXT"},  {"d\x1b]0;t\a/X\r.TXT", "X?.TXT"},
    };
    for (const auto& [stored, shown] : names) {
        archive += local_record(stored, 1, 1, time, date, "x");
        std::string shown_stored = stored;
        for (char& c : shown_stored)
            if (uint8_t(c) < 0x20 || c == 0x7f) c = '?';
        found.push_back({shown, shown_stored, "1", "Jan  1 1994", "10:00 am"});
    }
    expect_live_search("CTRL.ZIP", archive, "*.TXT", found);
    // Compared as stored: the exact name with its control byte is found.
    run_result r = fendo(root, "", {"A\x01\x1f\x7f.TXT"}, "x");
    EXPECT_NE(r.out.find("   Located A???.TXT in C:\\CTRL.ZIP   A???.TXT\n"), std::string::npos) << r.out;
}

TEST_F(CraftedArchives, ALongRunWithoutHeadersIsSearchedThrough) {
    // A member whose size its header does not give (0, as when a data
    // descriptor follows) is searched through byte by byte, in reads that
    // grow; the next header's signature straddles the end of one of them,
    // and near-signatures stand before it.
    std::string first = local_record("STREAM.DAT", 0, 0, dos_time(7, 7), dos_date(1995, 5, 5), "");
    size_t read_end = 10 + 256 * ((1u << 10) - 1);  // where the tenth read of the search ends
    std::string data(read_end - first.size() - 2, 'x');
    for (size_t at = 0; at + 3 < data.size(); at += 997) data.replace(at, 3, "PK\x03");
    std::string second = local_record("NEXT.DAT", 1, 1, dos_time(8, 8), dos_date(1996, 6, 6), "y");
    support::write_file(root / "RUN.ZIP", first + data + second);
    expect_output(root, {"*.DAT"}, "", start_lines + heading("*.DAT", in_zips_here) +
                      located("STREAM.DAT", "C:\\RUN.ZIP", "STREAM.DAT", "0", "May  5 1995", " 7:07 am") +
                      located("NEXT.DAT", "C:\\RUN.ZIP", "NEXT.DAT", "1", "Jun  6 1996", " 8:08 am") +
                      ending(zip_line(2, "*.DAT")));
}

TEST_F(CraftedArchives, ZeroSizedMemberStepsTenBytes) {
    // The next search starts 10 bytes after an empty member's header, so a
    // signature standing 10 bytes in is taken as the next member.
    std::string second = local_record("INNER.TXT", 0, 0, 0, dos_date(1990, 5, 5), "");
    std::string first = local_record("", 0, 0, 0, 0, "");  // the fixed part alone
    std::string archive = first.substr(0, 10) + second + first.substr(10);
    support::write_file(root / "STEP.ZIP", archive);
    run_result r = fendo(root, "", {"INNER.TXT"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("   Located INNER.TXT in C:\\STEP.ZIP   INNER.TXT\n"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// Interop: what Info-ZIP's zip writes is found as Python's zipfile lists it

TEST(Interop, ZipToolArchivesListAsPythonReadsThem) {
    auto root = support::temp_dir("fendo-zip");
    support::write_file(root / "src" / "a" / "ONE.TXT", std::string(5000, 'a'));
    support::write_file(root / "src" / "b" / "ONE.TXT", "b");
    support::write_file(root / "src" / "TWO.TXT", "");
    ASSERT_EQ(support::shell("cd " + support::shell_quote((root / "src").string()) +
                             " && zip -q -r ../TOOL.ZIP a b TWO.TXT"),
              0);
    ASSERT_EQ(support::shell("python3 -c \"import zipfile,sys; n=[i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()"
                             " if i.filename.endswith('.TXT')]; open(sys.argv[2],'w').write(chr(10).join(n))\" " +
                             support::shell_quote((root / "TOOL.ZIP").string()) + " " +
                             support::shell_quote((root / "names").string())),
              0);
    std::string names = support::read_file(root / "names");
    run_result r = fendo(root, "", {"*.TXT"});
    EXPECT_EQ(r.exit_code, 0);
    std::istringstream in(names);
    int count = 0;
    for (std::string stored; std::getline(in, stored); ++count)
        EXPECT_NE(r.out.find("in C:\\TOOL.ZIP   " + stored + "\n"), std::string::npos) << stored << "\n" << r.out;
    EXPECT_EQ(count, 3);
    EXPECT_NE(r.out.find(zip_line(3, "*.TXT")), std::string::npos);
    fs::remove_all(root);
}

// ---------------------------------------------------------------------------
// Ctrl-Break

// Runs fendo with its keys on a fifo, sends SIGINT once the screen shows
// `waiting_for`, then a key.  Returns the output; `code` gets the exit code.
std::string break_while_waiting(const fs::path& root, const std::string& cwd, const std::string& args,
                                const std::string& waiting_for, std::string& code) {
    std::string script =
        "cd " + support::shell_quote(root.string()) + " && mkfifo keys || exit 1; "
        "(cd " + support::shell_quote((root / cwd).string()) + " && DOS_DRIVE_C=" +
        support::shell_quote(root.string()) + " DOS_COLOR=never DOS_SPEAKER=off exec setsid -w " +
        support::shell_quote(support::bin("fendo")) + " " + args + " <" + support::shell_quote((root / "keys").string()) +
        " >" + support::shell_quote((root / "out").string()) + " 2>/dev/null & echo $! >pid; wait $!; echo $? >rc) & "
        "exec 3>keys; "
        "for i in $(seq 100); do grep -q " + support::shell_quote(waiting_for) + " out 2>/dev/null && break; sleep 0.1; done; "
        "kill -INT $(cat pid); sleep 0.3; (printf x >&3) 2>/dev/null; exec 3>&-; wait";
    EXPECT_EQ(support::shell("timeout 30 sh -c " + support::shell_quote(script)), 0);
    code = support::read_file(root / "rc");
    return support::read_file(root / "out");
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(CtrlBreak, ABreakAtAPromptStopsWithTheTotals) {
    auto root = support::temp_dir("fendo-break");
    make_zip(root / "Z.ZIP", {{"ONE.TXT", 1}, {"TWO.TXT", 1}});
    make_zip(root / "SUB" / "DEEP" / "B.ZIP", {{"ONE.TXT", 1}});
    fs::create_directories(root / "UTIL");
    struct row {
        std::string cwd, args, first_report;
        std::string heading_text;
    };
    const row rows[] = {
        {"", "'*.TXT'", "C:\\Z.ZIP", heading("*.TXT", in_zips_here)},
        // In the middle of a drive walk, two levels below the root.
        {"UTIL", "'*.TXT' /D", "C:\\SUB\\DEEP\\B.ZIP", heading("*.TXT", in_zips_disk)},
    };
    for (const auto& row : rows) {
        std::string code;
        std::string out = break_while_waiting(root, row.cwd, row.args, "Strike Esc", code);
        EXPECT_EQ(code, "0\n");
        // The break ends the run at the prompt: nothing after the first
        // report but the totals and the closing block.
        std::string first = start_lines + row.heading_text +
                            located("ONE.TXT", row.first_report, "ONE.TXT", "1", "Mar 17 1994", " 9:05 am");
        first.resize(first.size() - 1);
        EXPECT_EQ(out.rfind(first, 0), 0u) << out;
        EXPECT_TRUE(ends_with(out, ending(zip_line(1, "*.TXT")))) << out;
        EXPECT_EQ(out.find("TWO.TXT"), std::string::npos) << out;
        fs::remove(root / "keys");
    }
    fs::remove_all(root);
}

TEST(CtrlBreak, ABreakDuringTheHelpEndsAsTheHelpDoes) {
    auto root = support::temp_dir("fendo-break-help");
    std::string code;
    std::string out = break_while_waiting(root, "", "", "Press any key", code);
    EXPECT_EQ(code, "0\n");
    EXPECT_EQ(out.find("Usage: FENDO"), std::string::npos) << out;
    EXPECT_TRUE(ends_with(out, "[Press any key to continue]\n\n\n\n" + closing_block + " \n")) << out;
    fs::remove_all(root);
}

// What fendo did when a signal came while it waited or worked: its output,
// its exit code, and whether it still ran a second after the signal.
struct signal_run {
    std::string out, code;
    bool late = false;
};

// Runs fendo from root/cwd with its input a fifo that is held open and only
// ever holds `keys`, sends it a signal (SIGINT, SIGTERM, ...) once its output shows
// `waiting_for` on `occurrences` lines and a moment has passed, and never
// sends a key after it.
signal_run stop_by_signal(const fs::path& root, const std::string& cwd, const std::string& args,
                          const std::string& keys, const std::string& waiting_for, const std::string& sig,
                          int occurrences = 1) {
    const std::string r = support::shell_quote(root.string());
    std::string script =
        "cd " + r + " && rm -f keys out rc late && mkfifo keys || exit 1\n"
        "exec 3<>keys\n"
        "(cd " + support::shell_quote((root / cwd).string()) + " && exec env DOS_DRIVE_C=" + r +
        " DOS_COLOR=never DOS_SPEAKER=off " + support::shell_quote(support::bin("fendo")) + " " + args + " <" +
        support::shell_quote((root / "keys").string()) + " >" + support::shell_quote((root / "out").string()) +
        " 2>/dev/null) &\n"
        "p=$!\n"
        "printf %s " + support::shell_quote(keys) + " >&3\n"
        "n=0; until [ \"$(grep -cF -- " + support::shell_quote(waiting_for) + " out 2>/dev/null)\" -ge " +
        std::to_string(occurrences) + " ] || [ $n -ge 200 ]; do sleep 0.05; n=$((n + 1)); done\n"
        "sleep 0.2\n"
        "kill -" + sig + " $p\n"
        "n=0; while kill -0 $p 2>/dev/null && [ $n -lt 20 ]; do sleep 0.05; n=$((n + 1)); done\n"
        "kill -0 $p 2>/dev/null && { echo late >late; kill -KILL $p; }\n"
        "wait $p; echo $? >rc; exec 3>&-\n";
    EXPECT_EQ(support::shell("timeout 60 sh -c " + support::shell_quote(script)), 0);
    signal_run run{support::read_file(root / "out"), support::read_file(root / "rc"), fs::exists(root / "late")};
    fs::remove(root / "keys");
    return run;
}

std::string help_page(const char* const* lines, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(lines[i]) + "\n";
    return text;
}

// A signal at any key wait, its input an open pipe without a key: the wait
// ends at once and the run stops there, with the totals of what was reported
// so far, the closing block and the line of one blank, exit code 0; nothing
// is reported or asked after it.
TEST(CtrlBreak, ASignalAtAnyKeyWaitStopsAtOnceWithoutAKey) {
    auto root = support::temp_dir("fendo-signal");
    make_zip(root / "Z.ZIP", {{"ONE.TXT", 1}, {"TWO.TXT", 1}});
    make_zip(root / "SUB" / "DEEP" / "B.ZIP", {{"ONE.TXT", 1}});
    fs::create_directories(root / "UTIL");
    const std::string page1 = help_page(finder::help_page1, std::size(finder::help_page1));
    const std::string page2 = help_page(finder::help_page2, std::size(finder::help_page2));
    const std::string help_end = "\n\n\n" + closing_block;  // no total line
    // A prompt's own newline, printed after its key, never comes.
    auto at_prompt = [](const std::string& report) { return report.substr(0, report.size() - 1); };
    const std::string one_in_z = located("ONE.TXT", "C:\\Z.ZIP", "ONE.TXT", "1", "Mar 17 1994", " 9:05 am");
    const std::string one_in_b = located("ONE.TXT", "C:\\SUB\\DEEP\\B.ZIP", "ONE.TXT", "1", "Mar 17 1994", " 9:05 am");
    struct row {
        const char* what;
        std::string cwd, args, keys, waiting_for;
        int occurrences;
        std::string out;
    } rows[] = {
        {"the first match prompt", "", "'*.TXT'", "", "Strike Esc", 1,
         start_lines + heading("*.TXT", in_zips_here) + at_prompt(one_in_z) + ending(zip_line(1, "*.TXT"))},
        {"a prompt of a drive walk two levels down, begun below the root", "UTIL", "'*.TXT' /D", "", "Strike Esc", 1,
         start_lines + heading("*.TXT", in_zips_disk) + at_prompt(one_in_b) + ending(zip_line(1, "*.TXT"))},
        {"the second prompt of an archive", "", "'*.TXT'", "x", "Strike Esc", 2,
         start_lines + heading("*.TXT", in_zips_here) + one_in_z +
             at_prompt(located("TWO.TXT", "C:\\Z.ZIP", "TWO.TXT", "1", "Mar 17 1994", " 9:05 am")) +
             ending(zip_line(2, "*.TXT"))},
        {"help page 1", "", "", "", "Press any key", 1, start_lines + page1 + help_end + " \n"},
        {"help page 2", "", "", "x", "Press any key", 2, start_lines + page1 + page2 + help_end + " \n"},
    };
    for (const row& r : rows)
        for (const char* sig : {"INT", "TERM", "HUP", "QUIT"}) {
            signal_run run = stop_by_signal(root, r.cwd, r.args, r.keys, r.waiting_for, sig, r.occurrences);
            EXPECT_FALSE(run.late) << r.what << " " << sig;
            EXPECT_EQ(run.code, "0\n") << r.what << " " << sig;
            EXPECT_EQ(run.out, r.out) << r.what << " " << sig;
        }
    fs::remove_all(root);
}

// A signal during the scan of an archive (one of 1 GB without a header)
// stops it there: the /S line of that archive is the last thing before the
// totals, which count the match reported before it.
TEST(CtrlBreak, ASignalDuringAScanStopsAtOnce) {
    auto root = support::temp_dir("fendo-signal-scan");
    make_zip(root / "A.ZIP", {{"ONE.TXT", 1}});
    support::write_file(root / "NOSIG.ZIP", "");
    fs::resize_file(root / "NOSIG.ZIP", 1u << 30);  // sparse
    signal_run run = stop_by_signal(root, "", "'*.TXT' /S", "x", "Searching C:\\NOSIG.ZIP", "TERM");
    EXPECT_FALSE(run.late);
    EXPECT_EQ(run.code, "0\n");
    EXPECT_EQ(run.out, start_lines + heading("*.TXT", in_zips_here) + searching("C:\\A.ZIP") +
                           live_match("C:\\A.ZIP", "ONE.TXT", "ONE.TXT", "1", "Mar 17 1994", " 9:05 am") +
                           matches_here(1) + searching("C:\\NOSIG.ZIP") + ending(zip_line(1, "*.TXT")));
    fs::remove_all(root);
}

// A signal during the walk of the drive: fendo is held in the middle of its
// /S lines by an output nobody reads yet, the signal comes, and its output is
// read from then on.  The walk goes no further than the directory it was in.
TEST(CtrlBreak, ASignalDuringTheWalkStopsAtOnce) {
    auto root = support::temp_dir("fendo-signal-walk");
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%04d", i);
        fs::create_directory(root / name);
    }
    const std::string r = support::shell_quote(root.string());
    std::string script =
        "cd " + r + " && mkfifo shown || exit 1\n"
        "exec 4<>shown\n"  // a reader that reads nothing, so fendo can open its output
        "(exec env DOS_DRIVE_C=" + r + " DOS_COLOR=never DOS_SPEAKER=off " +
        support::shell_quote(support::bin("fendo")) + " NOTHING.TXT /D/S </dev/null >shown 2>/dev/null 4>&-) &\n"
        "p=$!\n"
        "n=0; until grep -q pipe_write /proc/$p/wchan 2>/dev/null || [ $n -ge 100 ]; do sleep 0.05; n=$((n + 1)); done\n"
        "kill -INT $p\n"
        "cat shown >out 4>&- &\n"
        "sleep 0.2; exec 4>&-\n"
        "n=0; while kill -0 $p 2>/dev/null && [ $n -lt 20 ]; do sleep 0.05; n=$((n + 1)); done\n"
        "kill -0 $p 2>/dev/null && { echo late >late; kill -KILL $p; }\n"
        "wait $p; echo $? >rc; wait\n";
    EXPECT_EQ(support::shell("timeout 60 sh -c " + support::shell_quote(script)), 0);
    std::string out = support::read_file(root / "out");
    EXPECT_FALSE(fs::exists(root / "late"));
    EXPECT_EQ(support::read_file(root / "rc"), "0\n");
    EXPECT_EQ(out.rfind(start_lines + heading("NOTHING.TXT", in_zips_disk) + "\nSearching for NOTHING.TXT files in C:\\D0000", 0), 0u)
        << out.substr(0, 300);
    EXPECT_TRUE(ends_with(out, ending(zip_line(0, "NOTHING.TXT")))) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    EXPECT_EQ(out.find("C:\\D2999"), std::string::npos);
    fs::remove_all(root);
}

}  // namespace
