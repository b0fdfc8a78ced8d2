// ZIP archive records: the local file header, the central directory file
// header and the end-of-central-directory record of the single-disk, 32-bit
// form; and the records that archives of other writers add to it: the data
// descriptor behind a member's data, the ZIP64 end record and its locator,
// and the ZIP64 extended-information extra field.  Every integer is
// little-endian and unaligned; records are read and written through explicit
// byte moves, never by casting a buffer.
//
// Each record knows its signature (`signature_value`), the size of its fixed
// part (`fixed_size`) and its whole size with the variable parts (`size()`).
// `read` takes the fixed part from a byte span and refuses a span shorter than
// the fixed part or one without the record's signature; `matches` is that test
// alone; `write` puts the fixed part into the first `fixed_size` bytes of a
// span.  `fields` lists the fields in the order and widths of the image, the
// one description that reading and writing follow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zipfmt {

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

// The values a 16- or 32-bit field holds when the true value stands in a
// ZIP64 record or extra field instead.
constexpr uint16_t zip64_marker16 = 0xFFFF;
constexpr uint32_t zip64_marker32 = 0xFFFFFFFF;

// General purpose bit 3: the CRC and sizes follow the data in a data
// descriptor (the local header may hold zeros for them).
constexpr uint16_t flag_data_descriptor = 0x0008;

// A signature as the four bytes that stand in the file: "PK" and the kind.
constexpr std::array<uint8_t, 4> signature_bytes(uint32_t signature) {
    return {uint8_t(signature), uint8_t(signature >> 8), uint8_t(signature >> 16), uint8_t(signature >> 24)};
}

// How much of the signature an image must carry.  `whole`: all four bytes.
// `kind_bytes`: bytes 2 and 3 only, the record's kind after "PK", which is how
// the splitter recognises local and central headers while it reads a source;
// bytes 0 and 1 are not examined and are kept in `signature` as they stood.
enum class signature_check : uint8_t { whole, kind_bytes };

// The reading and writing that every record below declares, over its
// `fields` (zipfmt.cpp defines them once for all).
#define ZIPFMT_RECORD_IMAGE(Record)                                                                        \
    static bool matches(std::span<const uint8_t> bytes, signature_check check = signature_check::whole); \
    static std::optional<Record> read(std::span<const uint8_t> bytes,                                     \
                                      signature_check check = signature_check::whole);                    \
    void write(std::span<uint8_t> out) const;                                                              \
    bool operator==(const Record&) const = default

// Local file header, followed by the name, the extra field and the data.
struct local_header {
    static constexpr uint32_t signature_value = 0x04034b50;  // "PK" 03h 04h
    static constexpr size_t fixed_size = 30;

    uint32_t signature = signature_value;  // at 0
    uint16_t vneed = 0;    // 4: version needed to extract
    uint16_t bflag = 0;    // 6: general purpose bit flag
    uint16_t method = 0;   // 8: compression method
    uint16_t ftime = 0;    // 10: last modification time, DOS packed
    uint16_t fdate = 0;    // 12: last modification date, DOS packed
    uint32_t crc = 0;      // 14: CRC-32 of the uncompressed data
    uint32_t csize = 0;    // 18: compressed bytes after the name and extra field
    uint32_t usize = 0;    // 22: uncompressed size
    uint16_t fnlen = 0;    // 26: file name length
    uint16_t eflen = 0;    // 28: extra field length

    ZIPFMT_RECORD_IMAGE(local_header);
    // The whole local record: fixed part, name, extra field and data.
    uint64_t size() const { return fixed_size + fnlen + eflen + uint64_t(csize); }

    template <class Header, class Visit> static constexpr void fields(Header& h, Visit&& visit) {
        visit(h.signature, h.vneed, h.bflag, h.method, h.ftime, h.fdate, h.crc, h.csize, h.usize, h.fnlen,
              h.eflen);
    }
};

// Central directory file header, followed by the name, the extra field and
// the file comment.
struct central_header {
    static constexpr uint32_t signature_value = 0x02014b50;  // "PK" 01h 02h
    static constexpr size_t fixed_size = 46;

    uint32_t signature = signature_value;  // at 0; the splitter's `central_sig`
    uint16_t vmade = 0;         // 4: version made by
    uint16_t vneed = 0;         // 6: version needed to extract
    uint16_t bflag = 0;         // 8: general purpose bit flag
    uint16_t method = 0;        // 10: compression method
    uint16_t ftime = 0;         // 12: last modification time, DOS packed
    uint16_t fdate = 0;         // 14: last modification date, DOS packed
    uint32_t crc = 0;           // 16: CRC-32
    uint32_t csize = 0;         // 20: compressed size
    uint32_t usize = 0;         // 24: uncompressed size
    uint16_t fnlen = 0;         // 28: file name length
    uint16_t eflen = 0;         // 30: extra field length
    uint16_t comlen = 0;        // 32: file comment length
    uint16_t dnum_st = 0;       // 34: disk number on which the entry starts
    uint16_t iatt = 0;          // 36: internal file attributes
    uint32_t xatt = 0;          // 38: external file attributes
    uint32_t local_offset = 0;  // 42: offset of the local header from the archive's start

    ZIPFMT_RECORD_IMAGE(central_header);
    // The whole central record: fixed part, name, extra field and comment.
    uint64_t size() const { return fixed_size + fnlen + eflen + uint64_t(comlen); }
    // A header recognised by its kind bytes alone may lack the "PK".
    bool has_whole_signature() const { return signature == signature_value; }

    template <class Header, class Visit> static constexpr void fields(Header& h, Visit&& visit) {
        visit(h.signature, h.vmade, h.vneed, h.bflag, h.method, h.ftime, h.fdate, h.crc, h.csize, h.usize,
              h.fnlen, h.eflen, h.comlen, h.dnum_st, h.iatt, h.xatt, h.local_offset);
    }
};

// End-of-central-directory record, followed by the archive comment.
struct end_record {
    static constexpr uint32_t signature_value = 0x06054b50;  // "PK" 05h 06h
    static constexpr size_t fixed_size = 22;

    uint32_t signature = signature_value;  // at 0
    uint16_t disk = 0;           // 4: number of this disk
    uint16_t cd_disk = 0;        // 6: disk on which the central directory starts
    uint16_t disk_entries = 0;   // 8: central records on this disk
    uint16_t total_entries = 0;  // 10: central records in total
    uint32_t cd_size = 0;        // 12: bytes of the central directory
    uint32_t cd_offset = 0;      // 16: offset of the central directory from the start
    uint16_t comment_len = 0;    // 20: archive comment length

    ZIPFMT_RECORD_IMAGE(end_record);
    // The whole record: fixed part and archive comment.
    uint64_t size() const { return fixed_size + uint64_t(comment_len); }

    template <class Record, class Visit> static constexpr void fields(Record& e, Visit&& visit) {
        visit(e.signature, e.disk, e.cd_disk, e.disk_entries, e.total_entries, e.cd_size, e.cd_offset,
              e.comment_len);
    }
};

// ZIP64 end-of-central-directory record, followed by its extensible data.
// It stands before the locator, which stands before the end record.
struct zip64_end_record {
    static constexpr uint32_t signature_value = 0x06064b50;  // "PK" 06h 06h
    static constexpr size_t fixed_size = 56;
    // The record_size field counts the bytes after itself.
    static constexpr uint64_t size_after_size_field = fixed_size - 12;

    uint32_t signature = signature_value;  // at 0
    uint64_t record_size = size_after_size_field;  // 4: bytes of the record after this field
    uint16_t vmade = 45;          // 12: version made by
    uint16_t vneed = 45;          // 14: version needed to extract (4.5: ZIP64)
    // 16, 20: the number of this disk, and of the disk on which the central
    // directory starts
    uint32_t disk = 0, cd_disk = 0;
    // 24, 32: central records on this disk, and in total
    uint64_t disk_entries = 0, total_entries = 0;
    // 40, 48: bytes of the central directory, and its offset from the start
    uint64_t cd_size = 0, cd_offset = 0;

    ZIPFMT_RECORD_IMAGE(zip64_end_record);

    template <class Record, class Visit> static constexpr void fields(Record& e, Visit&& visit) {
        visit(e.signature, e.record_size, e.vmade, e.vneed, e.disk, e.cd_disk, e.disk_entries, e.total_entries,
              e.cd_size, e.cd_offset);
    }
};

// ZIP64 end-of-central-directory locator: right before the end record, it
// says where the ZIP64 end record begins.
struct zip64_locator {
    static constexpr uint32_t signature_value = 0x07064b50;  // "PK" 06h 07h
    static constexpr size_t fixed_size = 20;

    uint32_t signature = signature_value;  // at 0
    uint32_t end_disk = 0;     // 4: disk on which the ZIP64 end record stands
    uint64_t end_offset = 0;   // 8: offset of the ZIP64 end record from the start
    uint32_t total_disks = 1;  // 16: number of disks

    ZIPFMT_RECORD_IMAGE(zip64_locator);

    template <class Record, class Visit> static constexpr void fields(Record& l, Visit&& visit) {
        visit(l.signature, l.end_disk, l.end_offset, l.total_disks);
    }
};

// The data descriptor behind a member's data (general purpose bit 3): the
// CRC and both sizes, 32-bit or, in a ZIP64 member, 64-bit, with or without
// a signature before them.  Its form is not recorded anywhere, so a reader
// tells it by the values it must hold.
struct data_descriptor {
    static constexpr uint32_t signature_value = 0x08074b50;  // "PK" 07h 08h
    static constexpr size_t largest_size = 24;             // signature and 64-bit sizes

    bool has_signature = true;
    bool zip64 = false;  // 8-byte sizes
    uint32_t crc = 0;
    uint64_t csize = 0;
    uint64_t usize = 0;

    // The descriptor of this form at the start of `bytes`, if they hold one
    // (with its signature, when the form has one).
    static std::optional<data_descriptor> read(std::span<const uint8_t> bytes, bool has_signature, bool zip64);
    size_t size() const { return (has_signature ? 4 : 0) + 4 + (zip64 ? 16 : 8); }
    bool operator==(const data_descriptor&) const = default;
};

// One block of an extra field: a 2-byte tag, a 2-byte length and the data.
struct extra_block {
    static constexpr size_t header_size = 4;
    uint16_t tag = 0;
    size_t at = 0;  // where the block's header begins in the extra field
    std::span<const uint8_t> data;
};
// The first block with `tag` in an extra field; none when the field ends
// inside the block headers before it, or inside that block.
std::optional<extra_block> find_extra_block(std::span<const uint8_t> extra, uint16_t tag);

// The ZIP64 extended-information extra field (tag 0001h): the true values of
// those header fields that hold their marker, each present only then, in
// this order.
struct zip64_extra {
    static constexpr uint16_t tag = 0x0001;

    std::optional<uint64_t> usize, csize, local_offset;
    std::optional<uint32_t> disk;  // the disk number on which the entry starts

    // The values that a header with these fields needs from the block; none
    // when the block is too short for them.  A local header has no offset or
    // disk field, so those are never asked of its block.
    static std::optional<zip64_extra> read(std::span<const uint8_t> data, bool want_usize, bool want_csize,
                                           bool want_offset, bool want_disk);
    size_t data_size() const {
        return (usize ? 8 : 0) + (csize ? 8 : 0) + (local_offset ? 8 : 0) + (disk ? 4 : 0);
    }
    // The block, header included.
    void write(std::span<uint8_t> out) const;
};

// Where the end record stands in the last bytes of a file: the last
// signature whose record and comment fit in them.  `tail` is at most the
// last 22 + 65535 bytes of the file.
std::optional<size_t> find_end_record(std::span<const uint8_t> tail);
// How many bytes of the file's end can hold the end record and its comment.
constexpr size_t end_search_span = end_record::fixed_size + 0xFFFF;

// Member names come from the archive: a control byte (00h-1Fh, 7Fh) would
// drive the terminal, so the programs show it as '?'.
inline bool is_control_byte(char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; }
std::string shown_name(std::string_view name);

// DOS packed date and time words, as ZIP headers and directory entries hold them.
inline unsigned dos_year_field(uint16_t date) { return date >> 9; }  // years since 1980
inline unsigned dos_month(uint16_t date) { return (date >> 5) & 0x0F; }
inline unsigned dos_day(uint16_t date) { return date & 0x1F; }
inline unsigned dos_hour(uint16_t time) { return time >> 11; }
inline unsigned dos_minute(uint16_t time) { return (time >> 5) & 0x3F; }
inline unsigned dos_second(uint16_t time) { return (time & 0x1F) * 2; }

}  // namespace zipfmt
