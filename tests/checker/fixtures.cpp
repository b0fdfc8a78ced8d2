/*
 * Makes test inputs mostly through outside programs: write_zip generates a Python script, runs it,
 * then has the zip command append the encrypted members, so python3 and, where needed, zip must be
 * installed. zip_bytes runs the same path in a scratch directory and returns the archive as a
 * string, ready to be another member's content. Names, contents and the signature body all go
 * through one hex encoder. tree reads a directory back in a fixed order for comparison.
 */
#include "tests/checker/fixtures.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace fixtures {

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because 0xE9 in a signed char would give a negative index; here it yields "e9".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

void write_zip(const fs::path& zip, const std::vector<member>& members) {
    // Python's zipfile writes everything except encryption; an encrypted
    // member is added afterwards by Info-ZIP's zip with -P.
    fs::create_directories(zip.parent_path());
    auto scratch = support::temp_dir("zipsrc");
    std::string script = "import zipfile, binascii\nz = zipfile.ZipFile(" +
                         support::shell_quote(zip.string()) + ", 'w')\n";
    std::vector<const member*> encrypted;
    for (const member& m : members) {
        if (m.encrypted) {
            encrypted.push_back(&m);
            continue;
        }
        // Hex keeps quotes, backslashes and line breaks in a name from altering the script;
        // latin-1 accepts every byte value.
        script += "i = zipfile.ZipInfo(binascii.unhexlify('" + hex(m.name) + "').decode('latin-1'))\n";
        // System 3 is Unix, which puts the file mode in the upper 16 bits; 0o120000 there means a
        // link, 0o100000 a regular file.
        if (m.symlink) script += "i.create_system = 3\ni.external_attr = 0o120777 << 16\n";
        else script += "i.create_system = 3\ni.external_attr = 0o100644 << 16\n";
        script += "z.writestr(i, binascii.unhexlify('" + hex(m.content) + "'))\n";
    }
    script += "z.close()\n";
    support::write_file(scratch / "make.py", script);
    if (support::shell("python3 " + support::shell_quote((scratch / "make.py").string())) != 0)
        throw std::runtime_error("python3 could not write " + zip.string());
    for (const member* m : encrypted) {
        support::write_file(scratch / "enc" / m->name, m->content);
        // zip stores the name as given, so it runs inside enc; the archive path must then be
        // absolute.
        std::string cmd = "cd " + support::shell_quote((scratch / "enc").string()) +
                          " && zip -q -P secret " + support::shell_quote(fs::absolute(zip).string()) +
                          " " + support::shell_quote(m->name);
        if (support::shell(cmd) != 0) throw std::runtime_error("zip could not encrypt " + m->name);
    }
    fs::remove_all(scratch);
}

std::string zip_bytes(const std::vector<member>& members) {
    auto scratch = support::temp_dir("zipbytes");
    write_zip(scratch / "x.zip", members);
    std::string bytes = support::read_file(scratch / "x.zip");
    fs::remove_all(scratch);
    return bytes;
}

std::string eicar() {
    // Kept in two pieces so that this source file is not itself a test virus.
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-") +
           "STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

fs::path write_eicar_database(const fs::path& dir) {
    fs::path db = dir / "eicar.ndb";
    support::write_file(db, "Eicar-Test-Dravnik:0:*:" + hex(eicar()) + "\n");
    return db;
}

std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        // is_regular_file follows links, so the link test also admits dangling links and links to
        // directories.
        if (it->is_symlink() || it->is_regular_file())
            out.push_back(fs::relative(it->path(), dir).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace fixtures
