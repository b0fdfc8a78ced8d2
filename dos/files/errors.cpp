// Failed host calls: the one table from host errors to DOS error codes, and
// the critical-error decision (INT 24h) for failures of a device or medium,
// with the layer's default handler.
#include "dos/files/files.h"

#include <cerrno>
#include <optional>

namespace dos {
namespace {

// INT 24h: the error code in DI's low byte, the bits of AH that describe the
// failure, and the handler's answer in AL.
enum class critical_code : uint8_t {
    write_protect = 0x00, write_fault = 0x0A, read_fault = 0x0B, general_failure = 0x0C,
};
constexpr uint8_t while_writing = 0x01, in_data_area = 0x06, fail_allowed = 0x08, retry_allowed = 0x10,
                  ignore_allowed = 0x20;
enum class critical_action : uint8_t { ignore = 0, retry = 1, abort = 2, fail = 3 };

void default_critical_handler(regs& r) { r.set_al(uint8_t(critical_action::fail)); }  // never a prompt

}  // namespace

namespace internal {

uint16_t dos_error(int err, bool missing_path) {
    switch (err) {
    case 0: return code(error::none);
    case ENOENT: return code(missing_path ? error::path_not_found : error::file_not_found);
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return code(error::path_not_found);
    case EMFILE:
    case ENFILE: return code(error::too_many_open_files);
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return code(error::access_denied);
    case EBADF: return code(error::invalid_handle);
    case ENOMEM: return code(error::insufficient_memory);
    case EXDEV: return code(error::not_same_device);
    case EINVAL:
    case EOVERFLOW: return code(error::invalid_parameter);
    case EIO: return code(error::general_failure);
    default: return code(error::access_denied);
    }
}

uint8_t raise_critical_error(uint8_t error_code, uint8_t drive, bool writing) {
    regs r;
    uint8_t ah = uint8_t((writing ? while_writing : 0) | in_data_area | fail_allowed | retry_allowed | ignore_allowed);
    r.ax = uint16_t((ah << 8) | drive);
    r.di = error_code;
    intr(0x24, r);
    return r.al();
}

}  // namespace internal

namespace disk {
namespace {

// The INT 24h code of a host failure of a device or medium; none for any
// other failure.
std::optional<critical_code> critical_code_of(int err, io kind) {
    if (err == EROFS) return critical_code::write_protect;
    if (err == EIO)
        return kind == io::reading   ? critical_code::read_fault
               : kind == io::writing ? critical_code::write_fault
                                     : critical_code::general_failure;
    // A full disk, a full quota and a file size limit all stop a write alike.
    if ((err == ENOSPC || err == EDQUOT || err == EFBIG) && kind == io::writing) return critical_code::write_fault;
    return std::nullopt;
}

enum class answer { not_critical, ignore, retry, fail };

answer ask_handler(int err, int drive, io kind) {
    std::optional<critical_code> critical = critical_code_of(err, kind);
    if (!critical) return answer::not_critical;
    uint8_t action =
        internal::raise_critical_error(uint8_t(*critical), uint8_t(drive), kind == io::writing || err == EROFS);
    switch (critical_action(action)) {
    case critical_action::ignore: return answer::ignore;
    case critical_action::retry: return answer::retry;
    case critical_action::abort: terminate(2);  // the program ends
    default: return answer::fail;
    }
}

// The decision for one failure: call again (the handler said retry), stop as
// if the call had done what it could (ignore, where the call allows it), or
// fail the call with carry and the DOS error in `r`.
step decide(regs& r, int err, int drive, io kind, int& attempts, bool ignorable) {
    answer a = ask_handler(err, drive, kind);
    if (a == answer::retry && ++attempts < retry_limit) return step::again;
    if (a == answer::ignore && ignorable) return step::stop;
    fail(r, a == answer::not_critical ? dos_error(err) : code(error::fail_on_int24));
    return step::failed;
}

}  // namespace

bool host_failed(regs& r, int err, int drive, io kind, int& attempts, bool ignorable) {
    step next = decide(r, err, drive, kind, attempts, ignorable);
    if (next == step::stop) r.set_carry(false);
    return next != step::again;
}

step after_failed_move(regs& r, int drive, io kind, int& attempts) {
    if (errno == EINTR) return step::again;
    return decide(r, errno, drive, kind, attempts, true);
}

void errors_start() { internal::set_builtin_interrupt(0x24, default_critical_handler); }

}  // namespace disk
}  // namespace dos
