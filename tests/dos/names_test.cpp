// 8.3 names, aliases and wildcards.
#include "tests/dos/files_fixture.h"


namespace files_test {
namespace {

using dos::disk::valid_83;
using dos::disk::wildcard_match;

TEST(Names, ValidDosNames) {
    struct row { const char* name; bool valid; };
    const row rows[] = {
        {"README.TXT", true},   {"A", true},           {"ABCDEFGH.ABC", true}, {"QMR.$$$", true},
        {"NEWZIP00.ZIP", true}, {"A~1.B", true},       {"ABCDEFGHI", false},   {"A.ABCD", false},
        {"A.B.C", false},       {"MY GAME.ZIP", false}, {"A+B", false},        {"A,B", false},
        {"A;B", false},         {"A=B", false},        {"A[B]", false},        {"A|B", false},
        {"A\"B", false},        {".BASHRC", false},    {"A.", false},          {"", false},
        {"readme.txt", false},  {"A\x01", false},      {"CAF\x90.TXT", true},
    };
    for (const auto& r : rows) EXPECT_EQ(valid_83(r.name), r.valid) << r.name;
}

TEST(Names, WildcardsMatchAsDos) {
    struct row { const char* pattern; const char* name; bool match; };
    const row rows[] = {
        {"*.ZIP", "GAME.ZIP", true},
        {"*.ZIP", "GAME.ZI", false},
        {"*.ZIP", "GAME", false},
        {"*.*", "GAME", true},         // *.* also matches names without a dot
        {"*.*", "GAME.ZIP", true},
        {"*", "GAME", true},
        {"*", "GAME.ZIP", false},      // * never crosses the dot
        {"A?C.*", "ABC.TXT", true},
        {"A?C.*", "AC.TXT", false},
        {"AB?.*", "AB.TXT", true},     // ? matches the end of the part
        {"AB??????.???", "AB", true},
        {"G*E.ZIP", "GAME.ZIP", true}, // what follows * in a part is ignored
        {"*.Z*", "A.ZIP", true},
        {"*.Z*", "A.TXT", false},
        {"game.zip", "GAME.ZIP", true},
        {"LONGFILENAME.TXT", "LONGFILE.TXT", true},  // the base is cut to 8
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*.ZIP", "..", false},
        {"", "GAME", false},
    };
    for (const auto& r : rows) EXPECT_EQ(wildcard_match(r.pattern, r.name), r.match) << r.pattern << " / " << r.name;
}

// Whether a name has a shape: '#' stands for one hex digit of an alias.
bool has_shape(const std::string& name, const std::string& shape) {
    if (name.size() != shape.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        bool hex = (name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F');
        if (shape[i] == '#' ? !hex : shape[i] != name[i]) return false;
    }
    return true;
}

// Host names and how they appear.
TEST(Names, HostNamesAppearAsThemselvesOrAsAliases) {
    fs::path dir;
    test_dir(dir);
    struct row { const char* host; const char* shown; };
    const row rows[] = {
        {"readme.txt", "README.TXT"},
        {"Dravnik.LOG", "DRAVNIK.LOG"},
        {"QMR.$$$", "QMR.$$$"},
        {"My Game.zip", "MY####~1.ZIP"},
        {"verylongname.text", "VE####~1.TEX"},
        {"x.tar.gz", "XT####~1.GZ"},
        {".bashrc", "BA####~1"},
        {"a+b.txt", "AB####~1.TXT"},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", "####~1.TXT"},  // outside code page 437
        {"caf\xc3\xa9.txt", "CAF\x90.TXT"},                    // é is in it: upper case É
        {"na\xc3\xafve.txt", "NAIVE.TXT"},                      // ï has no capital: DOS gives I
        {"clash.txt", "CL####~1.TXT"},
        {"CLASH.TXT", "CL####~1.TXT"},
        {"a.b.c", "AB####~1.C"},
    };
    for (const auto& r : rows) touch(dir / r.host);
    std::set<std::string> seen;
    for (const auto& r : rows) {
        std::string shown = dos_name(dir, r.host);
        EXPECT_TRUE(has_shape(shown, r.shown)) << r.host << " shown as " << shown;
        EXPECT_TRUE(seen.insert(shown).second) << "two entries share " << shown;
        EXPECT_NE(shown[0], '.');
    }
}

TEST(Names, AliasesStayWhileOtherEntriesComeAndGo) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "My Game.zip", "game");
    touch(dir / "other long name.zip");
    std::string alias = dos_name(dir, "My Game.zip");
    // Entries that would clash with it, or sort before it, come and go.
    for (const char* extra : {"My Game.zi", "A My Game.zip", "my game.zip", "MY GAME.ZIP"}) touch(dir / extra);
    EXPECT_EQ(dos_name(dir, "My Game.zip"), alias);
    fs::remove(dir / "other long name.zip");
    fs::remove(dir / "my game.zip");
    EXPECT_EQ(dos_name(dir, "My Game.zip"), alias);
    // Aliases follow from the name alone: a directory never seen before with
    // the same name in it shows the same alias (as another process would).
    fs::path fresh = dir / "fresh";
    fs::create_directory(fresh);
    touch(fresh / "My Game.zip");
    EXPECT_EQ(dos_name(fresh, "My Game.zip"), alias);

    // The alias opens, lists and deletes the same host entry.
    EXPECT_EQ(read_all(d + "\\" + alias), "game");
    auto listed = find_all(d + "\\*.ZIP", 0);
    EXPECT_NE(std::find(listed.begin(), listed.end(), alias), listed.end());
    EXPECT_EQ(dos::remove(d + "\\" + alias), 0);
    EXPECT_FALSE(fs::exists(dir / "My Game.zip"));
    EXPECT_TRUE(fs::exists(dir / "MY GAME.ZIP"));

    // A name shown as itself keeps it when an entry of the same name in
    // another case comes along: the newcomer takes an alias.
    touch(dir / "readme.txt", "first");
    EXPECT_EQ(dos_name(dir, "readme.txt"), "README.TXT");
    touch(dir / "README.TXT", "second");
    EXPECT_EQ(dos_name(dir, "readme.txt"), "README.TXT");
    EXPECT_NE(dos_name(dir, "README.TXT"), "README.TXT");
    EXPECT_EQ(read_all(d + "\\README.TXT"), "first");

    // A host file spelled like an alias given out gets an alias of its own;
    // the alias still opens its own entry.
    touch(dir / "Other Game.zip", "other");
    std::string other = dos_name(dir, "Other Game.zip");
    touch(dir / other, "impostor");
    EXPECT_NE(dos_name(dir, other), other);
    EXPECT_EQ(read_all(d + "\\" + other), "other");
}

TEST(Names, LookupIgnoresCaseAndKnowsHostNames) {
    fs::path dir;
    std::string d = test_dir(dir);
    touch(dir / "Mixed.Txt", "m");
    touch(dir / "My Game.zip", "g");
    touch(dir / "caf\xc3\xa9.txt", "c");
    EXPECT_EQ(read_all(d + "\\MIXED.TXT"), "m");
    EXPECT_EQ(read_all(d + "\\mixed.txt"), "m");
    EXPECT_EQ(read_all(d + "\\My Game.zip"), "g");  // the host name itself
    EXPECT_EQ(read_all(d + "\\my game.ZIP"), "g");
    EXPECT_EQ(read_all(d + "\\CAF\x90.TXT"), "c");  // code page 437 bytes
    EXPECT_EQ(read_all(d + "\\caf\x82.txt"), "c");
    // A search for a name without wildcards finds what that name opens.
    auto found = find_all(d + "\\my game.zip", 0);
    EXPECT_EQ(found, std::vector<std::string>{dos_name(dir, "My Game.zip")});
}

TEST(Names, CreateKeepsTheSpellingAndReusesAnEntryOfAnyCase) {
    fs::path dir;
    std::string d = test_dir(dir);
    uint16_t h = 0;
    ASSERT_EQ(dos::create(d + "\\Dravnik.LOG", 0, h), 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_TRUE(fs::exists(dir / "Dravnik.LOG"));
    touch(dir / "old.txt", "old content");
    ASSERT_EQ(dos::create(d + "\\OLD.TXT", 0, h), 0);
    uint32_t done = 0;
    EXPECT_EQ(dos::write(h, "new", 3, done), 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(support::read_file(dir / "old.txt"), "new");
    size_t count = 0;
    for (auto& e : fs::directory_iterator(dir)) count += e.path().filename() != "Dravnik.LOG";
    EXPECT_EQ(count, 1u);
    // A name spelled in code page 437 becomes UTF-8 on the host.
    ASSERT_EQ(dos::create(d + "\\CAF\x90.TXT", 0, h), 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_TRUE(fs::exists(dir / "CAF\xc3\x89.TXT"));
    EXPECT_EQ(dos::create(d + "\\A*.TXT", 0, h), 3);
}

TEST(Names, ListingOrderDotsFirstThenHostNameBytes) {
    fs::path dir;
    std::string d = test_dir(dir);
    for (const char* n : {"b.txt", "A.TXT", "_x", "Z"}) touch(dir / n);
    fs::create_directory(dir / "sub");
    std::vector<std::string> want = {".", "..", "A.TXT", "Z", "_X", "B.TXT", "SUB"};
    EXPECT_EQ(find_all(d + "\\*.*", dos::attr::directory), want);
    // At a root there are no dot entries.
    auto root = find_all("D:\\*.*", dos::attr::directory);
    EXPECT_TRUE(std::find(root.begin(), root.end(), ".") == root.end());
}

}  // namespace
}  // namespace files_test
