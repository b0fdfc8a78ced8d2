// Archives made byte by byte for brisel's tests: stored members whose local and
// central records are known exactly, so a volume can be checked byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

inline uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void put64(std::string& s, uint64_t v) {
    put32(s, uint32_t(v));
    put32(s, uint32_t(v >> 32));
}
inline void set16(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 2; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}
inline void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

struct member {
    member(std::string n, std::string d, std::string le = "", std::string ce = "", std::string c = "",
           uint16_t disk = 0)
        : name(std::move(n)), data(std::move(d)), local_extra(std::move(le)), central_extra(std::move(ce)),
          comment(std::move(c)), dnum_st(disk) {}
    std::string name;
    std::string data;
    std::string local_extra;
    std::string central_extra;
    std::string comment;
    uint16_t dnum_st = 0;
};

struct archive {
    std::string bytes;
    std::vector<std::string> local_records;    // as they stand in the archive
    std::vector<std::string> central_records;  // local_offset as in the archive
};

// The fields that a member's local and central headers hold alike, from the
// version needed to extract to the name length.
inline void put_shared_fields(std::string& r, const member& m) {
    put16(r, 10);  // version needed
    put16(r, 0);   // flags
    put16(r, 0);   // stored
    put16(r, 0x6000);
    put16(r, 0x5921);
    put32(r, crc32(m.data));
    put32(r, uint32_t(m.data.size()));
    put32(r, uint32_t(m.data.size()));
    put16(r, uint32_t(m.name.size()));
}

inline std::string local_record(const member& m) {
    std::string r;
    put32(r, 0x04034b50);
    put_shared_fields(r, m);
    put16(r, uint32_t(m.local_extra.size()));
    return r + m.name + m.local_extra + m.data;
}

inline std::string central_record(const member& m, uint32_t offset) {
    std::string r;
    put32(r, 0x02014b50);
    put16(r, 0x031e);  // made by
    put_shared_fields(r, m);
    put16(r, uint32_t(m.central_extra.size()));
    put16(r, uint32_t(m.comment.size()));
    put16(r, m.dnum_st);
    put16(r, 1);           // internal attributes
    put32(r, 0x81a40000);  // external attributes
    put32(r, offset);
    return r + m.name + m.central_extra + m.comment;
}

inline std::string end_record(uint32_t entries, uint32_t cd_size, uint32_t cd_offset, const std::string& comment = "") {
    std::string r;
    put32(r, 0x06054b50);
    put16(r, 0);
    put16(r, 0);
    put16(r, entries);
    put16(r, entries);
    put32(r, cd_size);
    put32(r, cd_offset);
    put16(r, uint32_t(comment.size()));
    return r + comment;
}

// The ZIP64 end record and its locator, for a directory of `entries` records
// of `cd_size` bytes at `cd_offset`, the ZIP64 end record right behind it.
inline std::string zip64_end_records(uint64_t entries, uint64_t cd_size, uint64_t cd_offset) {
    std::string r;
    put32(r, 0x06064b50);
    put64(r, 44);
    put16(r, 45);
    put16(r, 45);
    put32(r, 0);
    put32(r, 0);
    put64(r, entries);
    put64(r, entries);
    put64(r, cd_size);
    put64(r, cd_offset);
    put32(r, 0x07064b50);
    put32(r, 0);
    put64(r, cd_offset + cd_size);
    put32(r, 1);
    return r;
}

// How an archive ends: a classic end record, or the ZIP64 records before an
// end record whose fields all hold their markers.
enum class ending { classic, zip64 };

// An archive of these local and central records in order, after `prefix`
// bytes (which the offsets do not count, as a self-extractor's stub); its
// end record carries a comment so that a copy of it would show.
inline archive assemble(std::vector<std::string> locals, const std::vector<std::string>& centrals,
                        const std::string& prefix = "", ending end = ending::classic) {
    archive a;
    a.local_records = std::move(locals);
    a.bytes = prefix;
    uint32_t offset = 0;
    for (size_t i = 0; i < a.local_records.size(); ++i) {
        a.central_records.push_back(centrals[i]);
        set32(a.central_records.back(), 42, offset);
        offset += uint32_t(a.local_records[i].size());
        a.bytes += a.local_records[i];
    }
    const uint32_t cd_offset = offset;
    for (const std::string& c : a.central_records) a.bytes += c;
    const uint32_t cd_size = uint32_t(a.bytes.size() - prefix.size() - cd_offset);
    if (end == ending::zip64) {
        a.bytes += zip64_end_records(a.central_records.size(), cd_size, cd_offset);
        a.bytes += end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "source comment");
        return a;
    }
    a.bytes += end_record(uint32_t(a.central_records.size()), cd_size, cd_offset, "source comment");
    return a;
}

// An archive of the members in order, after `prefix` bytes.
inline archive make_archive(const std::vector<member>& members, const std::string& prefix = "",
                            ending end = ending::classic) {
    std::vector<std::string> locals, centrals;
    for (const member& m : members) {
        locals.push_back(local_record(m));
        centrals.push_back(central_record(m, 0));
    }
    archive a = assemble(locals, centrals, prefix, end);
    return a;
}

// How a streaming writer puts the CRC and sizes behind a member's data.
enum class descriptor { signed32, unsigned32, signed64, unsigned64 };

// An archive whose members were written with data descriptors: the local
// header has bit 3 and zero sizes (a ZIP64 extra field of zeros and marked
// sizes for the 64-bit forms), the descriptor follows the data, and the
// central directory holds the real values.
archive streamed_archive(const std::vector<member>& members, descriptor form,
                                  const std::string& prefix = "") {
    const bool wide = form == descriptor::signed64 || form == descriptor::unsigned64;
    std::vector<std::string> locals, centrals;
    for (const member& m : members) {
        std::string local = local_record(m);
        set16(local, 6, 8);
        for (size_t at : {14, 18, 22}) set32(local, at, 0);
        if (wide) {
            std::string extra;
            put16(extra, 1);
            put16(extra, 16);
            put64(extra, 0);
            put64(extra, 0);
            set32(local, 18, 0xFFFFFFFF);
            set32(local, 22, 0xFFFFFFFF);
            set16(local, 28, uint32_t(m.local_extra.size() + extra.size()));
            local.insert(30 + m.name.size() + m.local_extra.size(), extra);
        }
        if (form == descriptor::signed32 || form == descriptor::signed64) put32(local, 0x08074b50);
        put32(local, crc32(m.data));
        for (int size = 0; size < 2; ++size) {
            if (wide) put64(local, m.data.size());
            else put32(local, uint32_t(m.data.size()));
        }
        locals.push_back(local);
        centrals.push_back(central_record(m, 0));
        set16(centrals.back(), 8, 8);
    }
    return assemble(locals, centrals, prefix);
}

// The archive `plain` with its central directory in ZIP64 form: each
// entry's local header offset marked and held in a ZIP64 extra field (before
// the entry's other blocks), behind ZIP64 end records.  Its volumes hold
// `plain`'s classic central records.
std::string zip64_form(const archive& plain) {
    std::string s;
    for (const std::string& l : plain.local_records) s += l;
    const uint32_t cd_offset = uint32_t(s.size());
    for (std::string c : plain.central_records) {
        std::string extra;
        put16(extra, 1);
        put16(extra, 8);
        put64(extra, uint8_t(c[42]) | uint8_t(c[43]) << 8 | uint8_t(c[44]) << 16 | uint32_t(uint8_t(c[45])) << 24);
        set32(c, 42, 0xFFFFFFFF);
        const size_t fnlen = uint8_t(c[28]) | uint8_t(c[29]) << 8, eflen = uint8_t(c[30]) | uint8_t(c[31]) << 8;
        c.insert(46 + fnlen, extra);
        set16(c, 30, uint32_t(eflen + extra.size()));
        s += c;
    }
    const uint32_t cd_size = uint32_t(s.size() - cd_offset);
    return s + zip64_end_records(plain.central_records.size(), cd_size, cd_offset) +
           end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

// The shell command that runs `body`, Python code with zipfile imported,
// to write an archive with Python's own zipfile.
inline std::string python_zipfile(const std::string& body) {
    return "python3 -c \"\nimport zipfile\n" + body + "\"";
}

// The volume brisel must write for these members of `a`, in this order: the
// local records unchanged, the central records with local_offset rewritten,
// and a fresh end record.
inline std::string expected_volume(const archive& a, const std::vector<int>& order) {
    std::string v;
    std::vector<uint32_t> offsets;
    for (int i : order) {
        offsets.push_back(uint32_t(v.size()));
        v += a.local_records[size_t(i)];
    }
    uint32_t cd_offset = uint32_t(v.size());
    for (size_t k = 0; k < order.size(); ++k) {
        std::string c = a.central_records[size_t(order[k])];
        set32(c, 42, offsets[k]);
        v += c;
    }
    return v + end_record(uint32_t(order.size()), uint32_t(v.size() - cd_offset), cd_offset);
}

}  // namespace fixture
