// Services on directory entries by name: delete (41h), rename (56h) and the
// canonical name of a path (60h).
#include "dos/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dos::disk {
namespace {

void dos_delete(regs& r) {
    std::string path = path_in_dx(r);
    resolved res;
    if (uint16_t err = resolve(path, res)) return fail(r, err);
    if (res.last.empty()) return fail(r, error::access_denied);
    if (!res.exists) return fail(r, error::file_not_found);
    struct stat st;
    if (::lstat(res.host.c_str(), &st) != 0) return fail(r, dos_error(errno));
    if (S_ISDIR(st.st_mode) || dos_read_only(res.host, res.parent)) return fail(r, error::access_denied);
    // unlink removes a symbolic link itself, never what it points to.
    parent_dir dir(res);
    if (dir.fd < 0) return fail(r, error::path_not_found);
    entry_hold hold(dir, res);
    if (hold.refused) return fail(r, error::sharing_violation);
    for (int attempts = 0; ::unlinkat(dir.fd, res.host_name.c_str(), 0) != 0;)
        if (host_failed(r, errno, res.drive, io::other, attempts)) return;
    changed(res.parent);
    ok(r);
}

void dos_rename(regs& r) {
    std::string from_path = path_in_dx(r);
    std::string to_path = read_asciiz(far_ptr{r.di, r.es}, 0xFFFF);
    resolved from, to;
    if (uint16_t err = resolve(from_path, from)) return fail(r, err);
    if (from.last.empty()) return fail(r, error::path_not_found);
    if (!from.exists) return fail(r, error::file_not_found);
    if (uint16_t err = resolve(to_path, to)) return fail(r, err);
    if (to.drive != from.drive) return fail(r, error::not_same_device);
    if (to.last.empty()) return fail(r, error::access_denied);
    bool same_entry = to.exists && to.host == from.host;
    if (to.exists && !same_entry) return fail(r, error::access_denied);
    if (!valid_new_name(to.last)) return fail(r, error::path_not_found);
    std::string target = host_name_for(to.last);
    if (to.parent != from.parent || target != from.host_name) {
        parent_dir from_dir(from), to_dir(to);
        if (from_dir.fd < 0 || to_dir.fd < 0) return fail(r, error::path_not_found);
        entry_hold hold(from_dir, from);
        if (hold.refused) return fail(r, error::sharing_violation);
        auto move = [&](bool replace) {
            return ::renameat2(from_dir.fd, from.host_name.c_str(), to_dir.fd, target.c_str(),
                               replace ? 0 : RENAME_NOREPLACE);
        };
        // A change of case alone renames the entry onto itself.
        int rc = move(same_entry);
        if (rc != 0 && !same_entry && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: look first.
            struct stat st;
            rc = ::fstatat(to_dir.fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (errno = EEXIST, -1)
                                                                                  : move(true);
        }
        for (int attempts = 0; rc != 0; rc = move(same_entry))
            if (host_failed(r, errno, from.drive, io::other, attempts)) return;
    }
    changed(from.parent);
    changed(to.parent);
    ok(r);
}

std::string dos_name_in(const std::string& parent, const std::string& host_name) {
    listing_ptr view = list_directory(parent);
    const entry* e = view ? view->find_host(host_name) : nullptr;
    return e ? e->dos : dos_upper(host_name);
}

uint16_t canonical_name(std::string_view path, std::string& out) {
    resolved res;
    if (uint16_t err = resolve(path, res)) return err;
    std::string dirs;
    if (!dos_names(res.drive, res.host_dirs, dirs)) return code(error::path_not_found);
    out = std::string(1, char('A' + res.drive)) + ":\\" + dirs;
    if (!res.last.empty()) {
        if (!dirs.empty()) out += '\\';
        out += res.exists ? dos_name_in(res.parent, res.host_name) : dos_form(res.last);
    }
    return 0;
}

void dos_truename(regs& r) {
    std::string canonical;
    if (uint16_t err = canonical_name(read_asciiz(far_ptr{r.si, r.ds}, 0xFFFF), canonical)) return fail(r, err);
    copy_in(far_ptr{r.di, r.es}, canonical.c_str(), uint32_t(canonical.size() + 1));
    ok(r);
}

}  // namespace

uint16_t entry_is_link(std::string_view path, bool& link) {
    resolved res;
    if (uint16_t err = resolve(path, res)) return err;
    if (!res.exists) return code(error::file_not_found);
    struct stat st;
    if (::lstat(res.host.c_str(), &st) != 0) return dos_error(errno);
    link = S_ISLNK(st.st_mode);
    return 0;
}

void entries_start() {
    internal::set_dos_functions({{0x41, dos_delete}, {0x56, dos_rename}, {0x60, dos_truename}});
}

}  // namespace dos::disk

namespace dos {

error entry_is_link(std::string_view path, bool& link) { return error(disk::entry_is_link(path, link)); }

}  // namespace dos
