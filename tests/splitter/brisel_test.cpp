// brisel as its users run it: a command line, the files before, the keys, the
// exact standard output and exit code, and the files after.  Drive C: is a
// fresh directory that is also the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/splitter/zip_fixture.h"

namespace fs = std::filesystem;
using fixture::descriptor;
using fixture::member;

namespace {

const std::string banner = "Brisel V1.0\n";
const std::string usage =
    "\ausage: brisel {zipfile} {destination path} [options]\n"
    "\n[options] =\n\t-b{basename}\t--  Sets the base filename for the output .ZIP's\n"
    "\t\t\t(maximum of 6 characters, defaults to NEWZIP)\n\t"
    "-mXXXX\t\t--  Sets the maximum output file size for the .ZIP's\n"
    "\t\t\t(defaults to the space remaining on the default drive)\n"
    "\t-n\t\t--  Non-interactive mode.  Does not prompt between ZIPs\n"
    "\t\t\t(requires the -mXXXX option. Defaults to interactive)\n"
    "\n\nNote:  The destination path *MUST* start with a drive letter, unless\n"
    "\tyou are specifying a maximum output size.\n"
    "\n\nExamples:\tbrisel cdrive.zip b:\\ -bcdrive\n"
    "\t\tbrisel -n c:\\realbig.zip /bbigfil .\\ -m1048576\n"
    "    (note that both the forward slash and the dash are acceptable delimiters,\n"
    "     and that options can be sprinkled among the required parameters.)\n"
    "\t\tbrisel test.zip b:\n";
const std::string success = "Filling of these .ZIP files done successfully.\n\a";
const std::string bs6 = "\b\b\b\b\b\b";

// Memory left on the loading line: a 64 MB pool less the 8192-byte buffer,
// 4 bytes a slot, 58 bytes a record and its name, extra field and comment.
std::string loading(unsigned k, unsigned long left) {
    char b[64];
    std::snprintf(b, sizeof b, "Loading: %5.5u, Memory left: %8.8lu\r", k, left);
    return b;
}

// brisel run in `drive`, which is drive C: and the working directory.
support::run_result run_in(const fs::path& drive, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& more_env = {}) {
    support::run_request request;
    request.program = "brisel";
    request.args = args;
    request.env = more_env;
    request.env["DOS_DRIVE_C"] = drive.string();
    request.cwd = drive;
    return support::run(request);
}

// A run that stopped with exit code 1, its output ending in `tail`.
void expect_stopped_with(const support::run_result& r, const std::string& tail) {
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

// The archives of the table.
const fixture::archive one = fixture::make_archive({{"A", "hello"}});
// bmove of 600, 500, 300, 200 (76 + 2 * 1-byte name + csize), listed C A D B.
const fixture::archive four = fixture::make_archive({{"C", std::string(222, 'c')},
                                                     {"A", std::string(522, 'a')},
                                                     {"D", std::string(122, 'd')},
                                                     {"B", std::string(422, 'b')}});
// Sizes 5 9 5 9: the exchange sort leaves B D C A.
const fixture::archive ties = fixture::make_archive({{"A", "aaaaa"}, {"B", "bbbbbbbbb"},
                                                     {"C", "ccccc"}, {"D", "ddddddddd"}});
// A local record of exactly 8192 bytes takes two copy steps.
const fixture::archive block = fixture::make_archive({{"X", std::string(8161, 'x')}});
// Info-ZIP style: local extra fields longer than the central ones.  bmove
// with the true lengths: (30+1+28+100) + (46+1+12) = 218 each.
const fixture::archive longer_local = fixture::make_archive(
    {{"P", std::string(100, 'p'), std::string(28, 'L'), std::string(12, 'c')},
     {"Q", std::string(100, 'q'), std::string(28, 'L'), std::string(12, 'c')}});
// A name with an escape sequence in it, a comment and a source dnum_st.
const fixture::archive odd_name = fixture::make_archive({{"a\x1b[31mb\r", "zz", "", "", "note", 3}});
// Names, extra fields and comments of the largest lengths the format allows.
const fixture::archive huge_fields = fixture::make_archive(
    {{std::string(65535, 'N'), "data", std::string(65535, 'l'), std::string(65535, 'e'), std::string(65535, 'k')},
     {"small", "s"}});

// One more central entry than local records.
std::string extra_central_archive() {
    fixture::archive a = fixture::make_archive({{"A", "hello"}});
    std::string local = a.local_records[0];
    std::string cd = a.central_records[0] + a.central_records[0];
    return local + cd + fixture::end_record(2, uint32_t(cd.size()), uint32_t(local.size()));
}

// Two local records, one central entry.
std::string missing_central_archive() {
    fixture::archive a = fixture::make_archive({{"A", "hello"}, {"B", "world"}});
    std::string cd = a.central_records[0];
    std::string locals = a.local_records[0] + a.local_records[1];
    return locals + cd + fixture::end_record(1, uint32_t(cd.size()), uint32_t(locals.size()));
}

// The second entry points at the first entry's local header.
std::string shared_offset_archive() {
    fixture::archive a = fixture::make_archive({{"A", "hello"}, {"B", "world"}});
    std::string c2 = a.central_records[1];
    fixture::set32(c2, 42, 0);
    std::string locals = a.local_records[0] + a.local_records[1];
    std::string cd = a.central_records[0] + c2;
    return locals + cd + fixture::end_record(2, uint32_t(cd.size()), uint32_t(locals.size()));
}

// The local header at the entry's offset lacks the "PK" of its signature.
std::string bad_signature_archive() {
    fixture::archive a = fixture::make_archive({{"A", "hello"}});
    std::string s = a.bytes;
    s[0] = 'Q';
    return s;
}

// The central header lacks the "PK" of its signature: written as it stands it
// would leave a volume whose central directory no tool reads.
std::string bad_central_signature_archive() {
    std::string s = one.bytes;
    s[one.local_records[0].size()] = 'X';
    return s;
}

// The first local header claims more data than the file holds.
std::string oversized_archive() {
    std::string s = one.bytes;
    fixture::set32(s, 18, 0xFFFFFFF0u);
    return s;
}

// The central directory claims more compressed bytes than the local record holds.
std::string central_size_past_record() {
    fixture::archive a = fixture::make_archive({{"A", "hello"}});
    std::string s = a.bytes;
    fixture::set32(s, a.local_records[0].size() + 20, 500);
    return s;
}

// The central directory claims fewer compressed bytes than the local header:
// the copy would cut the member short and leave the next local header inside
// the volume's view of it.
std::string central_size_short_of_record() {
    fixture::archive a = fixture::make_archive({{"A", "hello"}, {"B", "world"}});
    std::string s = a.bytes;
    fixture::set32(s, a.local_records[0].size() + a.local_records[1].size() + 20, 3);
    return s;
}

// Local records that an empty central directory does not list.
std::string unlisted_records() {
    std::string s = fixture::local_record({"A", "hello"}) + fixture::local_record({"B", "world"});
    return s + fixture::end_record(0, 0, uint32_t(s.size()));
}

std::string counters(unsigned n) {
    std::string s;
    char b[16];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%5.5u\r", i);
        s += b;
    }
    return s;
}

std::string sorting(unsigned n) {
    std::string s = "\nSorting entry ";
    char b[16];
    for (unsigned i = 1; i <= n; ++i) {
        std::snprintf(b, sizeof b, "%5.5u.", i);
        s += b + bs6;
    }
    return s;
}

// Output of the count of n entries (shown as the walk over the local headers
// shows it) and the loading of the central entries, with the memory left
// after each.
std::string counted_and_loaded(unsigned n, const std::string& limit_line, const std::vector<unsigned long>& left) {
    std::string s = counters(n) + "Total number of files in ZIPfile = " + std::to_string(n) + ".\n" + limit_line;
    for (unsigned k = 0; k < left.size(); ++k) s += loading(k + 1, left[k]);
    return s;
}

// Output up to the end of the sort for an archive of n entries under -m.
std::string loaded(unsigned n, const std::string& limit_line, const std::vector<unsigned long>& left) {
    return counted_and_loaded(n, limit_line, left) + sorting(n);
}

// The whole output for a source of n entries that is refused under -m5000
// once its central directory is read.
std::string refused(unsigned n, const std::vector<unsigned long>& left, const std::string& message) {
    return banner + counted_and_loaded(n, "The maximum file size for output files is 5000.\n", left) + message;
}

struct row {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> before;  // host path under C: -> content
    std::string keys;
    std::string out;
    int exit_code;
    std::map<std::string, std::string> after;  // files that must hold exactly this
    std::vector<std::string> absent;           // files that must not exist
    std::string err = "";                      // standard error, when it matters
};

const unsigned long pool = 67108864ul - 8192;

// The two members of the streamed fixtures: bmove 108 for A, 107 for B with
// the 32-bit descriptors.
fixture::archive streamed(descriptor form, const std::string& prefix = "") {
    return fixture::streamed_archive({{"A", "hello!"}, {"B", std::string(9, 'b')}}, form, prefix);
}

// The archive `one` with fields of its end record changed: offset in the
// record, and the value (16-bit below offset 12 and at 20, else 32-bit).
std::string one_with_end_fields(const std::vector<std::pair<size_t, uint32_t>>& fields) {
    std::string s = one.bytes;
    const size_t end_at = s.size() - 22 - std::string("source comment").size();
    for (const auto& [at, value] : fields) {
        if (at < 12 || at == 20) fixture::set16(s, end_at + at, value);
        else fixture::set32(s, end_at + at, value);
    }
    return s;
}

// The line that ends a run in which members fit in no volume.
std::string left_out(unsigned missing, unsigned total) {
    return "Files left out, too large for any .ZIP file: " + std::to_string(missing) + " of " +
           std::to_string(total) + ".\n\a";
}

const std::vector<row>& rows() {
    const std::string lim1000 = "The maximum file size for output files is 1000.\n";
    const std::string lim5000 = "The maximum file size for output files is 5000.\n";
    static const std::vector<row> table = {
        {"no words: usage", {}, {}, "", banner + usage, 1, {}, {}},
        {"one word: usage", {"x.zip"}, {}, "", banner + usage, 1, {}, {}},
        {"six words: usage", {"a", "b", "-c", "-d", "-e", "-f"}, {}, "", banner + usage, 1, {}, {}},
        {"three non-options: usage", {"a", "b", "c", "-x"}, {}, "", banner + usage, 1, {}, {}},
        {"-n without -m", {"x.zip", "b:", "-n"}, {}, "",
         banner + "\awarning:  non-interactive mode requires the -m option\n", 1, {}, {}},
        {"-m0", {"x.zip", "b:", "-m0"}, {}, "", banner + "A maximum file space of 0 is not valid.\n", 1, {}, {}},
        {"-mabc", {"x.zip", "b:", "/mabc"}, {}, "", banner + "A maximum file space of abc is not valid.\n", 1, {}, {}},
        {"-m alone", {"x.zip", "b:", "-m", "-n"}, {}, "", banner + "A maximum file space of  is not valid.\n", 1, {}, {}},
        {"long base name is cut, missing source", {"x.zip", "b:", "-bLONGNAME"}, {}, "",
         banner + "Truncating LONGNAME to LONGNA.\nFile x.zip not found.\n", 1, {}, {}},
        {"a name without a dot gets .ZIP", {"BIG", ".\\", "-m5000", "-n"}, {}, "", banner + "File BIG.ZIP not found.\n", 1, {}, {}},
        {"a dot in the directory counts", {".\\BIG", ".\\", "-m5000", "-nofrills"}, {}, "",
         banner + "File .\\BIG not found.\n", 1, {}, {}},
        {"shorter than a local header", {"TINY.ZIP", ".\\", "-m5000", "-n"}, {{"TINY.ZIP", "PK\3\4short"}}, "",
         banner + "Difficulty reading file TINY.ZIP.\n", 1, {}, {}},
        {"not a ZIP", {"TEXT.ZIP", ".\\", "-m5000", "-n"}, {{"TEXT.ZIP", std::string(100, 't')}}, "",
         banner + "Total number of files in ZIPfile = 0.\nThe maximum file size for output files is 5000.\n"
                  "No records found.  Is TEXT.ZIP a .ZIP file?\n", 1, {}, {}},
        {"no end record, the walk clean", {"NOEND.ZIP", ".\\", "-m5000", "-n"},
         {{"NOEND.ZIP", one.local_records[0] + one.central_records[0]}}, "",
         banner + "00000\rTotal number of files in ZIPfile = 1.\nThe maximum file size for output files is 5000.\n"
                  "File NOEND.ZIP has no end record: its central directory cannot be found.\n", 1, {}, {"NEWZIP00.ZIP"}},
        {"an empty archive with a comment", {"EMPTY.ZIP", ".\\", "-m5000", "-n"},
         {{"EMPTY.ZIP", fixture::end_record(0, 0, 0, "an archive comment")}}, "",
         banner + "Total number of files in ZIPfile = 0.\nThe maximum file size for output files is 5000.\n"
                  "No records found.  Is EMPTY.ZIP a .ZIP file?\n", 1, {}, {"NEWZIP00.ZIP"}},

        {"one entry, -m -n", {"SRC.ZIP", ".\\", "-m1000", "-n"}, {{"SRC.ZIP", one.bytes}}, "",
         banner + loaded(1, lim1000, {pool - 62}) + "\n" + "A|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(one, {0})}}, {"C_DIR.CDR", "NEWZIP01.ZIP"}},
        {"interactive: listing on 'y', begin prompt", {"SRC.ZIP", ".\\", "-m1000"}, {{"SRC.ZIP", one.bytes}}, "yk",
         banner + loaded(1, lim1000, {pool - 62}) +
             "\nPress 'Y' to display list of filenames, or any other key to continue:\n"
             "Compressed size: 0000000005, CRC: 3610a686  Name: A\n"
             "Hit ANY KEY to begin: \nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(one, {0})}}, {}},
        {"interactive: no listing on another key", {"SRC.ZIP", ".\\", "-m1000"}, {{"SRC.ZIP", one.bytes}}, "nk",
         banner + loaded(1, lim1000, {pool - 62}) +
             "\nPress 'Y' to display list of filenames, or any other key to continue:\n"
             "Hit ANY KEY to begin: \nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(one, {0})}}, {}},
        {"base name, destination prefix without backslash", {"-bpart", "SRC.ZIP", "-n", "c:\\out", "-m1000"},
         {{"SRC.ZIP", one.bytes}}, "",
         banner + loaded(1, lim1000, {pool - 62}) + "\nA|\b \n" + success, 0,
         {{"outpart00.ZIP", fixture::expected_volume(one, {0})}}, {}},
        {"a drive alone names its current directory", {"SRC.ZIP", "c:", "-m1000", "-n"}, {{"SRC.ZIP", one.bytes}}, "",
         banner + loaded(1, lim1000, {pool - 62}) + "\nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(one, {0})}}, {}},
        {"empty base name", {"SRC.ZIP", "c:\\", "-b", "-m1000", "-n"}, {{"SRC.ZIP", one.bytes}}, "",
         banner + loaded(1, lim1000, {pool - 62}) + "\nA|\b \n" + success, 0,
         {{"00.ZIP", fixture::expected_volume(one, {0})}}, {}},
        {"an old longer volume is replaced whole", {"SRC.ZIP", ".\\", "-m1000", "-n"},
         {{"SRC.ZIP", one.bytes}, {"NEWZIP00.ZIP", std::string(20000, 'o')}, {"C_DIR.CDR", std::string(9000, 'o')}}, "",
         banner + loaded(1, lim1000, {pool - 62}) + "\nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(one, {0})}}, {"C_DIR.CDR"}},
        {"first fit over falling sizes: 600+300, then 500+200", {"SRC.ZIP", ".\\", "-m1000", "-n"},
         {{"SRC.ZIP", four.bytes}}, "",
         banner + loaded(4, lim1000, {pool - 16 - 58, pool - 16 - 117, pool - 16 - 176, pool - 16 - 235}) + "\n" +
             "A|\b \nC|\b \nB|\b \nD|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(four, {1, 0})},
          {"NEWZIP01.ZIP", fixture::expected_volume(four, {3, 2})}}, {"NEWZIP02.ZIP"}},
        {"prompt between volumes with -m", {"SRC.ZIP", ".\\", "-m1000"}, {{"SRC.ZIP", four.bytes}}, "xyz",
         banner + loaded(4, lim1000, {pool - 16 - 58, pool - 16 - 117, pool - 16 - 176, pool - 16 - 235}) +
             "\nPress 'Y' to display list of filenames, or any other key to continue:\n"
             "Hit ANY KEY to begin: \nA|\b \nC|\b \n\aPress ANY KEY to make next file: \nB|\b \nD|\b \n" + success, 0,
         {{"NEWZIP01.ZIP", fixture::expected_volume(four, {3, 2})}}, {}},
        {"an entry exactly the limit fits", {"SRC.ZIP", ".\\", "-m600", "-n"}, {{"SRC.ZIP", four.bytes}}, "",
         banner + loaded(4, "The maximum file size for output files is 600.\n",
                         {pool - 16 - 58, pool - 16 - 117, pool - 16 - 176, pool - 16 - 235}) +
             "\nA|\b \nB|\b \nC|\b \nD|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(four, {1})},
          {"NEWZIP01.ZIP", fixture::expected_volume(four, {3})},
          {"NEWZIP02.ZIP", fixture::expected_volume(four, {0, 2})}}, {"NEWZIP03.ZIP"}},
        {"too large under -m: reported once, dropped", {"SRC.ZIP", ".\\", "-m550", "-n"}, {{"SRC.ZIP", four.bytes}}, "",
         banner + loaded(4, "The maximum file size for output files is 550.\n",
                         {pool - 16 - 58, pool - 16 - 117, pool - 16 - 176, pool - 16 - 235}) +
             "\nSkipping file A\n\tbecause it is larger than the maximum size of 550.\n"
             "\a\t(because the limit is not based on disk size,\n\tthe file will be removed from the list.\n"
             "B|\b \nC|\b \nD|\b \n" + left_out(1, 4), 1,
         {{"NEWZIP00.ZIP", fixture::expected_volume(four, {3})},
          {"NEWZIP01.ZIP", fixture::expected_volume(four, {0, 2})}}, {"NEWZIP02.ZIP"}},
        {"every entry too large under -m: no volume at all", {"SRC.ZIP", ".\\", "-m22", "-n"},
         {{"SRC.ZIP", one.bytes}}, "",
         banner + loaded(1, "The maximum file size for output files is 22.\n", {pool - 62}) +
             "\nSkipping file A\n\tbecause it is larger than the maximum size of 22.\n"
             "\a\t(because the limit is not based on disk size,\n\tthe file will be removed from the list.\n" +
             left_out(1, 1), 1, {}, {"NEWZIP00.ZIP", "C_DIR.CDR"}},
        {"equal sizes come out in the exchange sort's order", {"SRC.ZIP", ".\\", "-m100000", "-n"},
         {{"SRC.ZIP", ties.bytes}}, "",
         banner + loaded(4, "The maximum file size for output files is 100000.\n",
                         {pool - 16 - 58, pool - 16 - 117, pool - 16 - 176, pool - 16 - 235}) +
             "\nB|\b \nD|\b \nC|\b \nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(ties, {1, 3, 2, 0})}}, {}},
        {"a record of 8192 bytes takes a second, empty step", {"SRC.ZIP", ".\\", "-m100000", "-n"},
         {{"SRC.ZIP", block.bytes}}, "",
         banner + loaded(1, "The maximum file size for output files is 100000.\n", {pool - 62}) +
             "\nX|\b/\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(block, {0})}}, {}},
        {"local extra fields longer than central ones: copied whole, counted whole",
         {"SRC.ZIP", ".\\", "-m435", "-n"}, {{"SRC.ZIP", longer_local.bytes}}, "",
         banner + loaded(2, "The maximum file size for output files is 435.\n", {pool - 8 - 58, pool - 8 - 58 - 71}) +
             "\nP|\b \nQ|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(longer_local, {0})},
          {"NEWZIP01.ZIP", fixture::expected_volume(longer_local, {1})}}, {}},
        {"local extra fields longer: both fit at the true sum", {"SRC.ZIP", ".\\", "-m436", "-n"},
         {{"SRC.ZIP", longer_local.bytes}}, "",
         banner + loaded(2, "The maximum file size for output files is 436.\n", {pool - 8 - 58, pool - 8 - 58 - 71}) +
             "\nP|\b \nQ|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(longer_local, {0, 1})}}, {"NEWZIP01.ZIP"}},
        {"control bytes of names are shown as '?', dnum_st and comment kept", {"SRC.ZIP", ".\\", "-m1000"},
         {{"SRC.ZIP", odd_name.bytes}}, "Y\r",
         banner + loaded(1, lim1000, {pool - 4 - 58}) +
             "\nPress 'Y' to display list of filenames, or any other key to continue:\n"
             "Compressed size: 0000000002, CRC: " + [] {
                 char b[16];
                 std::snprintf(b, sizeof b, "%8.8x", fixture::crc32("zz"));
                 return std::string(b);
             }() + "  Name: a?[31mb?\nHit ANY KEY to begin: \na?[31mb?|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(odd_name, {0})}}, {}},

        // Archives that the walk over the local headers cannot count: split
        // from the central directory that the end record names.
        {"data before the first local header", {"SFX.ZIP", ".\\", "-m5000", "-n"},
         {{"SFX.ZIP", "MZ" + std::string(98, '\0') + one.bytes}}, "",
         banner + loaded(1, lim5000, {pool - 62}) + "\nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(one, {0})}}, {"C_DIR.CDR"}},
        {"data descriptors with signatures", {"DD.ZIP", ".\\", "-m5000", "-n"}, {{"DD.ZIP", streamed(descriptor::signed32).bytes}}, "",
         banner + loaded(2, lim5000, {pool - 8 - 58, pool - 8 - 58 - 59}) + "\nB|\b \nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(streamed(descriptor::signed32), {1, 0})}}, {}},
        {"data descriptors without signatures, after a stub", {"DD.ZIP", ".\\", "-m5000", "-n"},
         {{"DD.ZIP", streamed(descriptor::unsigned32, "#!/bin/sh\nexit 0\n").bytes}}, "",
         banner + loaded(2, lim5000, {pool - 8 - 58, pool - 8 - 58 - 59}) + "\nB|\b \nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(streamed(descriptor::unsigned32), {1, 0})}}, {}},
        {"ZIP64 data descriptors: each in a volume of its own", {"DD.ZIP", ".\\", "-m150", "-n"},
         {{"DD.ZIP", streamed(descriptor::signed64).bytes}}, "",
         banner + loaded(2, "The maximum file size for output files is 150.\n", {pool - 8 - 58, pool - 8 - 58 - 59}) +
             "\nB|\b \nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(streamed(descriptor::signed64), {1})},
          {"NEWZIP01.ZIP", fixture::expected_volume(streamed(descriptor::signed64), {0})}}, {}},
        {"ZIP64 descriptors without signatures", {"DD.ZIP", ".\\", "-m5000", "-n"},
         {{"DD.ZIP", streamed(descriptor::unsigned64).bytes}}, "",
         banner + loaded(2, lim5000, {pool - 8 - 58, pool - 8 - 58 - 59}) + "\nB|\b \nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(streamed(descriptor::unsigned64), {1, 0})}}, {}},
        {"a ZIP64 central directory gives classic volumes", {"Z64.ZIP", ".\\", "-m1000", "-n"},
         {{"Z64.ZIP", fixture::zip64_form(four)}}, "",
         banner + loaded(4, lim1000, {pool - 16 - 58, pool - 16 - 129, pool - 16 - 200, pool - 16 - 271}) +
             "\nA|\b \nC|\b \nB|\b \nD|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(four, {1, 0})},
          {"NEWZIP01.ZIP", fixture::expected_volume(four, {3, 2})}}, {}},
        {"local records the central directory does not list are no members", {"MISS.ZIP", ".\\", "-m5000", "-n"},
         {{"MISS.ZIP", missing_central_archive()}}, "",
         banner + loaded(1, lim5000, {pool - 62}) + "\nA|\b \n" + success, 0,
         {{"NEWZIP00.ZIP", fixture::expected_volume(fixture::make_archive({{"A", "hello"}}), {0})}}, {}},
        {"an empty central directory after local records", {"UNL.ZIP", ".\\", "-m5000", "-n"},
         {{"UNL.ZIP", unlisted_records()}}, "",
         banner + "Total number of files in ZIPfile = 0.\nThe maximum file size for output files is 5000.\n"
                  "No records found.  Is UNL.ZIP a .ZIP file?\n", 1, {}, {"NEWZIP00.ZIP"}},

        // Damaged sources: refused before any volume, naming what is wrong.
        {"a central entry beyond the local records", {"MORE.ZIP", ".\\", "-m5000", "-n"},
         {{"MORE.ZIP", extra_central_archive()}}, "",
         refused(2, {pool - 8 - 58, pool - 8 - 58 - 59}, "\nEntries 1 and 2 of MORE.ZIP share the bytes at offset 0.\n"),
         1, {}, {"NEWZIP00.ZIP"}},
        {"two entries share one local header", {"SHARE.ZIP", ".\\", "-m5000", "-n"},
         {{"SHARE.ZIP", shared_offset_archive()}}, "",
         refused(2, {pool - 8 - 58, pool - 8 - 58 - 59}, "\nEntries 1 and 2 of SHARE.ZIP share the bytes at offset 0.\n"),
         1, {}, {"NEWZIP00.ZIP"}},
        {"no local header signature at local_offset", {"SIG.ZIP", ".\\", "-m5000", "-n"},
         {{"SIG.ZIP", bad_signature_archive()}}, "",
         refused(1, {pool - 62},
                 "\nCentral directory entry 1 of SIG.ZIP points at offset 0, where no local header stands.\n"),
         1, {}, {"NEWZIP00.ZIP"}},
        {"no central header signature", {"CSIG.ZIP", ".\\", "-m5000", "-n"},
         {{"CSIG.ZIP", bad_central_signature_archive()}}, "",
         refused(1, {pool - 62}, "\nCentral directory entry 1 of CSIG.ZIP, at offset 36, is damaged.\n"), 1, {},
         {"NEWZIP00.ZIP"}},
        {"a ZIP64 marker without its extra field", {"NOX.ZIP", ".\\", "-m5000", "-n"},
         {{"NOX.ZIP", [] {
              std::string s = one.bytes;
              fixture::set32(s, one.local_records[0].size() + 42, 0xFFFFFFFF);
              return s;
          }()}}, "",
         refused(1, {pool - 62},
                 "\nCentral directory entry 1 of NOX.ZIP, at offset 36, lacks its ZIP64 extra field.\n"),
         1, {}, {"NEWZIP00.ZIP"}},
        {"an end record counting more entries than its directory holds", {"CNT.ZIP", ".\\", "-m5000", "-n"},
         {{"CNT.ZIP", one_with_end_fields({{8, 2}, {10, 2}})}}, "",
         banner + "The end record of CNT.ZIP lists 2 files, more than its central directory at offset 36 holds.\n", 1,
         {}, {"NEWZIP00.ZIP"}},
        {"an end record pointing past itself", {"PAST.ZIP", ".\\", "-m5000", "-n"},
         {{"PAST.ZIP", one_with_end_fields({{16, 1000}})}}, "",
         banner + "The end record of PAST.ZIP at offset 83 puts a central directory of 47 bytes at offset 1000, "
                  "past the end record.\n", 1, {}, {"NEWZIP00.ZIP"}},
        {"one part of a spanned archive", {"SPAN.ZIP", ".\\", "-m5000", "-n"},
         {{"SPAN.ZIP", one_with_end_fields({{4, 1}})}}, "",
         banner + "File SPAN.ZIP is one part of an archive that spans several disks.\n", 1, {}, {"NEWZIP00.ZIP"}},
        {"truncated inside the second member", {"CUT.ZIP", ".\\", "-m5000", "-n"},
         {{"CUT.ZIP", four.bytes.substr(0, four.local_records[0].size() + 100)}}, "",
         banner + "00000\rFile CUT.ZIP ends inside record 2.\n", 1, {}, {"NEWZIP00.ZIP"}},
        {"ends right after the local records", {"END.ZIP", ".\\", "-m5000", "-n"},
         {{"END.ZIP", one.local_records[0]}}, "",
         banner + "00000\rFile END.ZIP ends before its central directory.\n", 1, {}, {"NEWZIP00.ZIP"}},
        {"a local compressed size past the end", {"HUGE.ZIP", ".\\", "-m5000", "-n"}, {{"HUGE.ZIP", oversized_archive()}}, "",
         refused(1, {pool - 62}, "\nEntry 1 of HUGE.ZIP: its local header at offset 0 gives 4294967280 compressed "
                                 "bytes, its central directory entry 5.\n"), 1, {}, {"NEWZIP00.ZIP"}},
        {"a central compressed size past its local record", {"CSZ.ZIP", ".\\", "-m5000", "-n"},
         {{"CSZ.ZIP", central_size_past_record()}}, "",
         refused(1, {pool - 62}, "\nEntry 1 of CSZ.ZIP: its local header at offset 0 gives 5 compressed bytes, its "
                                 "central directory entry 500.\n"), 1, {}, {"NEWZIP00.ZIP"}},
        {"a central compressed size short of its local record", {"CSHORT.ZIP", ".\\", "-m5000", "-n"},
         {{"CSHORT.ZIP", central_size_short_of_record()}}, "",
         refused(2, {pool - 8 - 58, pool - 8 - 58 - 59}, "\nEntry 1 of CSHORT.ZIP: its local header at offset 0 gives 5 "
                                                         "compressed bytes, its central directory entry 3.\n"), 1,
         {}, {"NEWZIP00.ZIP"}},
        {"data with a descriptor running into the directory", {"DDCUT.ZIP", ".\\", "-m5000", "-n"},
         {{"DDCUT.ZIP", [] {
              fixture::archive a = streamed(descriptor::signed32);
              std::string s = a.bytes;
              // The first entry's central compressed size.
              fixture::set32(s, a.local_records[0].size() + a.local_records[1].size() + 20, 200);
              return s;
          }()}}, "",
         refused(2, {pool - 8 - 58, pool - 8 - 58 - 59}, "\nEntry 1 of DDCUT.ZIP, from its local header at offset 0, "
                                                         "runs into the central directory at offset 109.\n"), 1,
         {}, {"NEWZIP00.ZIP"}},

        // The source is never a volume or the scratch file.
        {"a volume would be the source", {"NEWZIP00.ZIP", ".\\", "-m1000", "-n"}, {{"NEWZIP00.ZIP", one.bytes}}, "",
         banner + loaded(1, lim1000, {pool - 62}) +
             "\n.\\NEWZIP00.ZIP is the source file NEWZIP00.ZIP; it will not be overwritten.\n", 1, {}, {"C_DIR.CDR"}},
        {"a later volume would be the source, named otherwise", {"c:\\newzip01.zip", "c:\\", "-m1000", "-n"},
         {{"newzip01.zip", four.bytes}}, "",
         banner + loaded(4, lim1000, {pool - 16 - 58, pool - 16 - 117, pool - 16 - 176, pool - 16 - 235}) +
             "\nc:\\NEWZIP01.ZIP is the source file c:\\newzip01.zip; it will not be overwritten.\n", 1, {},
         {"NEWZIP00.ZIP", "C_DIR.CDR"}},
        {"the scratch file would be the source", {"C_DIR.CDR", "c:\\", "-m1000", "-n"}, {{"C_DIR.CDR", one.bytes}}, "",
         banner + loaded(1, lim1000, {pool - 62}) +
             "\nC_DIR.CDR is the source file C_DIR.CDR; it will not be overwritten.\n", 1, {}, {"NEWZIP00.ZIP"}},

        // Output files that cannot be made.
        {"volume in a missing directory", {"SRC.ZIP", "c:\\nodir\\", "-m1000", "-n"}, {{"SRC.ZIP", one.bytes}}, "",
         banner + loaded(1, lim1000, {pool - 62}) + "\nUnable to open c:\\nodir\\NEWZIP00.ZIP for output.\n", 1, {},
         {"C_DIR.CDR"}, "error: No such file or directory\n"},
        {"scratch file cannot be made: exit code 2", {"SRC.ZIP", "c:\\out\\", "-m1000", "-n"},
         {{"SRC.ZIP", one.bytes}, {"C_DIR.CDR/keep", "x"}}, "",
         banner + loaded(1, lim1000, {pool - 62}) +
             "\nUnable to open output C_DIR.CDR (central directory data file).\n", 2, {}, {}},

        // Without -m the free space of the destination's drive is the limit.
        {"destination without a drive letter", {"SRC.ZIP", ".\\"}, {{"SRC.ZIP", one.bytes}}, "nk",
         banner + loaded(1, "", {pool - 62}) +
             "\nPress 'Y' to display list of filenames, or any other key to continue:\n"
             "Enter disk in drive .:, and press ANY KEY when ready: \n"
             "Error reading drive information for drive ..\n", 1, {{"NEWZIP00.ZIP", ""}, {"C_DIR.CDR", ""}}, {}},
        {"destination on an unmapped drive", {"SRC.ZIP", "q:\\"}, {{"SRC.ZIP", one.bytes}}, "",
         banner + loaded(1, "", {pool - 62}) +
             "\nPress 'Y' to display list of filenames, or any other key to continue:\n"
             "Enter disk in drive Q:, and press ANY KEY when ready: \n"
             "Unable to open q:\\NEWZIP00.ZIP for output.\n", 1, {}, {"C_DIR.CDR"}},
        {"free space of the mapped drive", {"SRC.ZIP", "c:\\out\\"}, {{"SRC.ZIP", four.bytes}}, "",
         banner + loaded(4, "", {pool - 16 - 58, pool - 16 - 117, pool - 16 - 176, pool - 16 - 235}) +
             "\nPress 'Y' to display list of filenames, or any other key to continue:\n"
             "Enter disk in drive C:, and press ANY KEY when ready: \n"
             "A|\b \nB|\b \nC|\b \nD|\b \n" + success, 0,
         {{"out/NEWZIP00.ZIP", fixture::expected_volume(four, {1, 3, 0, 2})}}, {"C_DIR.CDR"}},
    };
    return table;
}

class Brisel : public ::testing::TestWithParam<size_t> {};

TEST_P(Brisel, GoldenRun) {
    const row r = rows()[GetParam()];
    SCOPED_TRACE(r.what);
    fs::path drive = support::temp_dir("brisel");
    fs::create_directory(drive / "out");
    for (const auto& [path, content] : r.before) support::write_file(drive / path, content);

    support::run_request request;
    request.program = "brisel";
    request.args = r.args;
    request.env = {{"DOS_DRIVE_C", drive.string()}, {"DOS_TICK_HZ", "1000"}};
    request.keys = r.keys;
    request.cwd = drive;
    support::run_result res = support::run(request);

    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(res.exit_code, r.exit_code);
    if (!r.err.empty()) {
        EXPECT_EQ(res.err, r.err);
    }
    for (const auto& [path, content] : r.before) {
        if (r.after.count(path) || path.find('/') != std::string::npos) continue;
        if (path == "NEWZIP00.ZIP" && r.exit_code == 0) continue;
        if (path == "C_DIR.CDR" && r.exit_code == 0) continue;
        EXPECT_EQ(support::read_file(drive / path), content) << "source or bystander changed: " << path;
    }
    for (const auto& [path, content] : r.after) {
        EXPECT_TRUE(fs::exists(drive / path)) << path;
        EXPECT_TRUE(support::read_file(drive / path) == content) << "content of " << path;
    }
    for (const auto& path : r.absent) EXPECT_FALSE(fs::exists(drive / path)) << path;
    fs::remove_all(drive);
}

INSTANTIATE_TEST_SUITE_P(Table, Brisel, ::testing::Range(size_t(0), rows().size()));

// Members larger than one copy call, at offsets that line up with no block
// of either file, arrive whole, and the spinner still shows one character per
// 8192 bytes of each local record, and one more.
TEST(BriselCopy, MembersOfSeveralMegabytesArriveWhole) {
    auto noise = [](size_t n, unsigned seed) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = char((i * 2654435761u + seed) >> 13);
        return s;
    };
    const fixture::archive src = fixture::make_archive(
        {member("A", noise(2500001, 1)), member("B", noise(1048577, 2)), member("C", "ccc")}, "");
    fs::path drive = support::temp_dir("brisel");
    support::write_file(drive / "SRC.ZIP", src.bytes);
    support::run_result res = run_in(drive, {"SRC.ZIP", ".\\", "-m2600000", "-n"});
    EXPECT_EQ(res.exit_code, 0) << res.out;
    // A is followed by C, B no longer fits beside it.
    EXPECT_TRUE(support::read_file(drive / "NEWZIP00.ZIP") == fixture::expected_volume(src, {0, 2}));
    EXPECT_TRUE(support::read_file(drive / "NEWZIP01.ZIP") == fixture::expected_volume(src, {1}));
    auto spinner = [](uint32_t local_size) {
        std::string s;
        for (uint32_t i = 0; i <= local_size / 8192; ++i) s += std::string(1, "|/-\\"[i % 4]) + "\b";
        return s;
    };
    EXPECT_NE(res.out.find("\nA" + spinner(30 + 1 + 2500001) + " \nC|\b \n"), std::string::npos);
    EXPECT_NE(res.out.find("\nB" + spinner(30 + 1 + 1048577) + " \n"), std::string::npos);
    EXPECT_EQ(support::read_file(drive / "SRC.ZIP"), src.bytes);
    fs::remove_all(drive);
}

TEST(BriselHugeFields, LargestNamesExtraFieldsAndCommentsSplitWhole) {
    fs::path drive = support::temp_dir("brisel");
    support::write_file(drive / "SRC.ZIP", huge_fields.bytes);
    support::run_result res = run_in(drive, {"SRC.ZIP", ".\\", "-m400000", "-n"});
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_TRUE(support::read_file(drive / "NEWZIP00.ZIP") == fixture::expected_volume(huge_fields, {0, 1}));
    EXPECT_EQ(support::read_file(drive / "SRC.ZIP"), huge_fields.bytes);
    fs::remove_all(drive);
}

}  // namespace

namespace {

// A drive on a tiny file system of its own (tmpfs, so root only): what a
// full floppy disk is to brisel.  Skips where mounting is not allowed.
class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override {
        drive = support::temp_dir("brisel");
        disk = support::temp_dir("brisel-disk");
        if (support::shell("mount -t tmpfs -o size=96k tmpfs " + support::shell_quote(disk.string()) +
                           " >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot mount a small file system here";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) support::shell("umount " + support::shell_quote(disk.string()));
        fs::remove_all(disk);
        fs::remove_all(drive);
    }
    support::run_result run(const std::vector<std::string>& args) {
        support::run_request request;
        request.program = "brisel";
        request.args = args;
        request.env = {{"DOS_DRIVE_C", drive.string()}, {"DOS_DRIVE_B", disk.string()}};
        request.cwd = drive;
        return support::run(request);
    }
    void make_source(const fixture::archive& a) {
        source = a;
        support::write_file(drive / "SRC.ZIP", source.bytes);
    }
    fixture::archive source;
    fs::path drive, disk;
    bool mounted = false;
};

TEST_F(SmallDisk, LessThan1024BytesFreeStopsAndRemovesTheEmptyVolume) {
    make_source(fixture::make_archive({member("A", "hello")}));
    support::write_file(disk / "FULL.DAT", std::string(96 * 1024, 'f'));
    support::run_result r = run({"SRC.ZIP", "b:\\"});
    expect_stopped_with(r, "Enter disk in drive B:, and press ANY KEY when ready: \n"
                           "Drive B: has only 0 bytes free; b:\\NEWZIP00.ZIP was not made.\n");
    EXPECT_FALSE(fs::exists(disk / "NEWZIP00.ZIP"));
    EXPECT_FALSE(fs::exists(drive / "C_DIR.CDR"));
    EXPECT_EQ(support::read_file(disk / "FULL.DAT"), std::string(96 * 1024, 'f'));
    EXPECT_EQ(support::read_file(drive / "SRC.ZIP"), source.bytes);
}

TEST_F(SmallDisk, FullDiskIsAWriteError) {
    make_source(fixture::make_archive({member("A", std::string(150000, 'a'))}));
    support::run_result r = run({"SRC.ZIP", "b:\\", "-m200000", "-n"});
    expect_stopped_with(r, " \nwrite error: probably out of disk space\n"
                           "\tThis .ZIP is now corrupted (b:\\NEWZIP00.ZIP)\n"
                           "The output ZIPs were too large for the one drive.\nunrecoverable error\a\a\n");
    EXPECT_NE(r.out.find("\nA|\b"), std::string::npos) << r.out;
    EXPECT_EQ(support::read_file(drive / "SRC.ZIP"), source.bytes);
}

// Without -m a member too large for the free space of every disk offered is
// reported in every volume; a volume that receives nothing is not kept, and
// the run ends saying how many members are in no volume.
TEST_F(SmallDisk, TooLargeForEveryDiskIsReportedInEveryVolume) {
    make_source(fixture::make_archive({member("BIG", std::string(120000, 'b')), member("S", "small")}));
    support::run_result r = run({"SRC.ZIP", "b:\\"});
    EXPECT_EQ(r.exit_code, 1);
    std::string tail = r.out.substr(r.out.find("continue:\n") + 10);
    // 96 KB free in clusters of 32 KB, less 1024; then two clusters left.
    EXPECT_EQ(tail,
              "Enter disk in drive B:, and press ANY KEY when ready: \n"
              "Skipping file BIG\n\tbecause it is larger than the maximum size of 97280.\n"
              "S|\b \n"
              "\aEnter disk in drive B:, and press ANY KEY when ready: \n"
              "Skipping file BIG\n\tbecause it is larger than the maximum size of 64512.\n"
              "Files left out, too large for any .ZIP file: 1 of 2.\n\a")
        << r.out;
    EXPECT_EQ(support::read_file(disk / "NEWZIP00.ZIP"), fixture::expected_volume(source, {1}));
    EXPECT_FALSE(fs::exists(disk / "NEWZIP01.ZIP"));
    EXPECT_FALSE(fs::exists(drive / "C_DIR.CDR"));
}

}  // namespace

namespace {

// 65535 members are the most the 16-bit counts hold, and still split.
TEST(BriselCounts, SixtyFiveThousandFiveHundredThirtyFiveMembersSplit) {
    std::vector<member> members;
    for (int i = 0; i < 65535; ++i) members.emplace_back("", i % 7 ? "" : "d");
    fixture::archive a = fixture::make_archive(members);
    fs::path drive = support::temp_dir("brisel");
    support::write_file(drive / "SRC.ZIP", a.bytes);
    support::run_result res = run_in(drive, {"SRC.ZIP", ".\\", "-m100000000", "-n"});
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_NE(res.out.find("Total number of files in ZIPfile = 65535.\n"), std::string::npos);
    std::string v = support::read_file(drive / "NEWZIP00.ZIP");
    ASSERT_GE(v.size(), 22u);
    EXPECT_EQ(v.substr(v.size() - 22, 4), "PK\5\6");
    EXPECT_EQ(uint8_t(v[v.size() - 12]) | (uint8_t(v[v.size() - 11]) << 8), 65535);
    EXPECT_EQ(v.size(), a.bytes.size() - 22 - std::string("source comment").size() + 22);
    fs::remove_all(drive);
}

}  // namespace

namespace {

// Names are code page 437 text: the DOS layer shows them in UTF-8, or byte
// for byte with DOS_CHARSET=cp437.
TEST(BriselNames, HighBytesAreCodePage437) {
    fixture::archive a = fixture::make_archive({member("\x81" "BER.TXT", "x")});
    for (const auto& [charset, shown] : {std::pair<std::string, std::string>{"utf8", "\xc3\xbc" "BER.TXT"},
                                         std::pair<std::string, std::string>{"cp437", "\x81" "BER.TXT"}}) {
        fs::path drive = support::temp_dir("brisel");
        support::write_file(drive / "SRC.ZIP", a.bytes);
        support::run_result res = run_in(drive, {"SRC.ZIP", ".\\", "-m1000", "-n"}, {{"DOS_CHARSET", charset}});
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_NE(res.out.find("\n" + shown + "|\b \n"), std::string::npos) << charset << ": " << res.out;
        fs::remove_all(drive);
    }
}

}  // namespace

namespace {

// The records count against a pool of 64 MB: a central directory of 1100
// entries with 64 KB comments each does not fit (8192 + 1100 * 4 + 58 +
// 1022 * (65536 + 58) bytes are taken when record 1023 is loaded).
TEST(BriselMemory, RecordsBeyondThePoolAreOutOfMemory) {
    std::vector<member> members;
    for (int i = 0; i < 1100; ++i) members.emplace_back("m", "", "", "", std::string(65535, 'c'));
    fixture::archive a = fixture::make_archive(members);
    fs::path drive = support::temp_dir("brisel");
    support::write_file(drive / "SRC.ZIP", a.bytes);
    support::run_result res = run_in(drive, {"SRC.ZIP", ".\\", "-m100000000", "-n"});
    expect_stopped_with(res, "Loading: 01023, Memory left: 00059146\r"
                             "Out of memory at record 1024.\nThis ZIP needs around 107800 bytes of free space.\n");
    EXPECT_FALSE(fs::exists(drive / "NEWZIP00.ZIP"));
    fs::remove_all(drive);
}


// An entry count from a ZIP64 end record is the archive's word, not memory
// to take on trust: a claim of 15,000,000 entries (a 690 MB central
// directory, sparse) under a 512 MB address-space limit is refused with the
// memory pool's message, never a crash while room for them is reserved.
TEST(BriselMemory, AClaimedEntryCountTakesNoMoreMemoryThanThePoolHolds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#else
    const uint64_t entries = 15000000, cd_size = entries * 46;
    fs::path drive = support::temp_dir("brisel");
    {
        std::ofstream f(drive / "SRC.ZIP", std::ios::binary);
        f.seekp(std::streamoff(cd_size));
        const std::string tail = fixture::zip64_end_records(entries, cd_size, 0) +
                                 fixture::end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
        f.write(tail.data(), std::streamsize(tail.size()));
    }
    support::run_request request;
    request.program = "/bin/sh";
    request.args = {"-c", "ulimit -v 524288 && exec " + support::shell_quote(support::bin("brisel")) +
                              " SRC.ZIP .\\ -m100000000 -n"};
    request.env["DOS_DRIVE_C"] = drive.string();
    request.cwd = drive;
    support::run_result res = support::run(request);
    EXPECT_EQ(res.exit_code, 1) << res.out << res.err;
    EXPECT_EQ(res.err.find("bad_alloc"), std::string::npos) << res.err;
    EXPECT_FALSE(fs::exists(drive / "NEWZIP00.ZIP"));
    fs::remove_all(drive);
#endif
}
}  // namespace

namespace {

// Volume numbers run on past 99 with three digits.
TEST(BriselNames, VolumeHundredHasThreeDigits) {
    std::vector<member> members;
    for (int i = 0; i < 101; ++i) members.emplace_back('m' + std::to_string(i), std::string(100, 'x'));
    fixture::archive a = fixture::make_archive(members);
    fs::path drive = support::temp_dir("brisel");
    support::write_file(drive / "SRC.ZIP", a.bytes);
    support::run_result res = run_in(drive, {"SRC.ZIP", "c:\\", "-m300", "-n"});
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_TRUE(fs::exists(drive / "NEWZIP99.ZIP"));
    ASSERT_TRUE(fs::exists(drive / "NEWZIP100.ZIP"));
    EXPECT_FALSE(fs::exists(drive / "NEWZIP101.ZIP"));
    // All sizes equal: the order stays, and the last volume holds m100.
    EXPECT_EQ(support::read_file(drive / "NEWZIP100.ZIP").size(), size_t(30 + 4 + 100 + 46 + 4 + 22));
    fs::remove_all(drive);
}

// Host paths (a word that begins with "/" and holds another "/"), as a host
// program hands them over: the source names its file exactly, the
// destination a directory (with a closing "/") or a prefix in one; blanks
// stay in a path given as one argument, and brackets are no pattern.  A
// word like /bNAME stays an option.
TEST(BriselHostPaths, SourceAndDestinationMayBeHostPaths) {
    fixture::archive a = fixture::make_archive({{"A", "hello"}, {"B", "world!"}});
    fs::path drive = support::temp_dir("brisel");
    fs::create_directories(drive / "my files [1]");
    fs::create_directories(drive / "out dir [a-z]");
    support::write_file(drive / "my files [1]" / "big.zip", a.bytes);
    support::write_file(drive / "my files [1]" / "nodot", a.bytes);
    const std::string src = (drive / "my files [1]" / "big.zip").string(), out = (drive / "out dir [a-z]").string();
    struct host_row {
        std::vector<std::string> args;
        fs::path volume;  // the one volume made
    };
    const host_row rows[] = {
        {{src, out + "/", "-m5000", "-n"}, drive / "out dir [a-z]" / "NEWZIP00.ZIP"},
        {{"-n", src, "/bhost", out + "/disk", "-m5000"}, drive / "out dir [a-z]" / "diskhost00.ZIP"},
        {{(drive / "my files [1]" / "nodot").string(), out + "//", "-m5000", "-n"}, drive / "out dir [a-z]" / "NEWZIP00.ZIP"},
    };
    for (const host_row& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        fs::remove_all(drive / "out dir [a-z]");
        fs::create_directories(drive / "out dir [a-z]");
        support::run_result res = run_in(drive, r.args);
        ASSERT_EQ(res.exit_code, 0) << res.out;
        EXPECT_NE(res.out.find("Total number of files in ZIPfile = 2.\n"), std::string::npos) << res.out;
        EXPECT_EQ(support::read_file(r.volume), fixture::expected_volume(a, {1, 0}));
        EXPECT_EQ(std::distance(fs::directory_iterator(drive / "out dir [a-z]"), fs::directory_iterator()), 1);
    }
    // A source that is not there is not looked for under other names.
    support::run_result res = run_in(drive, {(drive / "my files [1]" / "BIG.ZIP").string(), out + "/", "-m5000", "-n"});
    EXPECT_EQ(res.out, banner + "File " + (drive / "my files [1]" / "BIG.ZIP").string() + " not found.\n");
    EXPECT_EQ(res.exit_code, 1);
    fs::remove_all(drive);
}

// The source under another name than the one typed: a hard link that a
// volume's name would truncate, or a second drive over the same directory.
// The source is held open deny-write, so the volume cannot be made over it.
TEST(BriselSource, NeverTruncatedThroughAnotherNameOfTheSameFile) {
    fixture::archive a = fixture::make_archive({{"A", "hello"}, {"B", "world"}});
    struct source_case {
        const char* what;
        std::vector<std::string> args;
        bool hard_link;
    };
    const std::vector<source_case> rows = {
        {"hard link named like the first volume", {"SRC.ZIP", ".\\", "-m100000", "-n"}, true},
        {"drive B: over C:'s directory", {"c:NEWZIP00.ZIP", "b:\\", "-m100000", "-n"}, false},
    };
    for (const source_case& r : rows) {
        SCOPED_TRACE(r.what);
        fs::path drive = support::temp_dir("brisel");
        fs::path source = drive / (r.hard_link ? "SRC.ZIP" : "NEWZIP00.ZIP");
        support::write_file(source, a.bytes);
        if (r.hard_link) fs::create_hard_link(source, drive / "NEWZIP00.ZIP");
        support::run_result res = run_in(drive, r.args, {{"DOS_DRIVE_B", drive.string()}});
        EXPECT_EQ(res.exit_code, 1) << res.out;
        EXPECT_NE(res.out.find("for output.\n"), std::string::npos) << res.out;
        EXPECT_EQ(support::read_file(source), a.bytes);
        fs::remove_all(drive);
    }
}

}  // namespace

namespace {

// A file size limit stops a write the way a full disk does: the write error
// and exit code 1, never a program killed with nothing said.
TEST(BriselLimits, AFileSizeLimitIsAWriteError) {
    fixture::archive a = fixture::make_archive({member("BIG.BIN", std::string(200000, 'b'))});
    fs::path drive = support::temp_dir("brisel");
    support::write_file(drive / "SRC.ZIP", a.bytes);
    const std::string d = support::shell_quote(drive.string());
    int code = support::shell("cd " + d + " && ulimit -f 100 && DOS_DRIVE_C=" + d +
                              " DOS_COLOR=never DOS_SPEAKER=off " + support::shell_quote(support::bin("brisel")) +
                              " SRC.ZIP .\\\\ -m1000000 -n </dev/null >out.txt 2>/dev/null");
    EXPECT_EQ(code, 1);
    EXPECT_NE(support::read_file(drive / "out.txt").find("write error: probably out of disk space\n"
                                                         "\tThis .ZIP is now corrupted (.\\NEWZIP00.ZIP)\n"),
              std::string::npos)
        << support::read_file(drive / "out.txt");
    EXPECT_EQ(support::read_file(drive / "SRC.ZIP"), a.bytes);
    fs::remove_all(drive);
}

// What is on the screen while a member is copied: everything before it, its
// name and the spinner so far.  The copy is cut off by a file size limit that
// ends the program in the middle of the member, as a slow disk would show it
// at that moment.
TEST(BriselProgress, TheMemberBeingCopiedIsOnTheScreen) {
    fixture::archive a = fixture::make_archive({member("BIG.BIN", std::string(200000, 'b'))});
    fs::path drive = support::temp_dir("brisel");
    support::write_file(drive / "SRC.ZIP", a.bytes);
    const std::string d = support::shell_quote(drive.string());
    support::shell("cd " + d + " && ulimit -f 100 && DOS_DRIVE_C=" + d + " DOS_COLOR=never DOS_SPEAKER=off " +
                   support::shell_quote(support::bin("brisel")) +
                   " SRC.ZIP .\\\\ -m1000000 -n </dev/null >out.txt 2>/dev/null");
    ASSERT_LT(fs::file_size(drive / "NEWZIP00.ZIP"), a.bytes.size()) << "the limit did not cut the copy";
    const std::string out = support::read_file(drive / "out.txt");
    EXPECT_EQ(out.substr(0, banner.size()), banner);
    EXPECT_NE(out.find("Sorting entry 00001." + bs6 + "\nBIG.BIN|\b"), std::string::npos)
        << out;
    EXPECT_EQ(support::read_file(drive / "SRC.ZIP"), a.bytes);
    fs::remove_all(drive);
}

}  // namespace

namespace {

// DOS file positions are 32-bit: a source of 4 GiB or more is refused before
// anything is read of it (a sparse file here, so nothing is written).
TEST(BriselLimits, ASourceOf4GiBOrMoreIsRefused) {
    fs::path drive = support::temp_dir("brisel");
    support::write_file(drive / "BIG.ZIP", one.bytes);
    fs::resize_file(drive / "BIG.ZIP", (uint64_t(1) << 32) + 100);
    support::run_result res = run_in(drive, {"BIG.ZIP", ".\\", "-m5000", "-n"});
    EXPECT_EQ(res.out, banner + "File BIG.ZIP is 4 GiB or larger, beyond what DOS reads of a file.\n");
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_FALSE(fs::exists(drive / "NEWZIP00.ZIP"));
    fs::remove_all(drive);
}

}  // namespace
