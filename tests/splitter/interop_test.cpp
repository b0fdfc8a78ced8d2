// brisel's volumes as the real tools see them: archives from Python's zipfile
// (to a file, and streamed to a pipe with data descriptors), Info-ZIP's zip
// (with its default extra fields, longer in the local headers than in the
// central directory; to a pipe; with descriptors or ZIP64 forced; encrypted),
// 7-Zip (also AES-encrypted), bsdtar, and self-extractors made by putting a
// stub before an archive, are split, and unzip, 7-Zip, bsdtar and Python's
// zipfile must accept every volume and find the source's members in them
// exactly once each, with their CRC, sizes and local records unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/splitter/zip_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string seven_zip() {
    for (const char* name : {"7zz", "7z"})
        if (support::shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0) return name;
    return "";
}

// Every volume in `out` passes unzip -t, 7z t, bsdtar -tf, and Python's
// zipfile finds the source's members in them exactly once each.  The
// volumes, sorted by name.
std::vector<std::string> expect_volumes_pass(const fs::path& out, const fs::path& source) {
    const std::string sevenzip = seven_zip();
    EXPECT_FALSE(sevenzip.empty()) << "7-Zip is missing (scripts/packages installs it)";
    std::vector<std::string> volumes;
    for (const auto& e : fs::directory_iterator(out)) volumes.push_back(e.path().string());
    std::sort(volumes.begin(), volumes.end());
    EXPECT_FALSE(volumes.empty());
    std::string list;
    for (const std::string& v : volumes) {
        const std::string q = support::shell_quote(v);
        EXPECT_EQ(support::shell("unzip -tqq " + q + " >/dev/null 2>&1"), 0) << "unzip -t " << v;
        EXPECT_EQ(support::shell(sevenzip + " t " + q + " >/dev/null 2>&1"), 0) << "7z t " << v;
        EXPECT_EQ(support::shell("bsdtar -tf " + q + " >/dev/null 2>&1"), 0) << "bsdtar -tf " << v;
        list += " " + q;
    }
    std::string check = "python3 " + support::shell_quote(support::source_path("tests/splitter/check_volumes.py")) +
                        " " + support::shell_quote(source.string()) + list;
    EXPECT_EQ(support::shell(check + " >/dev/null"), 0) << check;
    return volumes;
}

// brisel splits SRC.ZIP of `drive` into its empty folder out, by `limit`.
support::run_result split_in(const fs::path& drive, const std::string& limit) {
    fs::remove_all(drive / "out");
    fs::create_directory(drive / "out");
    support::run_request request;
    request.program = "brisel";
    request.args = {"SRC.ZIP", "c:\\out\\", limit, "-n"};
    request.env = {{"DOS_DRIVE_C", drive.string()}};
    request.cwd = drive;
    return support::run(request);
}

// Sample files of mixed sizes and kinds (text, incompressible, empty) in a
// small tree.
void make_tree(const fs::path& root) {
    std::string cmd = "cd " + support::shell_quote(root.string()) + " && python3 -c \"\n"
                      "import os, random\n"
                      "r = random.Random(7)\n"
                      "for d in ['docs', 'bin', 'docs/old']: os.makedirs('tree/' + d, exist_ok=True)\n"
                      "for i in range(40):\n"
                      "    d = ['', 'docs/', 'bin/', 'docs/old/'][i % 4]\n"
                      "    n = r.choice([0, 10, 300, 2000, 9000, 30000, 70000])\n"
                      "    data = bytes(r.getrandbits(8) for _ in range(n)) if i % 3 else (b'line %d\\\\n' % i) * (n // 8)\n"
                      "    open('tree/%sfile%02d.%s' % (d, i, 'bin' if i % 3 else 'txt'), 'wb').write(data)\n"
                      "\"";
    ASSERT_EQ(support::shell(cmd), 0);
}

struct source_kind {
    const char* name;
    const char* make;  // shell command run in the drive, making SRC.ZIP from tree/
    const char* password = "";  // the members' password, if they are encrypted
    bool aes = false;           // encrypted as unzip cannot read
};

// Python's zipfile over the tree, to SRC.ZIP or (OUT=-) to standard output.
#define PYTHON_ZIPFILE(out)                                                                         \
    "python3 -c \"\n"                                                                                \
    "import zipfile, os, sys\n"                                                                     \
    "with zipfile.ZipFile(" out ", 'w') as z:\n"                                                     \
    "    for i, (d, _, fs) in enumerate(sorted(os.walk('tree'))):\n"                                 \
    "        for f in sorted(fs):\n"                                                                \
    "            p = os.path.join(d, f)\n"                                                          \
    "            z.write(p, compress_type=zipfile.ZIP_STORED if f.endswith('7.bin') else zipfile.ZIP_DEFLATED)\n" \
    "\""

const source_kind kinds[] = {
    {"python_zipfile", PYTHON_ZIPFILE("'SRC.ZIP'")},
    {"python_zipfile_to_a_pipe", PYTHON_ZIPFILE("sys.stdout.buffer") " | cat > SRC.ZIP"},
    {"infozip_zip", "zip -q -r SRC.ZIP tree"},
    {"infozip_zip_to_a_pipe", "zip -q -r - tree | cat > SRC.ZIP"},
    {"infozip_zip_descriptors", "zip -q -r -fd SRC.ZIP tree"},
    {"infozip_zip_zip64", "zip -q -r -fz SRC.ZIP tree"},
    {"infozip_zip_encrypted", "zip -q -r -P secret SRC.ZIP tree", "secret"},
    {"sevenzip", "7zz a -tzip -bd SRC.ZIP tree >/dev/null"},
    {"sevenzip_aes", "7zz a -tzip -psecret -mem=AES256 -bd SRC.ZIP tree >/dev/null", "secret", true},
    {"bsdtar", "bsdtar --format zip -cf SRC.ZIP tree"},
    {"stub_before_the_archive", "zip -q -r A.ZIP tree && printf '#!/bin/sh\\nexit 0\\n' | cat - A.ZIP > SRC.ZIP"},
    {"stub_with_offsets_adjusted",
     "zip -q -r A.ZIP tree && printf '#!/bin/sh\\nexit 0\\n' | cat - A.ZIP > SRC.ZIP && zip -q -A SRC.ZIP"},
};

void PrintTo(const source_kind& k, std::ostream* os) { *os << k.name; }

class Interop : public ::testing::TestWithParam<source_kind> {};

TEST_P(Interop, EveryVolumeIsAcceptedAndMembersAreTheSources) {
    const std::string sevenzip = seven_zip();
    ASSERT_FALSE(sevenzip.empty()) << "7-Zip is missing (scripts/packages installs it)";
    fs::path drive = support::temp_dir("brisel-interop");
    make_tree(drive);
    ASSERT_EQ(support::shell("cd " + support::shell_quote(drive.string()) + " && " + GetParam().make), 0);
    fs::create_directory(drive / "out");
    std::string before = support::read_file(drive / "SRC.ZIP");

    support::run_request request;
    request.program = "brisel";
    request.args = {"SRC.ZIP", "c:\\out\\", "-bvol", "-m120000", "-n"};
    request.env = {{"DOS_DRIVE_C", drive.string()}};
    request.cwd = drive;
    support::run_result res = support::run(request);
    ASSERT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_EQ(support::read_file(drive / "SRC.ZIP"), before) << "the source changed";
    EXPECT_FALSE(fs::exists(drive / "C_DIR.CDR"));

    std::vector<std::string> volumes;
    for (const auto& e : fs::directory_iterator(drive / "out")) volumes.push_back(e.path().string());
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 3u) << "the limit should need several volumes";
    std::string list;
    for (const std::string& v : volumes) {
        EXPECT_LE(fs::file_size(v), 120000u + 22) << v;
        const std::string q = support::shell_quote(v), password = GetParam().password;
        if (!GetParam().aes) {
            EXPECT_EQ(support::shell("unzip -P " + support::shell_quote(password) + " -tqq " + q + " >/dev/null 2>&1"),
                      0) << "unzip -t " << v;
        }
        EXPECT_EQ(support::shell(sevenzip + " t -p" + support::shell_quote(password) + " " + q + " >/dev/null 2>&1"),
                  0) << "7z t " << v;
        EXPECT_EQ(support::shell("bsdtar -tf " + q + " >/dev/null 2>&1"), 0) << "bsdtar -tf " << v;
        list += " " + q;
    }
    std::string check = "python3 " + support::shell_quote(support::source_path("tests/splitter/check_volumes.py")) +
                        (*GetParam().password ? std::string(" --password ") + GetParam().password : "") + " " +
                        support::shell_quote((drive / "SRC.ZIP").string()) + list;
    EXPECT_EQ(support::shell(check + " >/dev/null"), 0) << check;
    fs::remove_all(drive);
}

INSTANTIATE_TEST_SUITE_P(Sources, Interop, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<source_kind>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// More than 65535 members (Python's zipfile writes ZIP64 end records for
// them): the one volume that holds them all is in ZIP64 form, a volume of
// fewer is classic; both are read by every tool.
TEST(InteropMany, MoreThan65535MembersSplitIntoZip64VolumesWhereNeeded) {
    const std::string sevenzip = seven_zip();
    ASSERT_FALSE(sevenzip.empty()) << "7-Zip is missing (scripts/packages installs it)";
    fs::path drive = support::temp_dir("brisel-interop");
    ASSERT_EQ(support::shell("cd " + support::shell_quote(drive.string()) + " && " +
                             fixture::python_zipfile("with zipfile.ZipFile('SRC.ZIP', 'w') as z:\n"
                                                     "    for i in range(70000):\n"
                                                     "        z.writestr('d%d/m%05d' % (i % 7, i), b'x' * (i % 5))\n")),
              0);
    const std::string before = support::read_file(drive / "SRC.ZIP");
    struct row {
        const char* limit;
        size_t volumes;
        bool first_zip64;  // the first volume holds more than 65535 members
    };
    for (const row& r : {row{"-m100000000", 1, true}, row{"-m4000000", 2, false}}) {
        SCOPED_TRACE(r.limit);
        support::run_result res = split_in(drive, r.limit);
        ASSERT_EQ(res.exit_code, 0) << res.out.substr(res.out.size() - std::min<size_t>(res.out.size(), 500));
        EXPECT_NE(res.out.find("Total number of files in ZIPfile = 70000.\n"), std::string::npos);
        const std::vector<std::string> volumes = expect_volumes_pass(drive / "out", drive / "SRC.ZIP");
        ASSERT_EQ(volumes.size(), r.volumes);
        // A ZIP64 end record and locator stand before the end record of the
        // full volume only: 56 + 20 bytes.
        const std::string first = support::read_file(volumes[0]);
        ASSERT_GT(first.size(), 98u);
        EXPECT_EQ(first.substr(first.size() - 22, 4), "PK\5\6");
        EXPECT_EQ(first.substr(first.size() - 98, 4) == "PK\6\6", r.first_zip64);
        EXPECT_EQ(first.substr(first.size() - 42, 4) == "PK\6\7", r.first_zip64);
    }
    EXPECT_EQ(support::read_file(drive / "SRC.ZIP"), before);
    fs::remove_all(drive);
}

}  // namespace

namespace {

// A member of more than 4 GiB of zeros, deflated to a few megabytes, among
// small ones: its ZIP64 sizes go to its volume unchanged.  It writes and
// reads gigabytes, so it runs only with BRISEL_LARGE_TESTS=1.
TEST(InteropLarge, AMemberOver4GiBUncompressedKeepsItsZip64Sizes) {
    if (!std::getenv("BRISEL_LARGE_TESTS")) GTEST_SKIP() << "set BRISEL_LARGE_TESTS=1 to run it";
    const std::string sevenzip = seven_zip();
    ASSERT_FALSE(sevenzip.empty());
    fs::path drive = support::temp_dir("brisel-interop");
    ASSERT_EQ(support::shell("cd " + support::shell_quote(drive.string()) + " && " + fixture::python_zipfile(
                             "with zipfile.ZipFile('SRC.ZIP', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
                             "    z.writestr('small1.txt', b'one' * 1000)\n"
                             "    with z.open('zeros.bin', 'w', force_zip64=True) as f:\n"
                             "        block = bytes(1 << 24)\n"
                             "        for _ in range(4500 >> 4): f.write(block)\n"
                             "    z.writestr('small2.txt', b'two' * 1000)\n")),
              0);
    fs::create_directory(drive / "out");
    support::run_request request;
    request.program = "brisel";
    request.args = {"SRC.ZIP", "c:\\out\\", "-m200000000", "-n"};
    request.env = {{"DOS_DRIVE_C", drive.string()}};
    request.cwd = drive;
    support::run_result res = support::run(request);
    ASSERT_EQ(res.exit_code, 0) << res.out.substr(res.out.size() - std::min<size_t>(res.out.size(), 500));
    std::string list;
    for (const auto& e : fs::directory_iterator(drive / "out")) {
        const std::string q = support::shell_quote(e.path().string());
        EXPECT_EQ(support::shell("unzip -tqq " + q + " >/dev/null 2>&1"), 0) << "unzip -t " << e.path();
        EXPECT_EQ(support::shell(sevenzip + " t " + q + " >/dev/null 2>&1"), 0) << "7z t " << e.path();
        EXPECT_EQ(support::shell("bsdtar -tf " + q + " >/dev/null 2>&1"), 0) << "bsdtar -tf " << e.path();
        list += " " + q;
    }
    std::string check = "python3 " + support::shell_quote(support::source_path("tests/splitter/check_volumes.py")) +
                        " " + support::shell_quote((drive / "SRC.ZIP").string()) + list;
    EXPECT_EQ(support::shell(check + " >/dev/null"), 0) << check;
    fs::remove_all(drive);
}

}  // namespace

namespace {


// Python's zipfile writes `members` members (ZIP64 end records for more than
// 65534), then the end is rewritten as an old or careless writer leaves it:
// a classic end record alone, its 16-bit count `count`.
std::string sixteen_bit_count(int members, int count) {
    return fixture::python_zipfile(
        "import struct\n"
        "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
        "    for i in range(" + std::to_string(members) + "):\n"
        "        z.writestr('d%d/m%05d' % (i % 7, i), b'x' * (i % 5))\n"
        "raw = open('A.ZIP', 'rb').read()\n"
        "z64 = raw.rfind(b'PK\\\\x06\\\\x06')\n"
        "if z64 >= 0:\n"
        "    n, size, offset = struct.unpack_from('<QQQ', raw, z64 + 32)\n"
        "else:\n"
        "    z64 = raw.rfind(b'PK\\\\x05\\\\x06')\n"
        "    size, offset = struct.unpack_from('<II', raw, z64 + 12)\n"
        "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, " + std::to_string(count) + ", " +
        std::to_string(count) + ", size, offset, 0)\n"
        "open('SRC.ZIP', 'wb').write(raw[:z64] + end)\n");
}

// A count short of the records the directory's size holds, capped or
// wrapped at 16 bits or merely short: brisel reads the records the size
// holds, as every other reader does, and loses none.
TEST(InteropMended, ACountShortOfTheDirectoryLosesNoMember) {
    struct row {
        int members, count;
        const char* limit;
        size_t volumes;
    };
    for (const row& r : {row{70000, 4464, "-m100000000", 1}, row{70000, 4464, "-m4000000", 2},
                         row{65537, 1, "-m100000000", 1}, row{10, 3, "-m100000", 1}, row{10, 5, "-m700", 2}}) {
        SCOPED_TRACE(std::to_string(r.members) + " counted as " + std::to_string(r.count) + " " + r.limit);
        fs::path drive = support::temp_dir("brisel-interop");
        ASSERT_EQ(support::shell("cd " + support::shell_quote(drive.string()) + " && " +
                                 sixteen_bit_count(r.members, r.count)),
                  0);
        const std::string src = support::read_file(drive / "SRC.ZIP");
        ASSERT_EQ(src.substr(src.size() - 22, 4), "PK\5\6");
        ASSERT_EQ(uint8_t(src[src.size() - 12]) | uint8_t(src[src.size() - 11]) << 8, r.count);
        const support::run_result res = split_in(drive, r.limit);
        ASSERT_EQ(res.exit_code, 0) << res.out.substr(res.out.size() - std::min<size_t>(res.out.size(), 500));
        EXPECT_NE(res.out.find("Total number of files in ZIPfile = " + std::to_string(r.members) + ".\n"),
                  std::string::npos);
        EXPECT_EQ(std::distance(fs::directory_iterator(drive / "out"), fs::directory_iterator()), long(r.volumes));
        expect_volumes_pass(drive / "out", drive / "SRC.ZIP");
        fs::remove_all(drive);
    }
}

// A local header that contradicts its central header (no data descriptor):
// the source is refused, naming the entry and the field, and no volume is
// made that 7-Zip or bsdtar would reject.
TEST(InteropMended, ALocalHeaderContradictingItsCentralHeaderIsRefused) {
    struct row {
        const char* what;
        const char* change;  // Python, on `raw` at `at`, the second member's local header
        const char* message;
    };
    const row rows[] = {
        {"sizes", "struct.pack_into('<I', raw, at + 22, 99)",
         "\nEntry 2 of SRC.ZIP: its local header at offset 42 gives 99 uncompressed bytes, its central directory "
         "entry 6.\n"},
        {"CRC", "raw[at + 14] ^= 1",
         "\nEntry 2 of SRC.ZIP: its local header at offset 42 gives 363a3021 as CRC, its central directory entry "
         "363a3020.\n"},
        {"method", "struct.pack_into('<H', raw, at + 8, 8)",
         "\nEntry 2 of SRC.ZIP: its local header at offset 42 gives 8 as compression method, its central directory "
         "entry 0.\n"},
        {"name", "raw[at + 30] = 0x62",
         "\nEntry 2 of SRC.ZIP: its local header at offset 42 names another file than its central directory "
         "entry.\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::path drive = support::temp_dir("brisel-interop");
        ASSERT_EQ(support::shell("cd " + support::shell_quote(drive.string()) + " && " +
                                 fixture::python_zipfile("import struct\n"
                                                         "with zipfile.ZipFile('A.ZIP', 'w') as z:\n"
                                                         "    z.writestr('first.txt', b'one')\n"
                                                         "    z.writestr('second.txt', b'hello\\\\n')\n"
                                                         "raw = bytearray(open('A.ZIP', 'rb').read())\n"
                                                         "at = 42\n" +
                                                         std::string(r.change) +
                                                         "\nopen('SRC.ZIP', 'wb').write(raw)\n")),
                  0);
        const support::run_result res = split_in(drive, "-m100000");
        EXPECT_EQ(res.exit_code, 1);
        ASSERT_GE(res.out.size(), strlen(r.message));
        EXPECT_EQ(res.out.substr(res.out.size() - strlen(r.message)), r.message) << res.out;
        EXPECT_TRUE(fs::is_empty(drive / "out"));
        fs::remove_all(drive);
    }
}

}  // namespace
