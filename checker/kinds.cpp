// What the checker takes for an archive: a file whose bytes say it is one of
// the kinds an unpacker names by their first bytes (ZIP, 7z, RAR, LHA, CAB,
// ISO 9660, tar, cpio, gzip, bzip2, xz, lzma, zstd, lz4, lzip, and ARJ, ZOO,
// ARC and ACE, which it cannot read whole and so must not pass), or one
// that ends in a ZIP's end record (a ZIP behind a stub: a self-extracting
// program, or any bytes before the members).  Such a file is handed to
// PKUNZIP.EXE, which has the last word: a file it finds to be no archive at
// all is scanned as it is.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "checker/checker.h"
#include "dos/dos.h"
#include "zipfmt/zipfmt.h"

namespace checker {

namespace {

using namespace std::string_view_literals;

struct signature {
    uint32_t at;
    std::string_view bytes;
};
constexpr uint32_t iso_at = 0x8001;  // the first volume descriptor's "CD001"
constexpr signature signatures[] = {
    {0, "PK\x03\x04"sv},         {0, "PK\x05\x06"sv},        {0, "PK\x07\x08"sv},         {0, "7z\xBC\xAF\x27\x1C"sv},
    {0, "Rar!\x1A\x07"sv},       {0, "MSCF\0\0\0\0"sv},      {257, "ustar"sv},            {0, "070707"sv},
    {0, "070701"sv},             {0, "070702"sv},            {iso_at, "CD001"sv},         {0, "\x1F\x8B\x08"sv},
    {0, "\xFD" "7zXZ\0"sv},      {0, "\x28\xB5\x2F\xFD"sv}, {0, "\x04\x22\x4D\x18"sv}, {0, "LZIP"sv},
    {20, "\xDC\xA7\xC4\xFD"sv}, {7, "**ACE**"sv},
};

// The bytes a decision needs: the first 512, those of an ISO's first volume
// descriptor, and the last 64 KiB and 22 bytes (a ZIP's end record with the
// longest comment).
struct sample {
    std::string head, iso, tail;
};

std::string read_at(uint16_t handle, uint8_t from, int32_t offset, uint32_t count) {
    std::string bytes(count, '\0');
    uint32_t position = 0, done = 0;
    if (dos::seek(handle, from, offset, position) != dos::error::none ||
        dos::read(handle, bytes.data(), count, done) != dos::error::none)
        return "";
    bytes.resize(done);
    return bytes;
}

bool read_sample(const std::string& path, sample& s) {
    uint16_t handle = 0;
    if (dos::open(path, dos::open_mode::read, handle) != dos::error::none) return false;
    using dos::seek_from::start, dos::seek_from::end;
    s.head = read_at(handle, start, 0, 512);
    s.iso = read_at(handle, start, int32_t(iso_at), 5);
    uint32_t size = 0;
    if (dos::seek(handle, end, 0, size) == dos::error::none) {
        constexpr uint32_t tail_size = 65535 + zipfmt::end_record::fixed_size;
        uint32_t tail = size < tail_size ? size : tail_size;
        s.tail = read_at(handle, end, -int32_t(tail), tail);
    }
    (void)dos::close(handle);  // opened for reading: nothing to lose
    return true;
}

// An LHA header ("-lh?-" or "-lz?-" at 2); a bzip2 stream's first block; an
// ARJ header (60h EAh, a header size an ARJ can have); an ARC header (1Ah, a
// method byte, a name of at most 12 characters); an lzma stream's header
// (its usual properties, a dictionary of a power of two).
bool other_header(std::string_view head) {
    const auto at = [&](size_t i, std::string_view bytes) {
        return head.substr(std::min(i, head.size()), bytes.size()) == bytes;
    };
    if ((at(2, "-lh") || at(2, "-lz")) && at(6, "-")) return true;
    if (at(0, "BZh") && head.size() > 3 && head[3] >= '1' && head[3] <= '9' && at(4, "1AY&SY")) return true;
    if (at(0, "\x60\xEA") && head.size() >= 4) {
        uint16_t header = zipfmt::get16(reinterpret_cast<const uint8_t*>(head.data()) + 2);
        if (header > 0 && header <= 2600) return true;
    }
    if (head.size() >= 29 && head[0] == '\x1A' && head[1] >= 1 && head[1] <= 11 && head[2] > ' ' &&
        std::memchr(head.data() + 2, '\0', 13) != nullptr)
        return true;
    if (head.size() < 13 || head[0] != '\x5D' || head[1] != 0) return false;
    uint32_t dict = zipfmt::get32(reinterpret_cast<const uint8_t*>(head.data()) + 1);
    return dict >= 4096 && (dict & (dict - 1)) == 0;
}

// A ZIP's end record in the tail, whole, its comment inside the file.
bool ends_like_zip(std::string_view tail) {
    constexpr size_t fixed = zipfmt::end_record::fixed_size;
    for (size_t at = tail.size() >= fixed ? tail.size() - fixed + 1 : 0; at-- > 0;) {
        const auto* p = reinterpret_cast<const uint8_t*>(tail.data()) + at;
        if (zipfmt::get32(p) != zipfmt::end_record::signature_value) continue;
        if (at + fixed + zipfmt::get16(p + 20) <= tail.size()) return true;
    }
    return false;
}

}  // namespace

bool holds_archive(const std::string& path) {
    sample s;
    if (!read_sample(path, s)) return false;
    for (const signature& sig : signatures) {
        std::string_view from = sig.at == iso_at ? std::string_view(s.iso) : std::string_view(s.head);
        uint32_t at = sig.at == iso_at ? 0 : sig.at;
        if (from.size() >= at + sig.bytes.size() && from.substr(at, sig.bytes.size()) == sig.bytes) return true;
    }
    return other_header(s.head) || ends_like_zip(s.tail);
}

}  // namespace checker
