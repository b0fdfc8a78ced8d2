// dravnik on the shipped tools and the real clamscan (EICAR-only database)
// with one upload per run, as a BBS calls it ("/FILE:" with a host path):
// uploads of every archive kind made by Debian's own archivers, nested
// across kinds, damaged ones, files that are no archive, polyglots that
// carry their payload outside every member, and the upload's FILE_ID.DIZ.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/checker/fixtures.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace {

std::string q(const fs::path& p) { return support::shell_quote(p.string()); }

class Uploads : public ::testing::Test {
protected:
    fs::path root = support::temp_dir("uploads");  // drive C:
    fs::path up = root / "UP";
    fs::path made = root / "MADE";                 // where the archivers work
    fs::path database;

    void SetUp() override {
        fs::create_directories(up);
        fs::create_directories(root / "BBS");
        fs::create_directories(root / "TOOLS");
        fs::create_directories(root / "TMP");  // the host's temporary directory, for the work directory
        for (const char* tool : {"PKUNZIP.EXE", "SCAN.EXE"})
            fs::copy(support::bin(std::string("tools/") + tool), root / "TOOLS" / tool);
        database = fixtures::write_eicar_database(root / "DB");
    }
    void TearDown() override {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(root, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    // A fresh tree in MADE/T holding `files` (name, content).
    fs::path tree(const std::vector<std::pair<std::string, std::string>>& files) {
        fs::remove_all(made);
        for (const auto& [name, content] : files) support::write_file(made / "T" / name, content);
        return made / "T";
    }
    // Runs `command` in MADE/T (it writes $OUT); the result is the upload
    // UP/`name`.
    fs::path make(const std::string& name, const std::string& command) {
        fs::path out = up / name;
        fs::remove(out);
        int rc = support::shell("cd " + q(made / "T") + " && export OUT=" + q(out) + " && (" + command + ") >/dev/null 2>&1");
        EXPECT_EQ(rc, 0) << command;
        return out;
    }
    // One upload tested as a BBS hands it over, extra options after it.
    support::run_result check(const fs::path& upload, std::vector<std::string> extra = {}) {
        support::run_request request;
        request.program = "dravnik";
        request.args = {"/FILE:" + upload.string(), "/SCAN:C:\\TOOLS"};
        request.args.insert(request.args.end(), extra.begin(), extra.end());
        request.env = {{"DOS_DRIVE_C", root.string()},
                       {"DOS_TICK_HZ", "2000"},
                       {"TMPDIR", (root / "TMP").string()},
                       {"DRAVNIK_CLAMAV_DB", database.string()}};
        request.keys = "k";  // a key ends the siren at once
        request.cwd = root / "BBS";
        return support::run(request);
    }
    std::string dos(const fs::path& upload) { return "C:\\UP\\" + upload.filename().string(); }
    bool work_left() {
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.path().filename().string().rfind("QMR", 0) == 0) return true;
        return false;
    }
};

// How each kind is made from the tree in the current directory into $OUT.
struct kind {
    const char* name;     // the upload's name
    const char* command;
};
const kind kinds[] = {
    {"DEFLATE.ZIP", "python3 -c \"import zipfile,os,sys; z=zipfile.ZipFile(os.environ['OUT'],'w',zipfile.ZIP_DEFLATED)\n"
                    "for d,_,fs in os.walk('.'):\n for f in fs: z.write(os.path.join(d,f))\nz.close()\""},
    {"BZIP2.ZIP", "python3 -c \"import zipfile,os; z=zipfile.ZipFile(os.environ['OUT'],'w',zipfile.ZIP_BZIP2)\n"
                  "for d,_,fs in os.walk('.'):\n for f in fs: z.write(os.path.join(d,f))\nz.close()\""},
    {"LZMA.ZIP", "python3 -c \"import zipfile,os; z=zipfile.ZipFile(os.environ['OUT'],'w',zipfile.ZIP_LZMA)\n"
                 "for d,_,fs in os.walk('.'):\n for f in fs: z.write(os.path.join(d,f))\nz.close()\""},
    {"ZIP64.ZIP", "python3 -c \"import zipfile,os; z=zipfile.ZipFile(os.environ['OUT'],'w',zipfile.ZIP_DEFLATED)\n"
                  "for d,_,fs in os.walk('.'):\n for f in fs:\n  p=os.path.join(d,f)\n"
                  "  with open(p,'rb') as s, z.open(p,'w',force_zip64=True) as t: t.write(s.read())\nz.close()\""},
    {"PPMD.EXE", "7zz a -tzip -mm=PPMd \"$OUT.tmp.zip\" . && { printf 'M'; cat \"$OUT.tmp.zip\"; } >\"$OUT\" && "
                 "rm \"$OUT.tmp.zip\""},
    {"LZMA2.7Z", "7zz a -t7z \"$OUT.7z\" . && mv \"$OUT.7z\" \"$OUT\""},
    {"DEFLATE.7Z", "7zz a -t7z -m0=Deflate \"$OUT.7z\" . && mv \"$OUT.7z\" \"$OUT\""},
    {"BZIP2.7Z", "7zz a -t7z -m0=BZip2 \"$OUT.7z\" . && mv \"$OUT.7z\" \"$OUT\""},
    {"PPMD.7Z", "7zz a -t7z -m0=PPMd \"$OUT.7z\" . && mv \"$OUT.7z\" \"$OUT\""},
    {"PLAIN.TAR", "bsdtar -cf \"$OUT\" ."},
    {"GAME.TGZ", "bsdtar -czf \"$OUT\" ."},
    {"GAME.TBZ", "bsdtar -cjf \"$OUT\" ."},
    {"GAME.TXZ", "bsdtar -cJf \"$OUT\" ."},
    {"GAME.TZS", "bsdtar --zstd -cf \"$OUT\" ."},
    {"GAME.TL4", "bsdtar --lz4 -cf \"$OUT\" ."},
    {"GAME.TLZ", "bsdtar --lzip -cf \"$OUT\" ."},
    {"GAME.CPI", "bsdtar --format cpio -cf \"$OUT\" ."},
    {"GAME.ISO", "bsdtar --format iso9660 -cf \"$OUT\" ."},
    {"GAME.LZH", "jlha a \"$OUT.lzh\" $(find . -type f | sed 's|^./||') && mv \"$OUT.lzh\" \"$OUT\""},
    {"GAME.CAB", "gcab -c \"$OUT\" $(find . -type f | sed 's|^./||')"},
};

// Single compressed files: one file, its content the upload's.
const kind single_kinds[] = {
    {"README.GZ", "gzip -c README >\"$OUT\""},     {"README.BZ2", "bzip2 -c README >\"$OUT\""},
    {"README.XZ", "xz -c README >\"$OUT\""},       {"README.LZM", "xz --format=lzma -c README >\"$OUT\""},
    {"README.ZST", "zstd -q -c README >\"$OUT\""}, {"README.LZ4", "lz4 -q -c README >\"$OUT\""},
    {"README.LZ", "lzip -c README >\"$OUT\""},
};

TEST_F(Uploads, EveryKindIsUnpackedScannedAndPassedOnlyWhenClean) {
    for (const kind& k : kinds) {
        for (bool infected : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (infected ? ", EICAR inside" : ", clean"));
            tree({{"README.TXT", "read me"}, {"DATA/LEVEL1.DAT", "one"},
                  {infected ? "DATA/DEEP/EICAR.COM" : "DATA/DEEP/LEVEL2.DAT", infected ? fixtures::eicar() : "two"}});
            fs::path upload = make(k.name, k.command);
            auto res = check(upload);
            EXPECT_EQ(res.exit_code, infected ? 1 : 0) << res.out;
            EXPECT_NE(res.out.find("\r\nUnZipping - " + dos(upload) + "\r\n"), std::string::npos) << res.out;
            const std::string passed = "\r\nPASSED VIRUS TEST, COMPLETE FILE - " + dos(upload) + "\r\n";
            const std::string failed = "\r\nFAILED VIRUS TEST, Main File - " + dos(upload) + "\r\n";
            EXPECT_NE(res.out.find(infected ? failed : passed), std::string::npos) << res.out;
            EXPECT_FALSE(work_left());
            fs::remove(upload);
        }
    }
    for (const kind& k : single_kinds) {
        for (bool infected : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (infected ? ", EICAR inside" : ", clean"));
            tree({{"README", infected ? fixtures::eicar() : "read me"}});
            fs::path upload = make(k.name, k.command);
            auto res = check(upload);
            EXPECT_EQ(res.exit_code, infected ? 1 : 0) << res.out;
            EXPECT_NE(res.out.find("\r\nUnZipping - " + dos(upload) + "\r\n"), std::string::npos) << res.out;
            fs::remove(upload);
        }
    }
}

// EICAR two levels down across kinds: a ZIP in a 7z in a tar.gz; the clean
// tree of the same shape passes.  Every level counts toward /NEST:.
TEST_F(Uploads, NestedArchivesOfEveryKindAreTestedInTurn) {
    for (bool infected : {false, true}) {
        SCOPED_TRACE(infected ? "EICAR in the ZIP" : "clean");
        tree({{"INNER/" + std::string(infected ? "EICAR.COM" : "CLEAN.TXT"), infected ? fixtures::eicar() : "c"}});
        fs::path zip = make("INNER.ZIP", "cd INNER && 7zz a -tzip \"$OUT\" .");
        tree({{"README.TXT", "r"}});
        fs::copy(zip, made / "T" / "INNER.ZIP");
        fs::path seven = make("MIDDLE.7Z", "7zz a -t7z \"$OUT.7z\" INNER.ZIP README.TXT && mv \"$OUT.7z\" \"$OUT\"");
        tree({{"NOTES.TXT", "n"}});
        fs::copy(seven, made / "T" / "MIDDLE.7Z");
        fs::path outer = make("OUTER.TGZ", "bsdtar -czf \"$OUT\" .");
        fs::remove(zip);
        fs::remove(seven);
        auto res = check(outer);
        EXPECT_EQ(res.exit_code, infected ? 1 : 0) << res.out;
        // Nested levels are unpacked in the run's own work directory, on the
        // drive of its temporary directory.
        EXPECT_NE(res.out.find("UnZipping - Z:\\QMR"), std::string::npos) << res.out;
        EXPECT_NE(res.out.find("\\MIDDLE.7Z\r\n"), std::string::npos) << res.out;
        EXPECT_NE(res.out.find("\\INNER.ZIP\r\n"), std::string::npos) << res.out;
        if (infected) {
            EXPECT_NE(res.out.find("FAILED VIRUS TEST, Main File - C:\\UP\\OUTER.TGZ"), std::string::npos);
        }
        // Two nested archives in the tree: a limit of one stops at the second.
        auto limited = check(outer, {"/NEST:1"});
        EXPECT_EQ(limited.exit_code, infected ? 1 : 2) << limited.out;
        EXPECT_NE(limited.out.find("TOO MANY NESTED ZIP FILES"), std::string::npos) << limited.out;
        EXPECT_FALSE(work_left());
        fs::remove(outer);
    }
}

// What cannot be read whole is not tested (exit code 2); a file that is no
// archive is scanned as it is.
TEST_F(Uploads, DamagedOrUnknownArchivesAreNotTestedPlainFilesAreScannedAsTheyAre) {
    struct row {
        const char* what;
        const char* name;
        const char* command;  // in a tree holding R.BIN (random bytes) and README.TXT
        int exit_code;
    };
    const std::vector<row> rows = {
        {"truncated 7z", "CUT.7Z", "7zz a -t7z \"$OUT.7z\" . && head -c $(($(stat -c %s \"$OUT.7z\") - 200)) \"$OUT.7z\" >\"$OUT\" && "
         "rm \"$OUT.7z\"", 2},
        {"truncated tar.xz", "CUT.TXZ", "bsdtar -cJf \"$OUT.txz\" . && head -c $(($(stat -c %s \"$OUT.txz\") - 200)) \"$OUT.txz\" >\"$OUT\" && "
         "rm \"$OUT.txz\"",
         2},
        {"ZIP with a bad CRC", "CRC.ZIP",
         "7zz a -tzip -mm=Copy ../x.zip . && python3 -c \"import os; d=bytearray(open('../x.zip','rb').read()); "
         "i=d.find(b'R.BIN')+5+3000; d[i]^=255; open(os.environ['OUT'],'wb').write(d)\"",
         2},
        {"gzip with a bad CRC", "CRC.TGZ",
         "bsdtar -czf ../x.tgz . && python3 -c \"import os; d=bytearray(open('../x.tgz','rb').read()); d[-6]^=255; "
         "open(os.environ['OUT'],'wb').write(d)\"",
         2},
        {"broken RAR", "BROKEN.RAR", "{ printf 'Rar!\\032\\007\\000'; head -c 2000 R.BIN; } >\"$OUT\"", 2},
        {"broken RAR 5", "BROKEN5.RAR", "{ printf 'Rar!\\032\\007\\001\\000'; head -c 2000 R.BIN; } >\"$OUT\"", 2},
        {"ARJ", "GAME.ARJ", "{ printf '\\140\\352\\050\\000'; head -c 2000 R.BIN; } >\"$OUT\"", 2},
        {"ZOO", "GAME.ZOO", "{ printf 'ZOO 2.10 Archive.\\032\\000\\000\\334\\247\\304\\375'; head -c 2000 R.BIN; } >\"$OUT\"",
         2},
        {"encrypted 7z", "SECRET.7Z", "7zz a -t7z -psecret ../x.7z . && mv ../x.7z \"$OUT\"", 2},
        {"unsupported ZIP method", "METHOD.ZIP",
         "7zz a -tzip -mm=Copy ../x.zip README.TXT && python3 -c \"import os,struct; d=bytearray(open('../x.zip','rb').read()); "
         "d[8:10]=struct.pack('<H',19); c=d.find(b'PK\\x01\\x02'); d[c+10:c+12]=struct.pack('<H',19); "
         "open(os.environ['OUT'],'wb').write(d)\"",
         2},
        {"plain text", "README.TXT", "cp README.TXT \"$OUT\"", 0},
        {"text beginning as some headers do", "ZOO.TXT", "printf 'ZOO BZh -lh list\\n' >\"$OUT\"", 0},
        {"an executable", "TRUE", "cp /bin/true \"$OUT\"", 0},
        {"random bytes", "R.BIN", "cp R.BIN \"$OUT\"", 0},
        {"EICAR as it is", "EICAR.COM", "printf '%s' \"$EICAR\" >\"$OUT\"", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string random(20000, '\0');
        for (size_t i = 0; i < random.size(); ++i) random[i] = char((i * 2654435761u) >> 13);
        tree({{"R.BIN", random}, {"README.TXT", "read me"}});
        fs::path upload = make(r.name, std::string("EICAR=") + support::shell_quote(fixtures::eicar()) + "; " + r.command);
        auto res = check(upload);
        EXPECT_EQ(res.exit_code, r.exit_code) << res.out;
        if (r.exit_code == 2) {
            EXPECT_NE(res.out.find("\r\nERROR UnZipping File - " + dos(upload) + "\r\n"), std::string::npos) << res.out;
            // The log names the upload as the BBS gave it, and says why.
            const std::string logged = support::read_file(root / "BBS" / "Dravnik.LOG");
            const std::string line = "  Unable to test Main Zip: " + upload.string() + " (";
            EXPECT_NE(logged.find(line), std::string::npos) << logged;
            EXPECT_NE(logged.find(line) + line.size(), logged.find(")\r\n", logged.find(line))) << logged;
        } else if (r.exit_code == 0) {
            EXPECT_NE(res.out.find("\r\nNo ZIP archive, tested as it is - " + dos(upload) + "\r\n"), std::string::npos)
                << res.out;
        }
        EXPECT_EQ(res.out.find("COMPLETE FILE") != std::string::npos, r.exit_code == 0) << res.out;
        EXPECT_FALSE(work_left());
        fs::remove(upload);
    }
}

// Uploads that begin with a ZIP record, or end with a ZIP, and carry EICAR
// outside every member: each fails, as a /FILE: upload of any name and as a
// *.ZIP in a /TEST: directory.
TEST_F(Uploads, PayloadOutsideTheMembersFails) {
    const std::string make_py = R"(import os, struct, sys, zlib
eicar = os.environ["EICAR"].encode()
def local(name, data):
    return b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 10, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                                     len(name), 0) + name + data
def central(name, data, at):
    return b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, 10, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                                     len(data), len(name), 0, 0, 0, 0, 0, at) + name
def archive(members, gap=b"", after_first=b"", comment=b"", stub=b""):
    body, cd = b"", b""
    for i, (n, d) in enumerate(members):
        cd += central(n, d, len(stub) + len(body))
        body += local(n, d) + (after_first if i == 0 else b"")
    body += gap
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(members), len(members), len(cd), len(stub) + len(body),
                                      len(comment))
    return stub + body + cd + end + comment
members = [(b"README.TXT", b"read me"), (b"FILE_ID.DIZ", b"a game")]
kind = sys.argv[1]
data = {"comment": archive(members, comment=eicar),
        "gap": archive(members, gap=eicar),
        "after": archive(members[:1], after_first=eicar),
        "stub": archive(members, stub=eicar)}[kind]
open(os.environ["OUT"], "wb").write(data)
)";
    struct row {
        const char* what;
        const char* kind;
        const char* name;
    };
    for (const row& r : std::vector<row>{{"in the archive comment", "comment", "GAME.ZIP"},
                                         {"in a gap before the central directory", "gap", "TOOL.BIN"},
                                         {"after the first member", "after", "GAME.EXE"},
                                         {"behind a stub", "stub", "SETUP.EXE"}}) {
        SCOPED_TRACE(r.what);
        tree({{"make.py", make_py}});
        fs::path upload =
            make(r.name, "EICAR=" + support::shell_quote(fixtures::eicar()) + " python3 make.py " + r.kind);
        auto res = check(upload, {"/DIZ:" + (root / "DIZ").string()});
        EXPECT_EQ(res.exit_code, 1) << res.out;
        EXPECT_NE(res.out.find("FAILED VIRUS TEST, Main File - " + dos(upload)), std::string::npos) << res.out;
        EXPECT_FALSE(fs::exists(root / "DIZ"));  // an upload that failed has no description
        EXPECT_FALSE(work_left());
        // The same as a *.ZIP in a /TEST: directory.
        fs::create_directories(root / "AREA");
        fs::copy(upload, root / "AREA" / "UPLOAD.ZIP");
        support::run_request request;
        request.program = "dravnik";
        request.args = {"/TEST:C:\\AREA", "/SCAN:C:\\TOOLS"};
        request.env = {{"DOS_DRIVE_C", root.string()}, {"DOS_TICK_HZ", "2000"},
                       {"DRAVNIK_CLAMAV_DB", database.string()}};
        request.keys = "k";
        request.cwd = root / "BBS";
        auto area = support::run(request);
        EXPECT_EQ(area.exit_code, 1) << area.out;
        EXPECT_NE(area.out.find("FAILED VIRUS TEST, Main File - C:\\AREA\\UPLOAD.ZIP"), std::string::npos) << area.out;
        fs::remove_all(root / "AREA");
        fs::remove(upload);
    }
}

// /DIZ: gets the upload's description as the convention has it, from the
// archive's top directory only, and only when the upload passed.
TEST_F(Uploads, DescriptionFileOfAnUploadThatPassed) {
    const std::string diz = "  SUPER GAME v1.0\r\n  a game\r\n";
    const std::string long_diz = [] {
        std::string d;
        for (int i = 0; i < 12; ++i) d += "LINE " + std::to_string(i) + "\t\x1b[1m" + std::string(60, 'x') + "\n";
        return d + "\x1A" + "after the end of text";
    }();
    const std::string long_written = [] {
        std::string d;
        for (int i = 0; i < 10; ++i) {
            std::string line = "LINE " + std::to_string(i) + "??[1m" + std::string(60, 'x');
            d += line.substr(0, 45) + "\r\n";
        }
        return d;
    }();
    struct row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        const char* name;
        const char* command;
        std::string written;  // empty: no file
        int exit_code;
    };
    const char* zip = "7zz a -tzip \"$OUT\" .";
    const std::vector<row> rows = {
        {"in a ZIP", {{"FILE_ID.DIZ", diz}, {"GAME.EXE", "g"}}, "GAME.ZIP", zip, diz, 0},
        {"in a 7z", {{"FILE_ID.DIZ", diz}, {"GAME.EXE", "g"}}, "GAME.7Z", "7zz a -t7z \"$OUT.7z\" . && mv \"$OUT.7z\" \"$OUT\"",
         diz, 0},
        {"in a tar.gz", {{"FILE_ID.DIZ", diz}, {"GAME.EXE", "g"}}, "GAME.TGZ", "bsdtar -czf \"$OUT\" .", diz, 0},
        {"in an LHA", {{"FILE_ID.DIZ", diz}, {"GAME.EXE", "g"}}, "GAME.LZH",
         "jlha a \"$OUT.lzh\" FILE_ID.DIZ GAME.EXE && mv \"$OUT.lzh\" \"$OUT\"", diz, 0},
        {"in lower case", {{"file_id.diz", diz}, {"game.exe", "g"}}, "LOWER.ZIP", zip, diz, 0},
        {"DESC.SDI without FILE_ID.DIZ", {{"DESC.SDI", diz}, {"GAME.EXE", "g"}}, "SDI.ZIP", zip, diz, 0},
        {"FILE_ID.DIZ before DESC.SDI", {{"DESC.SDI", "other\r\n"}, {"FILE_ID.DIZ", diz}}, "BOTH.ZIP", zip, diz, 0},
        {"too long, control bytes, text after Ctrl-Z", {{"FILE_ID.DIZ", long_diz}}, "LONG.ZIP", zip, long_written, 0},
        {"absent", {{"GAME.EXE", "g"}}, "NONE.ZIP", zip, "", 0},
        {"in a subdirectory", {{"DOCS/FILE_ID.DIZ", diz}, {"GAME.EXE", "g"}}, "SUB.ZIP", zip, "", 0},
        {"in an infected upload", {{"FILE_ID.DIZ", diz}, {"EICAR.COM", fixtures::eicar()}}, "BAD.ZIP", zip, "", 1},
    };
    const fs::path written = root / "BBS" / "desc.txt";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(written);
        tree(r.files);
        fs::path upload = make(r.name, r.command);
        auto res = check(upload, {"/DIZ:" + written.string()});
        EXPECT_EQ(res.exit_code, r.exit_code) << res.out;
        EXPECT_EQ(fs::exists(written), !r.written.empty());
        if (!r.written.empty()) {
            EXPECT_EQ(support::read_file(written), r.written);
        }
        fs::remove(upload);
    }
    // Only with /FILE:.
    support::run_request request;
    request.program = "dravnik";
    request.args = {"/TEST:C:\\UP", "/SCAN:C:\\TOOLS", "/DIZ:C:\\D.TXT"};
    request.env = {{"DOS_DRIVE_C", root.string()}, {"DOS_TICK_HZ", "2000"}};
    request.cwd = root / "BBS";
    auto res = support::run(request);
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_NE(res.out.find("INVALID DIZ PATH"), std::string::npos) << res.out;
}

}  // namespace
