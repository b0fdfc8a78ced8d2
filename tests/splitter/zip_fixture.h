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

// An archive of the members in order, after `prefix` bytes; its end record
// carries a comment so that a copy of it would show.
inline archive make_archive(const std::vector<member>& members, const std::string& prefix = "") {
    archive a;
    a.bytes = prefix;
    std::vector<uint32_t> offsets;
    for (const member& m : members) {
        offsets.push_back(uint32_t(a.bytes.size()));
        a.local_records.push_back(local_record(m));
        a.bytes += a.local_records.back();
    }
    uint32_t cd_offset = uint32_t(a.bytes.size());
    for (size_t i = 0; i < members.size(); ++i) {
        a.central_records.push_back(central_record(members[i], offsets[i]));
        a.bytes += a.central_records.back();
    }
    a.bytes += end_record(uint32_t(members.size()), uint32_t(a.bytes.size() - cd_offset), cd_offset,
                          "source comment");
    return a;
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
