// SHARE's rules between processes: what each open of a file does and denies,
// kept in locks of the host's open file descriptions on the file itself, so
// that the sharing modes hold for every process of the host (and of hosts on
// one network file system) as SHARE held them for several PCs on one network
// drive.  The rules among one program's own handles are in handles.cpp.
#include "dos/files/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <ctime>

namespace dos::disk {

sharing sharing_of(uint8_t mode, uint8_t share) {
    uint8_t roles = 0;
    if (mode != open_mode::write) roles |= sharing::reads;
    if (mode != open_mode::read) roles |= sharing::writes;
    if (share == open_mode::deny_all || share == open_mode::deny_read) roles |= sharing::denies_read;
    if (share == open_mode::deny_all || share == open_mode::deny_write) roles |= sharing::denies_write;
    return sharing{roles};
}

namespace {

bool host_locks_off = false;  // tests: a file system without locks

// The encoding.  Each open holds a shared (read) lock of its open file
// description (F_OFD_SETLK) on one byte per role it has, far beyond any
// offset a DOS program reaches (4 GB), so that they never meet file data or
// a lock of it:
//
//   lock_base + 0   guard, held exclusively for a moment by an open for
//                   writing while it tests and takes
//   lock_base + 1   reads              lock_base + 3   denies reading
//   lock_base + 2   writes             lock_base + 4   denies writing
//
// An open first takes the bytes of its own roles, then asks (F_OFD_GETLK)
// whether another description holds a byte of a role it forbids; if one
// does, it gives its bytes back and is refused.  Taking before asking is
// what makes the test-and-take safe: of two opens that race, the later one
// to ask sees the earlier one's bytes, so two conflicting opens never both
// get in.  They could both be refused; the guard, which only a descriptor
// open for writing can take, keeps that from happening between two writers.
// A lock belongs to its open file description: it ends when the handle is
// closed or the process ends in any way (a SIGKILL too).  The layer's host
// descriptors are close-on-exec, so no child process carries one off.
constexpr off_t lock_base = off_t(0x7FFFFFFF00000000);
constexpr off_t guard_byte = 0, role_bytes = 4;

off_t byte_of(uint8_t role) { return 1 + std::countr_zero(role); }

struct flock lock_of(short type, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = lock_base + start;
    fl.l_len = length;
    return fl;
}

int lock_call(int fd, int command, struct flock& fl) {
    int rc;
    while ((rc = ::fcntl(fd, command, &fl)) != 0 && errno == EINTR) {
    }
    return rc;
}

int set_lock(int fd, short type, off_t start, off_t length) {
    struct flock fl = lock_of(type, start, length);
    return lock_call(fd, F_OFD_SETLK, fl);
}

// The host's answer to a lock that another description's lock stands in the
// way of, as opposed to a file system without locks.
bool in_the_way(int err) { return err == EAGAIN || err == EACCES; }

// 1: another open file description holds a lock on the byte; 0: none; -1:
// the host cannot tell (errno set).
int held_elsewhere(int fd, off_t byte) {
    struct flock fl = lock_of(F_WRLCK, byte, 1);  // meets every lock of another description
    if (lock_call(fd, F_OFD_GETLK, fl) != 0) return -1;
    return fl.l_type != F_UNLCK;
}

// The guard is held for a few host calls at a time; it is waited for about a
// second, after which the open goes on without it (still safe, see above),
// so that a stopped process cannot hold up every other.
enum class guard { taken, not_taken, unsupported };

guard take_guard(int fd) {
    constexpr int tries = 5000;
    constexpr struct timespec pause = {0, 200000};
    for (int i = 0; i < tries; ++i) {
        if (set_lock(fd, F_WRLCK, guard_byte, 1) == 0) return guard::taken;
        if (!in_the_way(errno)) return guard::unsupported;
        ::nanosleep(&pause, nullptr);
    }
    return guard::not_taken;
}

}  // namespace

host_sharing take_host_sharing(int fd, sharing wanted, bool writable) {
    if (host_locks_off) return host_sharing::unsupported;
    guard g = writable ? take_guard(fd) : guard::not_taken;  // a reading descriptor cannot
    if (g == guard::unsupported) return host_sharing::unsupported;
    host_sharing answer = host_sharing::taken;
    for (uint8_t role = 1; role <= sharing::denies_write && answer == host_sharing::taken; role = uint8_t(role << 1))
        if ((wanted.roles & role) && set_lock(fd, F_RDLCK, byte_of(role), 1) != 0)
            answer = in_the_way(errno) ? host_sharing::refused : host_sharing::unsupported;
    for (uint8_t role = 1; role <= sharing::denies_write && answer == host_sharing::taken; role = uint8_t(role << 1)) {
        if (!(wanted.forbidden() & role)) continue;
        int held = held_elsewhere(fd, byte_of(role));
        if (held != 0) answer = held > 0 ? host_sharing::refused : host_sharing::unsupported;
    }
    if (answer != host_sharing::taken) set_lock(fd, F_UNLCK, guard_byte, 1 + role_bytes);
    else if (g == guard::taken) set_lock(fd, F_UNLCK, guard_byte, 1);
    return answer;
}

entry_hold::entry_hold(const parent_dir& dir, const resolved& entry) {
    if (held_here(entry.host, changing_entry, false)) {
        refused = true;
        return;
    }
    // Opened for reading only: a file about to go needs no write access, and
    // a watcher of the directory sees no close after writing.
    fd = open_host(dir, entry.host_name, O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) refused = take_host_sharing(fd, changing_entry, false) == host_sharing::refused;
}

entry_hold::~entry_hold() {
    if (fd >= 0) ::close(fd);
}

}  // namespace dos::disk

namespace dos {

void host_file_locks(bool available) { disk::host_locks_off = !available; }

}  // namespace dos
