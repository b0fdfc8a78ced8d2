// Archives, the EICAR test file and a ClamAV database for the checker's tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

// One member of a ZIP written by Python's zipfile: a name as stored, its
// content, and how it is marked.
struct member {
    std::string name;
    std::string content;
    bool symlink = false;    // Unix mode of a symbolic link, content the target
    bool encrypted = false;  // traditional PKWARE encryption (password "secret")
};

// Writes a ZIP with these members; the parent directories are made.
void write_zip(const std::filesystem::path& zip, const std::vector<member>& members);
// The content of a ZIP with these members, to nest one archive in another.
std::string zip_bytes(const std::vector<member>& members);

// The 68 bytes of the standard EICAR anti-virus test file.
std::string eicar();
// A ClamAV signature database (.ndb) that finds the EICAR test file alone.
std::filesystem::path write_eicar_database(const std::filesystem::path& dir);

// Every regular file and link below `dir`, relative, sorted.
std::vector<std::string> tree(const std::filesystem::path& dir);

}  // namespace fixtures
