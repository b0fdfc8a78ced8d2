// ZIP archive records in their single-disk, 32-bit form: the local file
// header, the central directory file header and the end-of-central-directory
// record.  Every integer is little-endian and unaligned; records are read and
// written through explicit byte moves, never by casting a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipfmt {

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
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

// Local file header: 30 fixed bytes, then the name, the extra field and the
// compressed data.
constexpr uint32_t local_sig = 0x04034b50;  // "PK" 03h 04h
constexpr size_t local_header_size = 30;
struct local_header {
    uint32_t signature;    // local_sig
    uint16_t vneed;        // version needed to extract
    uint16_t bflag;        // general purpose bit flag
    uint16_t method;       // compression method
    uint16_t ftime;        // last modification time, DOS packed
    uint16_t fdate;        // last modification date, DOS packed
    uint32_t crc;          // CRC-32 of the uncompressed data
    uint32_t csize;        // compressed bytes after the name and extra field
    uint32_t usize;        // uncompressed size
    uint16_t fnlen;        // file name length
    uint16_t eflen;        // extra field length
};
local_header read_local(const uint8_t* p);   // p holds local_header_size bytes
void write_local(uint8_t* p, const local_header& h);

// Central directory file header: 46 fixed bytes, then the name, the extra
// field and the file comment.
constexpr uint32_t central_sig = 0x02014b50;  // "PK" 01h 02h
constexpr size_t central_header_size = 46;
struct central_header {
    uint32_t central_sig;   // signature, central_sig
    uint16_t vmade;         // version made by
    uint16_t vneed;         // version needed to extract
    uint16_t bflag;         // general purpose bit flag
    uint16_t method;        // compression method
    uint16_t ftime;         // last modification time, DOS packed
    uint16_t fdate;         // last modification date, DOS packed
    uint32_t crc;           // CRC-32
    uint32_t csize;         // compressed size
    uint32_t usize;         // uncompressed size
    uint16_t fnlen;         // file name length
    uint16_t eflen;         // extra field length
    uint16_t comlen;        // file comment length
    uint16_t dnum_st;       // disk number on which the entry starts
    uint16_t iatt;          // internal file attributes
    uint32_t xatt;          // external file attributes
    uint32_t local_offset;  // offset of the local header from the archive's start
};
central_header read_central(const uint8_t* p);  // p holds central_header_size bytes
void write_central(uint8_t* p, const central_header& h);

// End-of-central-directory record: 22 fixed bytes, then the archive comment.
constexpr uint32_t end_sig = 0x06054b50;  // "PK" 05h 06h
constexpr size_t end_record_size = 22;
struct end_record {
    uint32_t signature;      // end_sig
    uint16_t disk;           // number of this disk
    uint16_t cd_disk;        // disk on which the central directory starts
    uint16_t disk_entries;   // central records on this disk
    uint16_t total_entries;  // central records in total
    uint32_t cd_size;        // bytes of the central directory
    uint32_t cd_offset;      // offset of the central directory from the start
    uint16_t comment_len;    // archive comment length
};
end_record read_end(const uint8_t* p);  // p holds end_record_size bytes
void write_end(uint8_t* p, const end_record& e);

// DOS packed date and time words, as ZIP headers and directory entries hold them.
inline unsigned dos_year_field(uint16_t date) { return date >> 9; }  // years since 1980
inline unsigned dos_month(uint16_t date) { return (date >> 5) & 0x0F; }
inline unsigned dos_day(uint16_t date) { return date & 0x1F; }
inline unsigned dos_hour(uint16_t time) { return time >> 11; }
inline unsigned dos_minute(uint16_t time) { return (time >> 5) & 0x3F; }
inline unsigned dos_second(uint16_t time) { return (time & 0x1F) * 2; }

}  // namespace zipfmt
