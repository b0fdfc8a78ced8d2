// Drives, paths, handles, attributes, searches and errors of the layer, run
// in-process on drives mapped to temporary directories.
#include "dos/machine/internal.h"
#include "tests/dos/files_fixture.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace files_test {

// The host directories behind C: and D:, declared in the fixture. They are empty until main fills
// them, so nothing that runs before main may build a path from them.
fs::path c_root, d_root;

namespace {

// Issues INT 21h and folds DOS's carry convention into one number: the error code from AX when
// carry is set, otherwise 0. The registers change in place, so results are read from r afterwards,
// and AX has to be loaded again before r serves for another call.
uint16_t raw_call(dos::regs& r) {
    dos::intr(0x21, r);
    return r.carry() ? r.ax : 0;
}

// ---------------------------------------------------------------------------
// Paths

TEST(Paths, StartInTheHostWorkingDirectory) {
    // Two ways of counting drives meet here. current_drive counts from A: = 0, so C: is 2.
    // get_current_directory takes 0 for the current drive and otherwise counts from A: = 1, so 4
    // is D: and 5 is E:, which is not mapped and answers 15.
    EXPECT_EQ(dos::current_drive(), 2);
    std::string dir;
    ASSERT_EQ(dos::get_current_directory(0, dir), 0);
    EXPECT_EQ(dir, "START");
    EXPECT_EQ(dos::internal::host_current_directory(), (c_root / "START").string());
    ASSERT_EQ(dos::get_current_directory(4, dir), 0);
    EXPECT_EQ(dir, "");  // D: at its root
    EXPECT_EQ(dos::get_current_directory(5, dir), 15);
}

// Resolves many spellings to host paths without opening anything. C: is current in SUB of the
// test's directory, so the relative rows start there, while rows that begin with a backslash start
// at the drive's root.
TEST(Paths, ResolveDotsSlashesAndRelativePaths) {
    fs::path dir;
    std::string d = test_dir(dir);
    fs::create_directories(dir / "sub" / "deeper");
    touch(dir / "sub" / "f.txt");
    ASSERT_EQ(dos::change_directory(d + "\\SUB"), 0);
    struct row { const char* path; fs::path host; };
    const row rows[] = {
        {"F.TXT", dir / "sub" / "f.txt"},
        {".\\F.TXT", dir / "sub" / "f.txt"},
        {"DEEPER\\..\\F.TXT", dir / "sub" / "f.txt"},
        {"..\\SUB\\F.TXT", dir / "sub" / "f.txt"},
        {"C:F.TXT", dir / "sub" / "f.txt"},
        {"DEEPER.\\..\\F.TXT.", dir / "sub" / "f.txt"},  // an empty extension's dot
        {"\\..\\..\\START", c_root / "START"},  // .. at the root stays there
        {"C:\\..\\START\\..\\..", c_root},
        {"D:\\", d_root},
    };
    // lexically_normal works on the text alone, so the comparison forgives a trailing or doubled
    // separator on either side but does not look at the disk or follow a link.
    for (const auto& r : rows) {
        std::string host;
        ASSERT_EQ(dos::internal::resolve_path(r.path, host), 0) << r.path;
        EXPECT_EQ(fs::path(host).lexically_normal(), r.host.lexically_normal()) << r.path;
    }
    std::string host;
    EXPECT_EQ(dos::internal::resolve_path(d + "/SUB/F.TXT", host), 0);
    EXPECT_EQ(fs::path(host), dir / "sub" / "f.txt");
    // A directory missing on the way gives 3, path not found, whereas a drive that is not mapped
    // gives 15 before any directory matters.
    EXPECT_EQ(dos::internal::resolve_path("NOSUCH\\F.TXT", host), 3);
    EXPECT_EQ(dos::internal::resolve_path("Q:\\F.TXT", host), 15);
    // The current directory belongs to the one machine that all tests share, and others expect to
    // begin in \START, so a test that moves has to go back.
    ASSERT_EQ(dos::change_directory("\\START"), 0);
}

TEST(Paths, EachDriveKeepsItsCurrentDirectory) {
    fs::create_directories(d_root / "other");
    touch(d_root / "other" / "d.txt", "on d");
    ASSERT_EQ(dos::change_directory("D:\\OTHER"), 0);
    EXPECT_EQ(dos::current_drive(), 2);  // changing D:'s directory keeps C: current
    EXPECT_EQ(read_all("D:D.TXT"), "on d");
    std::string dir;
    EXPECT_EQ(dos::get_current_directory(4, dir), 0);
    EXPECT_EQ(dir, "OTHER");
    EXPECT_EQ(dos::select_drive(3), 26);
    EXPECT_EQ(dos::current_drive(), 3);
    EXPECT_EQ(read_all("D.TXT"), "on d");
    EXPECT_EQ(dos::internal::host_current_directory(), (d_root / "other").string());
    dos::select_drive(7);  // no such drive: nothing changes
    EXPECT_EQ(dos::current_drive(), 3);
    dos::select_drive(2);
    EXPECT_EQ(dos::get_current_directory(0, dir), 0);
    EXPECT_EQ(dir, "START");
}

TEST(Paths, TruenameIsCanonical) {
    fs::path dir;
    std::string d = test_dir(dir);
    fs::create_directory(dir / "Long Directory");
    touch(dir / "Long Directory" / "file.txt");
    std::string alias = dos_name(dir, "Long Directory");
    std::string a, b;
    ASSERT_EQ(dos::truename(d + "\\long directory\\File.Txt", a), 0);
    // d is C:\TRUENAME, so substr(3) drops the drive and the root and leaves TRUENAME. The path
    // then differs from the first one in the drive's case, in its slashes, in using the alias and
    // in a detour through "..", yet both must give one canonical name.
    ASSERT_EQ(dos::truename("c:/" + d.substr(3) + "/" + alias + "/../" + alias + "/file.txt", b), 0);
    EXPECT_EQ(a, d + "\\" + alias + "\\FILE.TXT");
    EXPECT_EQ(a, b);
    ASSERT_EQ(dos::truename("\\", a), 0);
    EXPECT_EQ(a, "C:\\");
    ASSERT_EQ(dos::truename(d + "\\new.txt", a), 0);  // need not exist
    EXPECT_EQ(a, d + "\\NEW.TXT");
}

TEST(Paths, SymbolicLinksAreNeverDirectories) {
    fs::path dir;
    std::string d = test_dir(dir);
    // Removes the outside directory when the test ends, also when a failed ASSERT returns early.
    // It lies outside c_root, so neither test_dir nor the clean-up in main would remove it.
    struct gone_after {
        fs::path p;
        ~gone_after() { fs::remove_all(p); }
    } outside_dir{support::temp_dir("outside")};
    const fs::path& outside = outside_dir.p;
    touch(outside / "secret.txt", "outside");
    fs::create_directory_symlink(outside, dir / "linkdir");
    fs::create_symlink(outside / "secret.txt", dir / "link.txt");
    // A link to a directory fails as a path component with 3, the same answer as for a directory
    // that is not there, whether the call changes into it, opens a file below it or creates one.
    EXPECT_EQ(dos::change_directory(d + "\\LINKDIR"), 3);
    uint16_t h = 0;
    EXPECT_EQ(dos::open(d + "\\LINKDIR\\SECRET.TXT", dos::open_mode::read, h), 3);
    EXPECT_EQ(dos::create(d + "\\LINKDIR\\NEW.TXT", 0, h), 3);
    // A link to a file may be read, never written or created over.
    EXPECT_EQ(read_all(d + "\\LINK.TXT"), "outside");
    EXPECT_EQ(dos::open(d + "\\LINK.TXT", dos::open_mode::write, h), 5);
    EXPECT_EQ(dos::open(d + "\\LINK.TXT", dos::open_mode::read_write, h), 5);
    EXPECT_EQ(dos::create(d + "\\LINK.TXT", 0, h), 5);
    EXPECT_EQ(dos::set_attributes(d + "\\LINK.TXT", dos::attr::read_only), 5);
    EXPECT_EQ(support::read_file(outside / "secret.txt"), "outside");
    // Calls that change entries reopen the directory without following links,
    // so a link put in place of a directory after the lookup leads nowhere.
    dos::disk::resolved swapped;
    // Builds by hand the result of a lookup that took linkdir for a real directory, as if the link
    // had replaced it a moment later. Drive 2 is C:, counted from A: = 0. A negative fd means that
    // the directory was not opened.
    swapped.drive = 2;
    swapped.host_dirs = {dir.filename().string(), "linkdir"};
    EXPECT_LT(dos::disk::parent_dir(swapped).fd, 0);
    // Without linkdir the same structure names the test's real directory and opens, which shows
    // that the refusal before came from the link and not from the way the structure was filled.
    swapped.host_dirs.pop_back();
    EXPECT_GE(dos::disk::parent_dir(swapped).fd, 0);
    // Listed as ordinary files; deleting removes the link alone.
    EXPECT_EQ(find_all(d + "\\*.*", dos::attr::directory), (std::vector<std::string>{".", "..", "LINK.TXT", "LINKDIR"}));
    dos::find_record rec;
    ASSERT_EQ(dos::find_first(d + "\\LINKDIR", dos::attr::directory, rec), 0);
    EXPECT_EQ(rec.attribute() & dos::attr::directory, 0);
    EXPECT_EQ(dos::remove(d + "\\LINK.TXT"), 0);
    EXPECT_EQ(dos::remove(d + "\\LINKDIR"), 0);
    EXPECT_TRUE(fs::exists(outside / "secret.txt"));
    // symlink_status looks at the entry itself. With fs::status the link would be followed,
    // is_symlink could not be true, and the check would pass even if the link were still there.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "link.txt")));
}

// A walk never enters a mount point: it is no directory in a listing, and
// it is never made the current directory.  A path that goes on beyond it
// names what lies there (a work path on a file system of its own).
TEST(Paths, MountPointsAreNotEntered) {
    fs::path dir;
    std::string d = test_dir(dir);
    small_mount mnt(dir / "mnt", "size=64k");
    if (!mnt.ok) GTEST_SKIP() << "cannot mount a file system here";
    touch(dir / "mnt" / "inside.zip");
    fs::create_directories(dir / "mnt" / "work");
    EXPECT_EQ(dos::change_directory(d + "\\MNT"), 3);
    EXPECT_EQ(dos::remove_directory(d + "\\MNT"), 3);
    EXPECT_EQ(find_all(d + "\\MNT\\*.*", 0x27), std::vector<std::string>{"INSIDE.ZIP"});
    EXPECT_EQ(read_all(d + "\\MNT\\INSIDE.ZIP"), "");
    EXPECT_EQ(dos::make_directory(d + "\\MNT\\QMR1.$$$"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "mnt" / "QMR1.$$$"));
    EXPECT_EQ(dos::change_directory(d + "\\MNT\\WORK"), 0);
    EXPECT_EQ(dos::change_directory(".."), 3);  // back onto the mount point
    EXPECT_EQ(dos::change_directory(d + "\\MNT\\"), 3);
    EXPECT_EQ(dos::change_directory("\\"), 0);
    auto listed = find_all(d + "\\*.*", 0x31);
    EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "MNT"}));
    dos::find_record rec;
    ASSERT_EQ(dos::find_first(d + "\\MNT", 0x31, rec), 0);
    EXPECT_EQ(rec.attribute() & dos::attr::directory, 0);
}

// Another process changes entries between two calls, both while the
// layer's listings are fresh (made within the file system's clock tick of a
// change) and once they are old enough to be trusted: every lookup sees the
// change.
TEST(Paths, ChangesByAnotherProcessAreSeen) {
    struct gone_after {
        fs::path p;
        ~gone_after() { fs::remove_all(p); }
    } outside_dir{support::temp_dir("outside")};
    touch(outside_dir.p / "SECRET.TXT", "outside");
    // Both rounds start from an empty tree, since test_dir removes what the round before left.
    // They differ only in how old the listings are when the changes come.
    for (int wait_ms : {0, 60}) {
        SCOPED_TRACE("listings made " + std::to_string(wait_ms) + " ms before the change");
        fs::path dir;
        std::string d = test_dir(dir);
        touch(dir / "SUB" / "DEEP" / "F.TXT", "f");
        touch(dir / "SUB" / "OLD.TXT", "old");
        touch(dir / "SUB" / "readme.txt", "lower");
        touch(dir / "SUB" / "GONE" / "X.TXT", "x");
        // Every name looked up once, so that the layer holds listings of all.
        ASSERT_EQ(read_all(d + "\\SUB\\DEEP\\F.TXT"), "f");
        ASSERT_EQ(read_all(d + "\\SUB\\OLD.TXT"), "old");
        ASSERT_EQ(read_all(d + "\\SUB\\README.TXT"), "lower");
        ASSERT_EQ(read_all(d + "\\SUB\\GONE\\X.TXT"), "x");
        // NEW.TXT is looked up while it does not exist, so that a remembered miss is tested too:
        // after the rename below, the same name has to be found.
        ASSERT_EQ(read_all(d + "\\SUB\\NEW.TXT"), "<open failed>");
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));

        // The changes go through the host, behind the layer's back: a file renamed, a file
        // replaced by one whose name differs in case alone, a directory replaced by a link that
        // leads outside, and a directory moved away with an empty one put in its place.
        fs::rename(dir / "SUB" / "OLD.TXT", dir / "SUB" / "NEW.TXT");
        fs::remove(dir / "SUB" / "readme.txt");
        touch(dir / "SUB" / "README.TXT", "upper");
        fs::remove_all(dir / "SUB" / "GONE");
        fs::create_directory_symlink(outside_dir.p, dir / "SUB" / "GONE");
        fs::rename(dir / "SUB" / "DEEP", dir / "SUB" / "MOVED");
        fs::create_directory(dir / "SUB" / "DEEP");

        // A name the old listing knows, for an entry gone, comes first: a miss
        // would read the directory again for the names after it.
        EXPECT_EQ(read_all(d + "\\SUB\\README.TXT"), "upper");
        EXPECT_EQ(read_all(d + "\\SUB\\OLD.TXT"), "<open failed>");
        EXPECT_EQ(read_all(d + "\\SUB\\NEW.TXT"), "old");
        uint16_t h = 0;
        // GONE was a real directory when it was last looked up and is now a link. SECRET.TXT does
        // exist behind it, so any answer other than 3 would mean that the old listing was
        // believed.
        EXPECT_EQ(dos::open(d + "\\SUB\\GONE\\SECRET.TXT", dos::open_mode::read, h), 3);
        EXPECT_EQ(dos::change_directory(d + "\\SUB\\GONE"), 3);
        // DEEP exists again but is a new, empty directory. Finding F.TXT here would mean that the
        // old listing was tied to the name, while the files in fact moved along to MOVED.
        EXPECT_EQ(read_all(d + "\\SUB\\DEEP\\F.TXT"), "<open failed>");
        EXPECT_EQ(read_all(d + "\\SUB\\MOVED\\F.TXT"), "f");
        EXPECT_EQ(find_all(d + "\\SUB\\*.TXT", 0), (std::vector<std::string>{"NEW.TXT", "README.TXT"}));
    }
}

// A tree deeper than the layer keeps listings of: going down through every
// level by the alias a search shows, and back up, the current directory is
// named by the same aliases at each level, and so is its canonical name.
TEST(Paths, DeepTreesKeepTheirNamesAtEveryDepth) {
    fs::path dir;
    std::string d = test_dir(dir);
    constexpr int depth = 300;
    fs::path deep = dir;
    for (int level = 0; level < depth; ++level) deep /= "l.v." + std::to_string(level);  // no 8.3 name: an alias
    fs::create_directories(deep);
    ASSERT_EQ(dos::change_directory(d), 0);
    std::string top;
    ASSERT_EQ(dos::get_current_directory(0, top), 0);
    std::vector<std::string> shown;  // the current directory at each level, below the test's own
    std::string path = top;
    for (int level = 0; level < depth; ++level) {
        std::vector<std::string> below = find_all("*.*", dos::attr::directory);
        // The name to go down by is below[2], so the check matters for more than the count: with
        // fewer than three names the next line would read past the end of the vector. ASSERT
        // leaves the test before that can happen.
        ASSERT_EQ(below.size(), 3u) << level;  // ".", ".." and the next level
        ASSERT_EQ(dos::change_directory(below[2]), 0) << below[2];
        // The expected path is put together from the aliases that the searches showed, apart from
        // what the layer reports, so an alias that changes between a search and
        // get_current_directory is caught at the level where it happens.
        path += "\\" + below[2];
        std::string now;
        ASSERT_EQ(dos::get_current_directory(0, now), 0);
        ASSERT_EQ(now, path) << level;
        shown.push_back(now);
    }
    std::string canonical;
    ASSERT_EQ(dos::truename(".", canonical), 0);
    EXPECT_EQ(canonical, "C:\\" + shown.back());
    // shown[0] is the first level below the test's directory. The first ".." leaves shown[299] and
    // has to give shown[298]; the last round, at level 1, ends at shown[0], and the change to
    // \START leaves the tree.
    for (int level = depth - 1; level > 0; --level) {
        ASSERT_EQ(dos::change_directory(".."), 0);
        std::string now;
        ASSERT_EQ(dos::get_current_directory(0, now), 0);
        ASSERT_EQ(now, shown[size_t(level - 1)]) << level;
    }
    ASSERT_EQ(dos::change_directory("\\START"), 0);
}

// ---------------------------------------------------------------------------
// Directories and drives

TEST(Directories, MakeChangeRemove) {
    // Follows one directory through its life. The order counts: the removal is tried while the
    // directory holds a file (5), then empty but current (16), then from its parent, where it
    // works, and once more when it is gone (3).
    fs::path dir;
    std::string d = test_dir(dir);
    EXPECT_EQ(dos::make_directory(d + "\\QMR.$$$"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "QMR.$$$"));
    EXPECT_EQ(dos::make_directory(d + "\\qmr.$$$"), 5);  // exists in any case
    EXPECT_EQ(dos::make_directory(d + "\\NO\\SUCH"), 3);
    touch(dir / "QMR.$$$" / "x");
    EXPECT_EQ(dos::remove_directory(d + "\\QMR.$$$"), 5);  // not empty
    fs::remove(dir / "QMR.$$$" / "x");
    ASSERT_EQ(dos::change_directory(d + "\\QMR.$$$"), 0);
    EXPECT_EQ(dos::remove_directory(d + "\\QMR.$$$"), 16);  // the current directory
    EXPECT_EQ(dos::remove_directory("."), 16);
    ASSERT_EQ(dos::change_directory(".."), 0);
    EXPECT_EQ(dos::remove_directory("QMR.$$$"), 0);
    EXPECT_EQ(dos::remove_directory("QMR.$$$"), 3);
    EXPECT_EQ(dos::change_directory("NOWHERE"), 3);
    // A plain file in the place of a directory gives 3, path not found, both for changing into it
    // and for removing it as a directory.
    touch(dir / "file");
    EXPECT_EQ(dos::change_directory("FILE"), 3);
    EXPECT_EQ(dos::remove_directory("FILE"), 3);
    ASSERT_EQ(dos::change_directory("\\START"), 0);
}

// get_free_space reports failure inside its result: sectors_per_cluster is FFFFh when there is no
// such drive. Drives count from A: = 1 with 0 for the current one, so 4 is D:, 5 is the unmapped
// E:, and 27 lies beyond Z:.
TEST(Drives, FreeSpace) {
    dos::disk_free f = dos::get_free_space(0);
    EXPECT_EQ(f.sectors_per_cluster, 64);
    EXPECT_EQ(f.bytes_per_sector, 512);
    EXPECT_GE(f.total_clusters, f.available_clusters);
    EXPECT_GT(f.total_clusters, 0);
    EXPECT_EQ(dos::get_free_space(4).sectors_per_cluster, 64);
    EXPECT_EQ(dos::get_free_space(5).sectors_per_cluster, 0xFFFF);  // E: is not mapped
    EXPECT_EQ(dos::get_free_space(27).sectors_per_cluster, 0xFFFF);
}

// A drive of a program's own for a host directory that the drives do not
// reach as DOS enters them (a link on the way, a mount point): the highest
// free letter, the same one again for the same directory; files open through
// it and host paths below it are named on it.  The temporary drive is the
// user's own directory, refused when others could reach into it.
TEST(Drives, OwnDrivesForHostDirectories) {
    fs::path dir;
    test_dir(dir);
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    touch(dir / "real" / "my upload.zip", "u");
    std::string root;
    ASSERT_EQ(dos::map_host_directory((dir / "link").string(), root), 0);
    EXPECT_EQ(root, "Z:\\");
    uint16_t root_attributes = 0;  // the root, though a link, is a directory
    EXPECT_EQ(dos::get_attributes("Z:\\", root_attributes), 0);
    EXPECT_NE(root_attributes & dos::attr::directory, 0);
    std::string again;
    EXPECT_EQ(dos::map_host_directory((dir / "link").string() + "/", again), 0);
    EXPECT_EQ(again, "Z:\\");
    std::string dos_path;
    ASSERT_EQ(dos::dos_path_of_host((dir / "link" / "my upload.zip").string(), dos_path), 0);
    EXPECT_EQ(dos_path.substr(0, 3), "Z:\\");
    uint16_t h = 0;
    ASSERT_EQ(dos::open(dos_path, dos::open_mode::read, h), 0);
    uint8_t status = 0;
    EXPECT_EQ(dos::input_status(h, status), 0);
    EXPECT_EQ(status, 0xFF);  // a byte to come
    char byte = 0;
    uint32_t done = 0;
    EXPECT_EQ(dos::read(h, &byte, 1, done), 0);
    EXPECT_EQ(dos::input_status(h, status), 0);
    EXPECT_EQ(status, 0x00);  // at its end
    EXPECT_EQ(dos::close(h), 0);
    small_mount mnt(dir / "mnt", "size=64k");
    if (mnt.ok) {
        touch(dir / "mnt" / "inside.zip");
        ASSERT_EQ(dos::map_host_directory((dir / "mnt").string(), root), 0);
        EXPECT_EQ(root, "Y:\\");
        uint16_t attributes = 0;
        EXPECT_EQ(dos::get_attributes("Y:\\INSIDE.ZIP", attributes), 0);
    }
    EXPECT_EQ(dos::map_host_directory((dir / "real" / "my upload.zip").string(), root), 3);
    EXPECT_EQ(dos::map_host_directory("relative", root), 3);

    const char* saved = std::getenv("TMPDIR");
    const std::string saved_value = saved ? saved : "";
    ::setenv("TMPDIR", dir.string().c_str(), 1);
    const fs::path own = dir / ("dos-" + std::to_string(::getuid()));
    ASSERT_EQ(dos::temporary_drive(root), 0);
    EXPECT_TRUE(fs::is_directory(own));
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::permissions(own, fs::perms::all);  // others let in
    EXPECT_EQ(dos::temporary_drive(root), 5);
    fs::remove(own);
    fs::create_symlink(dir / "real", own);  // a link planted in its place
    EXPECT_EQ(dos::temporary_drive(root), 5);
    fs::remove(own);
    if (saved) ::setenv("TMPDIR", saved_value.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

// ---------------------------------------------------------------------------
// Files and handles

TEST(Files, WriteSeekReadRoundTrip) {
    fs::path dir;
    std::string d = test_dir(dir);
    uint16_t h = 0;
    ASSERT_EQ(dos::create(d + "\\DATA.BIN", 0, h), 0);
    // Handles 0 to 4 are open from the start, so the first one a program gets is 5 or higher.
    EXPECT_GE(h, 5);
    // 100000 bytes are more than a 16-bit count can express, so this write and the offsets after
    // it need the full 32 bits. The letters repeat every 26 bytes, which makes data read from a
    // wrong offset differ unless it is off by a multiple of 26.
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    uint32_t done = 0, pos = 0;
    ASSERT_EQ(dos::write(h, big.data(), uint32_t(big.size()), done), 0);
    EXPECT_EQ(done, big.size());
    ASSERT_EQ(dos::seek(h, dos::seek_from::start, 70000, pos), 0);
    EXPECT_EQ(pos, 70000u);
    char buf[10];
    ASSERT_EQ(dos::read(h, buf, 10, done), 0);
    EXPECT_EQ(std::string(buf, 10), big.substr(70000, 10));
    // The read of 10 bytes moved the pointer from 70000 to 70010, and 20 back from there is 69990.
    // Had the read not moved it, the result would be 69980.
    ASSERT_EQ(dos::seek(h, dos::seek_from::current, -20, pos), 0);
    EXPECT_EQ(pos, 69990u);
    ASSERT_EQ(dos::seek(h, dos::seek_from::end, -4, pos), 0);
    EXPECT_EQ(pos, 99996u);
    ASSERT_EQ(dos::read(h, buf, 10, done), 0);
    EXPECT_EQ(done, 4u);  // a short count at the end is not an error
    // With the pointer at 5, the write of no bytes cuts the file from 100000 bytes to 5. An
    // ordinary write at this place would have left the rest of the file alone.
    ASSERT_EQ(dos::seek(h, dos::seek_from::start, 5, pos), 0);
    ASSERT_EQ(dos::write(h, "", 0, done), 0);  // writing nothing sets the length
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(support::read_file(dir / "DATA.BIN"), big.substr(0, 5));
    EXPECT_EQ(dos::close(h), 6);
}

// The file pointer past the end and before the start: a read there finds
// nothing, a write there fills the gap with zeros, a seek before the start
// is refused and leaves the pointer where it was.
TEST(Files, FilePointerPastTheEndAndBeforeTheStart) {
    fs::path dir;
    std::string d = test_dir(dir);
    uint16_t h = 0;
    uint32_t done = 0, pos = 0;
    ASSERT_EQ(dos::create(d + "\\GAP.BIN", 0, h), 0);
    ASSERT_EQ(dos::write(h, "abc", 3, done), 0);
    // Two past the end of a file of 3 bytes is 5. The seek alone does not make the file longer:
    // the read after it gets 0 bytes and no error, and it is the write of one byte at 5 that
    // brings the length to 6.
    ASSERT_EQ(dos::seek(h, dos::seek_from::end, 2, pos), 0);
    EXPECT_EQ(pos, 5u);
    char buf[4];
    ASSERT_EQ(dos::read(h, buf, 4, done), 0);
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(dos::write(h, "z", 1, done), 0);
    // The pointer stands at 6 after the write, so 7 back would be -1. A seek by 0 from the current
    // place then reads the pointer without moving it and shows that it is still 6.
    EXPECT_NE(dos::seek(h, dos::seek_from::current, -7, pos), 0);
    ASSERT_EQ(dos::seek(h, dos::seek_from::current, 0, pos), 0);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(dos::close(h), 0);
    // The length is given because the text holds zero bytes: built from the pointer alone, the
    // string would end after "abc" and the gap would go unchecked.
    EXPECT_EQ(support::read_file(dir / "GAP.BIN"), std::string("abc\0\0z", 6));
}

// 5Bh makes only a file that is not there: one that is, by any spelling of
// its name, answers 80 and keeps what it holds.
TEST(Files, CreateNewNeverTruncates) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "Kept.Log", "kept");
    uint16_t h = 0;
    for (const char* name : {"\\KEPT.LOG", "\\kept.log"}) EXPECT_EQ(dos::create_new(d + name, 0, h), 80) << name;
    EXPECT_EQ(support::read_file(dir / "Kept.Log"), "kept");
    EXPECT_EQ(dos::create_new(d + "\\NODIR\\A.TXT", 0, h), 3);
    ASSERT_EQ(dos::create_new(d + "\\Fresh.Log", 0, h), 0);
    EXPECT_EQ(dos::close(h), 0);
    // The new host entry keeps the spelling the program gave, although DOS itself shows names in
    // upper case.
    EXPECT_TRUE(fs::exists(dir / "Fresh.Log"));
}

TEST(Files, OpenModesAndErrors) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "a.txt", "abc");
    uint16_t h = 0;
    uint32_t done = 0;
    char buf[4];
    ASSERT_EQ(dos::open(d + "\\A.TXT", dos::open_mode::write, h), 0);
    EXPECT_EQ(dos::read(h, buf, 3, done), 5);
    EXPECT_EQ(dos::write(h, "X", 1, done), 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(support::read_file(dir / "a.txt"), "Xbc");
    ASSERT_EQ(dos::open(d + "\\A.TXT", dos::open_mode::read, h), 0);
    EXPECT_EQ(dos::write(h, "Y", 1, done), 5);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(dos::open(d + "\\A.TXT", 3, h), 12);
    EXPECT_EQ(dos::open(d + "\\NONE.TXT", 0, h), 2);
    EXPECT_EQ(dos::open(d + "\\NODIR\\A.TXT", 0, h), 3);
    EXPECT_EQ(dos::open(d, 0, h), 5);  // a directory
    fs::create_directory(dir / "sub");
    EXPECT_EQ(dos::open(d + "\\SUB", 0, h), 5);
    EXPECT_EQ(dos::create(d + "\\SUB", 0, h), 5);
    EXPECT_EQ(dos::remove(d + "\\SUB"), 5);
    EXPECT_EQ(dos::remove(d + "\\NONE.TXT"), 2);
    EXPECT_EQ(dos::read(77, buf, 1, done), 6);
    // A named pipe would hang an open; it is refused instead.
    ASSERT_EQ(support::shell("mkfifo " + support::shell_quote((dir / "fifo").string())), 0);
    EXPECT_EQ(dos::open(d + "\\FIFO", 0, h), 5);
}

TEST(Files, SharingModesHoldAcrossNamesDrivesAndHardLinks) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "src.zip", "PK source");
    fs::create_hard_link(dir / "src.zip", dir / "link.zip");
    // D: over the same host file: another drive, another name, one file.
    fs::create_directories(d_root / "SHARE");
    fs::create_hard_link(dir / "src.zip", d_root / "SHARE" / "other.zip");
    namespace om = dos::open_mode;
    struct row {
        uint8_t first;         // mode the source is held open with
        std::string second;    // path of the second open, or "create:" + path
        uint8_t second_mode;
        uint16_t expected;
    };
    const std::vector<row> rows = {
        {om::read | om::deny_write, "create:" + d + "\\LINK.ZIP", 0, 32},
        {om::read | om::deny_write, "create:D:\\SHARE\\OTHER.ZIP", 0, 32},
        {om::read | om::deny_write, d + "\\LINK.ZIP", om::write, 32},
        {om::read | om::deny_write, d + "\\LINK.ZIP", om::read, 0},
        {om::read | om::deny_all, d + "\\SRC.ZIP", om::read, 32},
        {om::read | om::deny_read, d + "\\SRC.ZIP", om::read, 32},
        {om::read | om::deny_none, "create:" + d + "\\LINK.ZIP", 0, 0},
        {om::read, d + "\\SRC.ZIP", om::read_write, 0},  // compatibility mode
        {om::read_write, d + "\\LINK.ZIP", om::read | om::deny_write, 32},  // cannot deny what is done
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.second);
        support::write_file(dir / "src.zip", "PK source");
        uint16_t held = 0, other = 0;
        ASSERT_EQ(dos::open(d + "\\SRC.ZIP", r.first, held), 0);
        dos::error err = r.second.rfind("create:", 0) == 0 ? dos::create(r.second.substr(7), 0, other)
                                                         : dos::open(r.second, r.second_mode, other);
        EXPECT_EQ(err, r.expected);
        if (err == 0) {
            EXPECT_EQ(dos::close(other), 0);
        }
        EXPECT_EQ(dos::close(held), 0);
        if (r.expected == 32) {
            EXPECT_EQ(support::read_file(dir / "src.zip"), "PK source");
        }
    }
    uint16_t h = 0;
    EXPECT_EQ(dos::open(d + "\\SRC.ZIP", 0x50, h), 12);  // no such sharing mode
}

// The file server copy: bytes between two open files at the offsets asked,
// over several of the layer's host pieces and misaligned on both sides;
// neither file pointer moves, the end of the source ends the copy.
TEST(Files, ServerCopyMovesBytesBetweenOpenFiles) {
    fs::path dir;
    std::string d = test_dir(dir);
    std::string source(700000, '\0');
    for (size_t i = 0; i < source.size(); ++i) source[i] = char(i * 7 + i / 251);
    touch(dir / "src.bin", source);
    touch(dir / "dst.bin", std::string(1000, '-'));
    uint16_t in = 0, out = 0;
    uint32_t copied = 0, pos = 0;
    ASSERT_EQ(dos::open(d + "\\SRC.BIN", dos::open_mode::read, in), 0);
    ASSERT_EQ(dos::open(d + "\\DST.BIN", dos::open_mode::read_write, out), 0);
    ASSERT_EQ(dos::seek(in, dos::seek_from::start, 11, pos), 0);
    ASSERT_EQ(dos::seek(out, dos::seek_from::start, 22, pos), 0);

    EXPECT_EQ(dos::server_copy(in, out, 1234, 777, 600000, copied), 0);
    EXPECT_EQ(copied, 600000u);
    EXPECT_EQ(dos::seek(in, dos::seek_from::current, 0, pos), 0);
    EXPECT_EQ(pos, 11u);
    EXPECT_EQ(dos::seek(out, dos::seek_from::current, 0, pos), 0);
    EXPECT_EQ(pos, 22u);
    EXPECT_EQ(dos::server_copy(in, out, 650000, 600777, 100000, copied), 0);
    EXPECT_EQ(copied, 50000u);  // the source ends first
    EXPECT_EQ(dos::server_copy(in, out, 800000, 0, 10, copied), 0);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(dos::close(in), 0);
    EXPECT_EQ(dos::close(out), 0);
    EXPECT_EQ(support::read_file(dir / "dst.bin"),
              std::string(777, '-') + source.substr(1234, 600000) + source.substr(650000));
}

TEST(Files, ServerCopyRefusesWhatCannotBeCopied) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "a.txt", "abc");
    uint16_t reader = 0, writer = 0, write_only = 0;
    ASSERT_EQ(dos::open(d + "\\A.TXT", dos::open_mode::read, reader), 0);
    ASSERT_EQ(dos::create(d + "\\B.TXT", 0, writer), 0);
    ASSERT_EQ(dos::open(d + "\\B.TXT", dos::open_mode::write, write_only), 0);
    struct row { uint16_t from, to, error; };
    const row rows[] = {
        {77, writer, 6},          // no such handle
        {reader, 77, 6},
        {write_only, writer, 5},  // a source open for writing only
        {reader, reader, 5},      // a destination open for reading only
        {reader, 1, 5},           // the console
        {4, writer, 5},           // a device
    };
    for (const row& r : rows) {
        uint32_t copied = 99;
        EXPECT_EQ(dos::server_copy(r.from, r.to, 0, 0, 3, copied), r.error) << r.from << " -> " << r.to;
        EXPECT_EQ(copied, 0u);
    }
    EXPECT_EQ(dos::close(reader), 0);
    EXPECT_EQ(dos::close(writer), 0);
    EXPECT_EQ(dos::close(write_only), 0);
    EXPECT_EQ(support::read_file(dir / "b.txt"), "");
}

TEST(Files, TooManyOpenFiles) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "a.txt");
    std::vector<uint16_t> open;
    uint16_t h = 0;
    dos::error err = dos::error::none;
    while ((err = dos::open(d + "\\A.TXT", 0, h)) == 0) open.push_back(h);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(open.size(), 15u);  // 20 handles, 5 predefined
    for (uint16_t o : open) EXPECT_EQ(dos::close(o), 0);
}

TEST(Files, DeleteAndRename) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "a.txt", "a");
    touch(dir / "b.txt", "b");
    // A rename onto another file that exists is refused with 5. A new name that means the same
    // entry is accepted, and if only the case differs, the host name still changes.
    EXPECT_EQ(dos::rename(d + "\\A.TXT", d + "\\B.TXT"), 5);  // never over another
    EXPECT_EQ(dos::rename(d + "\\A.TXT", d + "\\New.Txt"), 0);
    EXPECT_EQ(support::read_file(dir / "New.Txt"), "a");
    EXPECT_EQ(dos::rename(d + "\\NEW.TXT", d + "\\NEW.TXT"), 0);
    EXPECT_EQ(dos::rename(d + "\\new.txt", d + "\\NEW.TXT"), 0);  // a change of case
    EXPECT_TRUE(fs::exists(dir / "NEW.TXT"));
    // A rename moves an entry within its drive only: to D: it fails with 17, not the same device,
    // while a move into another directory of the same drive works.
    EXPECT_EQ(dos::rename(d + "\\NEW.TXT", "D:\\NEW.TXT"), 17);
    EXPECT_EQ(dos::rename(d + "\\GONE.TXT", d + "\\X.TXT"), 2);
    fs::create_directory(dir / "sub");
    EXPECT_EQ(dos::rename(d + "\\NEW.TXT", d + "\\SUB\\MOVED.TXT"), 0);
    EXPECT_TRUE(fs::exists(dir / "sub" / "MOVED.TXT"));
    EXPECT_EQ(dos::remove(d + "\\SUB\\MOVED.TXT"), 0);
    EXPECT_FALSE(fs::exists(dir / "sub" / "MOVED.TXT"));
}

TEST(Files, FileTimeIsDosLocalTime) {
    fs::path dir;
    std::string d = test_dir(dir);
    uint16_t h = 0;
    ASSERT_EQ(dos::create(d + "\\T.TXT", 0, h), 0);
    const uint16_t time = (13 << 11) | (45 << 5) | 10, date = ((1994 - 1980) << 9) | (6 << 5) | 15;
    ASSERT_EQ(dos::set_file_time(h, time, date), 0);
    uint32_t done = 0;
    EXPECT_EQ(dos::write(h, "later", 5, done), 0);  // the stamp set survives writes
    uint16_t t = 0, dt = 0;
    ASSERT_EQ(dos::get_file_time(h, t, dt), 0);
    EXPECT_EQ(t, time);
    EXPECT_EQ(dt, date);
    EXPECT_EQ(dos::close(h), 0);
    dos::find_record rec;
    ASSERT_EQ(dos::find_first(d + "\\T.TXT", 0, rec), 0);
    EXPECT_EQ(rec.time(), time);
    EXPECT_EQ(rec.date(), date);
    EXPECT_EQ(dos::get_file_time(h, t, dt), 6);

    // Host times outside DOS's 1980-2107 come out at the nearest end.
    touch(dir / "old.txt");
    touch(dir / "far.txt");
    ASSERT_EQ(support::shell("touch -d '1975-06-01 12:00' " + support::shell_quote((dir / "old.txt").string())), 0);
    ASSERT_EQ(support::shell("touch -d '2120-06-01 12:00' " + support::shell_quote((dir / "far.txt").string())), 0);
    ASSERT_EQ(dos::find_first(d + "\\OLD.TXT", 0, rec), 0);
    EXPECT_EQ(rec.date(), (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ(rec.time(), 0);
    ASSERT_EQ(dos::find_first(d + "\\FAR.TXT", 0, rec), 0);
    EXPECT_EQ(rec.date(), (127 << 9) | (12 << 5) | 31);
}

TEST(Files, DeviceInformation) {
    fs::path dir;
    std::string d = test_dir(dir);
    dos::regs r;
    r.ax = 0x4400;
    r.bx = 1;
    ASSERT_EQ(raw_call(r), 0);
    EXPECT_TRUE(r.dx & 0x80);
    uint16_t h = 0;
    ASSERT_EQ(dos::create(d + "\\F.TXT", 0, h), 0);
    r.ax = 0x4400;
    r.bx = h;
    ASSERT_EQ(raw_call(r), 0);
    EXPECT_FALSE(r.dx & 0x80);
    EXPECT_EQ(r.dx & 0x3F, 2);  // drive C:
    EXPECT_EQ(dos::close(h), 0);
    ASSERT_EQ(dos::open("NUL", dos::open_mode::write, h), 0);
    uint32_t done = 0;
    EXPECT_EQ(dos::write(h, "gone", 4, done), 0);
    EXPECT_EQ(done, 4u);
    r.ax = 0x4400;
    r.bx = h;
    ASSERT_EQ(raw_call(r), 0);
    EXPECT_TRUE(r.dx & 0x80);
    EXPECT_EQ(dos::close(h), 0);
    // A host file with a device's name stays a file, and can be deleted.
    touch(dir / "aux.c", "int main;");
    EXPECT_EQ(read_all(d + "\\AUX.C"), "int main;");
    EXPECT_EQ(dos::remove(d + "\\AUX.C"), 0);
    EXPECT_FALSE(fs::exists(dir / "aux.c"));
}

// ---------------------------------------------------------------------------
// Attributes

TEST(Attributes, DerivedFromTheHostEntry) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "plain.txt");
    touch(dir / ".hidden");
    touch(dir / "ro.txt");
    // Takes the write permission from owner, group and others, which is what the layer shows as
    // the read-only attribute.
    fs::permissions(dir / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::create_directory(dir / "sub");
    struct row { std::string path; uint16_t attributes; };
    const row rows[] = {
        {d + "\\PLAIN.TXT", dos::attr::archive},
        {d + "\\" + dos_name(dir, ".hidden"), dos::attr::hidden | dos::attr::archive},
        {d + "\\RO.TXT", dos::attr::read_only | dos::attr::archive},
        {d + "\\SUB", dos::attr::directory},
    };
    for (const auto& r : rows) {
        uint16_t a = 0;
        ASSERT_EQ(dos::get_attributes(r.path, a), 0) << r.path;
        EXPECT_EQ(a, r.attributes) << r.path;
    }
    uint16_t a = 0;
    EXPECT_EQ(dos::get_attributes(d + "\\NONE", a), 2);
    // Read-only files are neither written, created over nor deleted.
    uint16_t h = 0;
    EXPECT_EQ(dos::open(d + "\\RO.TXT", dos::open_mode::write, h), 5);
    EXPECT_EQ(dos::create(d + "\\RO.TXT", 0, h), 5);
    EXPECT_EQ(dos::remove(d + "\\RO.TXT"), 5);
    // Clearing the attributes gives back the owner's write permission on the host, and only then
    // does the delete that failed with 5 succeed.
    ASSERT_EQ(dos::set_attributes(d + "\\RO.TXT", 0), 0);
    EXPECT_TRUE((fs::status(dir / "ro.txt").permissions() & fs::perms::owner_write) != fs::perms::none);
    EXPECT_EQ(dos::remove(d + "\\RO.TXT"), 0);
    // The volume and directory bits say what an entry is, so they cannot be set by this call and
    // give 5.
    EXPECT_EQ(dos::set_attributes(d + "\\PLAIN.TXT", dos::attr::volume), 5);
    EXPECT_EQ(dos::set_attributes(d + "\\PLAIN.TXT", dos::attr::directory), 5);
}

// Reads the stored attribute with the host's own tool, so that the layer is not checked against
// itself. The output goes to a file beside p, which is removed again so that later searches do not
// find it. A missing attribute gives an empty string.
std::string getfattr(const fs::path& p) {
    fs::path out = p.parent_path() / "getfattr.out";
    support::shell("getfattr --only-values -n user.DOSATTRIB " + support::shell_quote(p.string()) + " >" +
                   support::shell_quote(out.string()) + " 2>/dev/null");
    std::string v = support::read_file(out);
    fs::remove(out);
    return v;
}

TEST(Attributes, ADirectorysWritePermissionFollowsTheReadOnlyBit) {
    fs::path dir;
    std::string d = test_dir(dir);
    fs::create_directory(dir / "locked");
    touch(dir / "locked" / "inside.txt");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Clearing the attributes makes it writable, so its entries can go.
    ASSERT_EQ(dos::set_attributes(d + "\\LOCKED", 0), 0);
    EXPECT_NE(fs::status(dir / "locked").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(dos::remove(d + "\\LOCKED\\INSIDE.TXT"), 0);
    ASSERT_EQ(dos::set_attributes(d + "\\LOCKED", dos::attr::read_only), 0);
    EXPECT_EQ(fs::status(dir / "locked").permissions() & fs::perms::owner_write, fs::perms::none);
    // A DOS directory can always be listed and entered: setting its
    // attributes gives its owner read and search permission, as an unpacker
    // may have restored a directory without them.
    for (const fs::perms taken : {fs::perms::none, fs::perms::owner_write | fs::perms::owner_exec}) {
        fs::permissions(dir / "locked", taken);
        ASSERT_EQ(dos::set_attributes(d + "\\LOCKED", dos::attr::hidden), 0);
        EXPECT_EQ(fs::status(dir / "locked").permissions() & fs::perms::owner_all, fs::perms::owner_all);
    }
    ASSERT_EQ(dos::set_attributes(d + "\\LOCKED", dos::attr::read_only), 0);
    EXPECT_EQ(fs::status(dir / "locked").permissions() & fs::perms::owner_all,
              fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(Attributes, KeptInSambasExtendedAttribute) {
    fs::path dir;
    std::string d = test_dir(dir);
    if (!xattrs_work(dir / "probe")) GTEST_SKIP() << "the file system refuses extended attributes";
    auto q = [](const fs::path& p) { return support::shell_quote(p.string()); };
    // Samba 3's text, early Samba 4's blob (text, version 3) and later Samba
    // 4's (empty text, version 5 with valid flags 11h).
    struct row { const char* name; const char* value; uint16_t attributes; };
    const row rows[] = {
        {"text.txt", "'\"0x23\"'", dos::attr::read_only | dos::attr::hidden | dos::attr::archive},
        {"v3.txt", "0sMHgyMQAAAwADAAAAIQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
         dos::attr::read_only | dos::attr::archive},
        {"v5.txt", "0sAAAFAAUAAAARAAAAIgAAAAAAAAAAAAAA", dos::attr::hidden | dos::attr::archive},
    };
    for (const auto& r : rows) {
        touch(dir / r.name);
        ASSERT_EQ(support::shell(std::string("setfattr -n user.DOSATTRIB -v ") + r.value + " " + q(dir / r.name)), 0);
        uint16_t a = 0;
        ASSERT_EQ(dos::get_attributes(d + "\\" + dos::disk::dos_upper(r.name), a), 0) << r.name;
        EXPECT_EQ(a, r.attributes) << r.name;
    }
    touch(dir / "set.txt");
    uint16_t a = 0;
    ASSERT_EQ(dos::set_attributes(d + "\\SET.TXT", dos::attr::system | dos::attr::read_only), 0);
    EXPECT_EQ(getfattr(dir / "set.txt"), std::string("0x5\0", 4));
    EXPECT_TRUE((fs::status(dir / "set.txt").permissions() & fs::perms::owner_write) == fs::perms::none);
    ASSERT_EQ(dos::get_attributes(d + "\\SET.TXT", a), 0);
    EXPECT_EQ(a, dos::attr::system | dos::attr::read_only);
    // Attributes given at create; the new handle may still write.
    uint16_t h = 0;
    uint32_t done = 0;
    ASSERT_EQ(dos::create(d + "\\NEW.TXT", dos::attr::read_only | dos::attr::hidden, h), 0);
    EXPECT_EQ(dos::write(h, "x", 1, done), 0);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(getfattr(dir / "NEW.TXT"), std::string("0x3\0", 4));
    EXPECT_TRUE((fs::status(dir / "NEW.TXT").permissions() & fs::perms::owner_write) == fs::perms::none);
    // System files are only found when asked for.
    EXPECT_EQ(find_all(d + "\\SET.TXT", 0).size(), 0u);
    EXPECT_EQ(find_all(d + "\\SET.TXT", dos::attr::system).size(), 1u);
}

// Drive D: rooted somewhere else for the length of one test.
struct drive_d_at {
    // The whole state of D:, taken before the first move, so a test may move the drive several
    // times and the destructor still restores the original root and current directory.
    dos::disk::drive_state kept;
    explicit drive_d_at(const fs::path& root) {
        kept = dos::disk::drive(3);
        move(root);
    }
    void move(const fs::path& root) {
        dos::disk::drive(3).root = root.string();
        // Both forms of the current directory are cleared along with the new root. D: may stand in
        // \OTHER from an earlier test, and that directory need not exist under the new root.
        dos::disk::drive(3).host_dirs.clear();
        dos::disk::drive(3).dos_dirs.clear();
    }
    ~drive_d_at() { dos::disk::drive(3) = kept; }
};

TEST(Attributes, WithoutExtendedAttributesThePermissionAloneChanges) {
    fs::path dir;
    test_dir(dir);
    small_mount ramfs(dir / "ramfs", "defaults", "ramfs");
    if (!ramfs.ok) GTEST_SKIP() << "cannot mount a file system without extended attributes here";
    {
        // D: is made the mount itself, since a mount below a drive cannot be entered. The inner
        // block ends before the destructor of ramfs runs, so D: has left the file system by the
        // time it is unmounted.
        drive_d_at d(ramfs.at);
        touch(dir / "ramfs" / "f.txt");
        // The call succeeds although hidden cannot be kept here: what reads back is read-only,
        // carried by the host permission, and archive, which plain files show by default.
        EXPECT_EQ(dos::set_attributes("D:\\F.TXT", dos::attr::read_only | dos::attr::hidden), 0);
        EXPECT_TRUE((fs::status(dir / "ramfs" / "f.txt").permissions() & fs::perms::owner_write) == fs::perms::none);
        uint16_t a = 0;
        ASSERT_EQ(dos::get_attributes("D:\\F.TXT", a), 0);
        EXPECT_EQ(a, dos::attr::read_only | dos::attr::archive);
    }
}

// ---------------------------------------------------------------------------
// Searches

TEST(Search, RecordBytesAtDosOffsets) {
    fs::path dir;
    std::string d = test_dir(dir);
    uint16_t h = 0;
    ASSERT_EQ(dos::create(d + "\\GAME.ZIP", 0, h), 0);
    uint32_t done = 0;
    EXPECT_EQ(dos::write(h, "0123456789", 10, done), 0);
    const uint16_t time = (8 << 11) | (30 << 5) | 2, date = ((2001 - 1980) << 9) | (2 << 5) | 3;
    EXPECT_EQ(dos::set_file_time(h, time, date), 0);
    EXPECT_EQ(dos::close(h), 0);
    dos::find_record rec;
    ASSERT_EQ(dos::find_first(d + "\\*.ZIP", 0, rec), 0);
    const uint8_t* b = rec.bytes;
    EXPECT_EQ(b[0], 3);  // drive C:, counted from A: = 1
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 1), 11), "????????ZIP");
    EXPECT_EQ(b[0x15], dos::attr::archive);
    EXPECT_EQ(b[0x16] | (b[0x17] << 8), time);
    EXPECT_EQ(b[0x18] | (b[0x19] << 8), date);
    EXPECT_EQ(b[0x1A] | (b[0x1B] << 8) | (b[0x1C] << 16) | (b[0x1D] << 24), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 0x1E)), "GAME.ZIP");
    EXPECT_EQ(b[0x1E + 8], 0);
    EXPECT_EQ(dos::find_next(rec), 18);
    EXPECT_EQ(dos::find_first(d + "\\*.ARJ", 0, rec), 18);
    EXPECT_EQ(dos::find_first(d + "\\NODIR\\*.*", 0, rec), 3);
}

TEST(Search, AttributeMasksAsDos) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "a.zip");
    touch(dir / ".h.zip");
    touch(dir / "ro.zip");
    fs::permissions(dir / "ro.zip", fs::perms::owner_write, fs::perm_options::remove);
    fs::create_directory(dir / "c.zip");
    fs::create_directory(dir / ".hdir");
    std::string hidden = dos_name(dir, ".h.zip"), hdir = dos_name(dir, ".hdir");
    // The aliases of the dot names are not spelled out here, so their place in the order is
    // unknown. Both lists are sorted and compared for content alone.
    auto sorted = [](std::vector<std::string> v) { std::sort(v.begin(), v.end()); return v; };
    using names = std::vector<std::string>;
    struct row { uint16_t mask; names want; };
    const row rows[] = {
        {0x00, {"A.ZIP", "RO.ZIP"}},                             // read-only and archive always
        {0x27, sorted({"A.ZIP", "RO.ZIP", hidden})},             // the checker's files
        {0x13, sorted({".", "..", "A.ZIP", "RO.ZIP", "C.ZIP", hidden, hdir})},
        {0x31, {".", "..", "A.ZIP", "C.ZIP", "RO.ZIP"}},         // the finder's walk
        {0x08, {}},                                              // volume label alone: none here
        {0x18, {".", "..", "A.ZIP", "C.ZIP", "RO.ZIP"}},
    };
    for (const auto& r : rows) {
        auto got = find_all(d + "\\*.*", r.mask);
        EXPECT_EQ(sorted(got), sorted(r.want)) << "mask " << r.mask;
    }
    // Mask 27h leaves out directories, so C.ZIP does not count although its name matches. The
    // three are A.ZIP, RO.ZIP and the alias of the hidden file.
    EXPECT_EQ(find_all(d + "\\*.ZIP", 0x27).size(), 3u);
}

TEST(Search, ManySearchesAtOnceEachGoesOn) {
    fs::path dir;
    std::string d = test_dir(dir);
    for (const char* sub : {"one", "two"}) {
        fs::create_directory(dir / sub);
        for (const char* f : {"a", "b", "c"}) touch(dir / sub / f);
    }
    dos::find_record one, two;
    std::string seen;
    ASSERT_EQ(dos::find_first(d + "\\ONE\\*.*", 0, one), 0);
    ASSERT_EQ(dos::find_first(d + "\\TWO\\*.*", 0, two), 0);
    seen += one.name() + two.name();
    // A copy of a record goes on like the record (as a walk that keeps one per level).
    dos::find_record level[2] = {one, two};
    while (dos::find_next(level[1]) == 0) seen += level[1].name();
    while (dos::find_next(level[0]) == 0) seen += level[0].name();
    // The two first searches give A and A, the copy for TWO then gives B and C, and the copy for
    // ONE gives B and C after it, though the other search ran to its end in between.
    EXPECT_EQ(seen, "AABCBC");
    EXPECT_EQ(dos::find_next(level[0]), 18);
}

// The drive walk of the finder: one record per level, each directory made
// current while it is listed, ".." to go back up.
TEST(Search, DepthFirstWalkWithARecordPerLevel) {
    fs::path dir;
    std::string d = test_dir(dir);
    for (const char* p : {"a/x.zip", "a/b/y.zip", "a/b/c/z.txt", "m.zip", "n/o.zip"}) touch(dir / p);
    fs::create_directories(dir / "a" / "empty");
    touch(dir / "a" / ".hidden" / "h.zip");
    ASSERT_EQ(dos::change_directory(d), 0);
    std::vector<std::string> visited;
    dos::find_record level[12];
    int depth = 0;
    dos::error found = dos::find_first("*.*", 0x31, level[0]);
    for (;;) {
        while (found == 0) {
            std::string name = level[depth].name();
            if (name == "." || name == "..") {
                found = dos::find_next(level[depth]);
            } else if (dos::change_directory(name) != 0) {
                visited.push_back(name);
                found = dos::find_next(level[depth]);
            } else {
                visited.push_back(name + "\\");
                found = dos::find_first("*.*", 0x31, level[++depth]);
            }
        }
        if (--depth < 0) break;
        ASSERT_EQ(dos::change_directory(".."), 0);
        found = dos::find_next(level[depth]);
    }
    std::string here;
    EXPECT_EQ(dos::get_current_directory(0, here), 0);
    EXPECT_EQ("C:\\" + here, d);
    EXPECT_EQ(visited, (std::vector<std::string>{"A\\", "B\\", "C\\", "Z.TXT", "Y.ZIP", "EMPTY\\", "X.ZIP",
                                                 "M.ZIP", "N\\", "O.ZIP"}));
    ASSERT_EQ(dos::change_directory("\\START"), 0);
}

TEST(Search, DeletingDuringASearchSkipsNothing) {
    fs::path dir;
    std::string d = test_dir(dir);
    for (const char* f : {"a", "b", "c", "d"}) touch(dir / f);
    std::string seen;
    dos::find_record rec;
    for (dos::error err = dos::find_first(d + "\\*.*", 0, rec); err == 0; err = dos::find_next(rec)) {
        seen += rec.name();
        EXPECT_EQ(dos::remove(d + "\\" + rec.name()), 0);
        if (rec.name() == "B") touch(dir / "bb");  // a new entry behind the search
    }
    EXPECT_EQ(seen, "ABBBCD");
}

TEST(Search, DtaIsTheProgramsAreaAndStaysIt) {
    dos::regs psp;
    psp.ax = 0x6200;
    dos::intr(0x21, psp);
    ASSERT_FALSE(psp.carry());
    EXPECT_EQ(dos::get_dta(), (dos::far_ptr{0x0080, psp.bx}));  // DOS's default
    dos::far_ptr mine{0x0200, 0x3000};
    dos::set_dta(mine);
    dos::find_record rec;
    EXPECT_EQ(dos::find_first("C:\\*.*", 0x10, rec), 0);
    EXPECT_EQ(dos::get_dta(), mine);
    // The raw service fills the program's own area.
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "x.txt");
    std::string pattern = d + "\\X.TXT";
    dos::copy_in(dos::far_ptr{0x0000, 0x3100}, pattern.c_str(), uint32_t(pattern.size() + 1));
    dos::regs r;
    r.ax = 0x4E00;
    r.cx = 0;
    r.ds = 0x3100;
    r.dx = 0;
    ASSERT_EQ(raw_call(r), 0);
    EXPECT_EQ(dos::read_asciiz(dos::far_ptr{uint16_t(0x0200 + 0x1E), 0x3000}), "X.TXT");
}

// ---------------------------------------------------------------------------
// Errors

TEST(Errors, HostErrorsToDosCodes) {
    // missing_path matters for ENOENT: it tells a missing file (2) from a missing directory on the
    // way to it (3).
    struct row { int err; bool missing_path; uint16_t code; };
    const row rows[] = {
        {ENOENT, false, 2}, {ENOENT, true, 3}, {ENOTDIR, false, 3}, {EMFILE, false, 4},
        {ENFILE, false, 4}, {EACCES, false, 5}, {EPERM, false, 5}, {ENOTEMPTY, false, 5},
        {EEXIST, false, 5}, {EISDIR, false, 5}, {EBADF, false, 6}, {ENOMEM, false, 8},
        {EXDEV, false, 17}, {ELOOP, false, 3},
    };
    for (const auto& r : rows) EXPECT_EQ(dos::disk::dos_error(r.err, r.missing_path), r.code) << r.err;
}

TEST(Errors, DefaultCriticalHandlerFailsTheCall) {
    // With no handler of the program's own, the answer is 3, fail. The second check reads the
    // segment half of vector 24h, at 24h * 4 + 2 = 92h, and finds the built-in one in place.
    EXPECT_EQ(dos::internal::raise_critical_error(0x00, 2, true), 3);
    EXPECT_EQ(dos::peekw(0, 0x24 * 4 + 2), dos::builtin_vector(0x24).seg);
}

// A program's own critical-error handler for one test: it records what it
// was called with and gives the answers queued, then "fail".
struct critical_handler {
    struct call { uint8_t ah, drive; uint16_t code; };
    // The calls and the answers are static because the placed handler captures no object. One
    // instance at a time can therefore be in use, and the constructor clears what an earlier test
    // left.
    static inline std::vector<call> calls;
    static inline std::vector<uint8_t> answers;
    dos::far_ptr at{0x0100, 0x2F00};
    uint16_t old_off, old_seg;
    critical_handler() {
        calls.clear();
        answers.clear();
        dos::place_handler(at, [](dos::regs& r) {
            calls.push_back({r.ah(), r.al(), r.di});
            // Fail is the answer once the queue is empty, so a test that queues too few answers
            // ends with an error instead of retrying for ever.
            uint8_t answer = 3;
            if (!answers.empty()) {
                answer = answers.front();
                answers.erase(answers.begin());
            }
            r.set_al(answer);
        });
        // The old vector is read before it is overwritten, offset first and segment two bytes
        // later, so the destructor can put it back.
        old_off = dos::peekw(0, 0x24 * 4);
        old_seg = dos::peekw(0, 0x24 * 4 + 2);
        dos::pokew(0, 0x24 * 4, at.off);
        dos::pokew(0, 0x24 * 4 + 2, at.seg);
    }
    // The vector is restored before the handler is removed, so that INT 24h does not point at an
    // address without a handler.
    ~critical_handler() {
        dos::pokew(0, 0x24 * 4, old_off);
        dos::pokew(0, 0x24 * 4 + 2, old_seg);
        dos::remove_handler(at);
    }
    static std::vector<uint16_t> codes() {
        std::vector<uint16_t> c;
        for (auto& k : calls) c.push_back(k.code);
        return c;
    }
};

TEST(Errors, FullDiskAndReadOnlyMediumRaiseInt24) {
    fs::path dir;
    test_dir(dir);
    small_mount full(dir / "full", "size=8k");
    small_mount ro(dir / "ro", "ro,size=8k");
    if (!full.ok || !ro.ok) GTEST_SKIP() << "cannot mount a file system here";
    drive_d_at drive_d(full.at);  // drives are roots: D: on the small disk
    critical_handler handler;

    std::string data(64 * 1024, 'z');
    uint16_t h = 0;
    uint32_t done = 0;
    ASSERT_EQ(dos::create("D:\\BIG.DAT", 0, h), 0);
    EXPECT_EQ(dos::write(h, data.data(), uint32_t(data.size()), done), 83);  // fail
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls[0].code, 0x0A);          // write fault
    EXPECT_EQ(handler.calls[0].drive, 3);            // D:
    EXPECT_EQ(handler.calls[0].ah & 0x81, 0x01);     // a disk error while writing
    EXPECT_EQ(handler.calls[0].ah & 0x38, 0x38);     // fail, retry and ignore allowed
    handler.answers = {1, 1, 0};  // retry twice, then ignore: success with the short count
    EXPECT_EQ(dos::write(h, data.data(), uint32_t(data.size()), done), 0);
    EXPECT_LT(done, data.size());
    EXPECT_EQ(handler.codes(), (std::vector<uint16_t>{0x0A, 0x0A, 0x0A, 0x0A}));
    EXPECT_EQ(dos::close(h), 0);

    drive_d.move(ro.at);
    handler.calls.clear();
    EXPECT_EQ(dos::create("D:\\NEW.DAT", 0, h), 83);
    EXPECT_EQ(dos::make_directory("D:\\NEWDIR"), 83);
    EXPECT_EQ(handler.codes(), (std::vector<uint16_t>{0x00, 0x00}));  // write-protected
    handler.answers = {0};  // an open that made no handle cannot be ignored
    EXPECT_EQ(dos::create("D:\\NEW.DAT", 0, h), 83);
}

// A full disk fails the server copy with the count that fit and no critical
// error: the caller learns DOS's answer by writing the rest itself.
TEST(Errors, ServerCopyToAFullDiskFailsWithoutInt24) {
    fs::path dir;
    std::string d = test_dir(dir);
    small_mount full(dir / "full", "size=64k");
    if (!full.ok) GTEST_SKIP() << "cannot mount a file system here";
    drive_d_at drive_d(full.at);
    critical_handler handler;
    touch(dir / "big.bin", std::string(200000, 'q'));
    uint16_t in = 0, out = 0;
    uint32_t copied = 0;
    ASSERT_EQ(dos::open(d + "\\BIG.BIN", dos::open_mode::read, in), 0);
    ASSERT_EQ(dos::create("D:\\COPY.BIN", 0, out), 0);
    EXPECT_EQ(dos::server_copy(in, out, 0, 0, 200000, copied), 5);
    EXPECT_GT(copied, 0u);
    EXPECT_LT(copied, 200000u);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(dos::close(in), 0);
    EXPECT_EQ(dos::close(out), 0);
    EXPECT_EQ(support::read_file(full.at / "COPY.BIN"), std::string(copied, 'q'));
}

}  // namespace
}  // namespace files_test

// Sets up the one machine that all tests use. The directories, the working directory and the two
// drive variables have to be in place before dos::start, because the tests expect the machine to
// come up in C:\START with C: and D: mapped.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using files_test::c_root, files_test::d_root;
    c_root = support::temp_dir("files-c");
    d_root = support::temp_dir("files-d");
    std::filesystem::create_directory(c_root / "START");
    std::filesystem::current_path(c_root / "START");
    ::setenv("DOS_DRIVE_C", c_root.c_str(), 1);
    ::setenv("DOS_DRIVE_D", d_root.c_str(), 1);
    // The name and the argument list are static, so they stay valid for as long as the process
    // runs.
    static char name[] = "files_test";
    static char* args[] = {name, nullptr};
    dos::start(1, args);
    int rc = RUN_ALL_TESTS();
    // Leaves the temporary tree before it is removed, so that the process does not stand in a
    // directory that is being deleted.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(c_root);
    std::filesystem::remove_all(d_root);
    return rc;
}
