// brisel's volumes as the real tools see them: archives from Python's zipfile
// and from Info-ZIP's zip (with its default extra fields, longer in the local
// headers than in the central directory) are split, and unzip, 7-Zip, bsdtar
// and Python's zipfile must accept every volume and find the source's members
// in them exactly once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace {

std::string seven_zip() {
    for (const char* name : {"7zz", "7z"})
        if (support::shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0) return name;
    return "";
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
};

const source_kind kinds[] = {
    {"python_zipfile",
     "python3 -c \"\n"
     "import zipfile, os\n"
     "with zipfile.ZipFile('SRC.ZIP', 'w') as z:\n"
     "    for i, (d, _, fs) in enumerate(sorted(os.walk('tree'))):\n"
     "        for f in sorted(fs):\n"
     "            p = os.path.join(d, f)\n"
     "            z.write(p, compress_type=zipfile.ZIP_STORED if f.endswith('7.bin') else zipfile.ZIP_DEFLATED)\n"
     "\""},
    {"infozip_zip", "zip -q -r SRC.ZIP tree"},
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
        const std::string q = support::shell_quote(v);
        EXPECT_EQ(support::shell("unzip -tqq " + q + " >/dev/null 2>&1"), 0) << "unzip -t " << v;
        EXPECT_EQ(support::shell(sevenzip + " t " + q + " >/dev/null 2>&1"), 0) << "7z t " << v;
        EXPECT_EQ(support::shell("bsdtar -tf " + q + " >/dev/null 2>&1"), 0) << "bsdtar -tf " << v;
        list += " " + q;
    }
    std::string check = "python3 " + support::shell_quote(support::source_path("tests/splitter/check_volumes.py")) +
                        " " + support::shell_quote((drive / "SRC.ZIP").string()) + list;
    EXPECT_EQ(support::shell(check + " >/dev/null"), 0) << check;
    fs::remove_all(drive);
}

INSTANTIATE_TEST_SUITE_P(Sources, Interop, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<source_kind>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// Info-ZIP's zip writing to a pipe puts the sizes in data descriptors behind
// the data: brisel cannot find the members by their local headers and must
// refuse the archive rather than make volumes that lack members.
TEST(InteropStreamed, ZipToAPipeIsRefusedWithoutVolumes) {
    fs::path drive = support::temp_dir("brisel-interop");
    make_tree(drive);
    ASSERT_EQ(support::shell("cd " + support::shell_quote(drive.string()) + " && zip -q -r - tree | cat > PIPE.ZIP"), 0);
    ASSERT_EQ(support::shell("unzip -tqq " + support::shell_quote((drive / "PIPE.ZIP").string()) + " >/dev/null"), 0);
    std::string before = support::read_file(drive / "PIPE.ZIP");
    fs::create_directory(drive / "out");
    support::run_request request;
    request.program = "brisel";
    request.args = {"PIPE.ZIP", "c:\\out\\", "-m120000", "-n"};
    request.env = {{"DOS_DRIVE_C", drive.string()}};
    request.cwd = drive;
    support::run_result res = support::run(request);
    EXPECT_EQ(res.exit_code, 1) << res.out;
    EXPECT_NE(res.out.find("The archive is damaged, or of a kind that cannot be split.\n"), std::string::npos) << res.out;
    EXPECT_EQ(res.out.find("successfully"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(drive / "out"));
    EXPECT_EQ(support::read_file(drive / "PIPE.ZIP"), before);
    fs::remove_all(drive);
}

}  // namespace
