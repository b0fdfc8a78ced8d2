// The suite's ZIP reader: the central directory of an archive, read from a
// byte source, with every entry's central and local facts checked against
// each other; or a typed fault saying what is wrong, where, and with which
// values.  It prints nothing and calls no DOS service: the caller gives the
// bytes, follows the progress and owns every message.
//
// Archives of 4 GiB or more are refused (a DOS file position is 32-bit), so
// every offset and compressed size an entry holds fits 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zipfmt/zipfmt.h"

namespace zipfmt {

// The bytes of an archive, read at any offset.
class byte_source {
public:
    virtual ~byte_source() = default;
    // The length of the source in bytes.
    virtual uint64_t size() const = 0;
    // Up to out.size() bytes from `offset` into `out`: how many arrived
    // (fewer only where the source ends); none after a read error.
    virtual std::optional<size_t> read_at(uint64_t offset, std::span<uint8_t> out) = 0;
};

// An archive held in memory.
class memory_source final : public byte_source {
public:
    explicit memory_source(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    std::optional<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override;

private:
    std::span<const uint8_t> bytes_;
};

// The largest source read: the last position a 32-bit file offset reaches.
constexpr uint64_t largest_source = 0xFFFFFFFF;

// What is wrong with an archive.  `entry` numbers entries from 1 in the order
// of the central directory; `offset` is a position in the source.
enum class fault_kind : uint8_t {
    read_failed,            // the source gave a read error at `offset`
    too_large,              // the source is 4 GiB or larger (values[0]: its size, if known)
    no_end_record,          // none found; `entry`: the local records the walk from the start counted
    ends_inside_record,     // no end record, and the walk's local record `entry` runs past the end
    ends_before_directory,  // no end record, and the walk ends in a part of a local header
    spans_disks,            // the end records name another disk
    directory_past_end,     // `offset`: the end record; values: the directory's size and offset
    count_too_large,        // values[0]: entries listed; `offset`: the directory, too small for them
    damaged_entry,          // central record `entry` at `offset` is no whole record inside the directory
    missing_zip64_field,    // central record `entry` at `offset` has markers but no ZIP64 extra field for them
    no_local_header,        // entry `entry` points at `offset`, where no local header stands
    local_central_disagree, // entry `entry`'s local header at `offset`: field `which`, values local, central
    runs_into_directory,    // entry `entry` from `offset` runs into the directory at values[0]
    overlap,                // entries `entry` and `other_entry` share the bytes at `offset`
    stopped,                // the progress asked to stop before entry `entry` (0: before the first)
};

// The header field two headers of an entry disagree on.
enum class header_field : uint8_t { none, compressed_size, uncompressed_size, crc, method, name };

struct fault {
    fault_kind kind = fault_kind::read_failed;
    uint64_t entry = 0;
    uint64_t other_entry = 0;
    uint64_t offset = 0;
    header_field which = header_field::none;
    uint64_t values[2] = {0, 0};
};

// One central directory entry with its true values: a field that holds the
// ZIP64 marker has its value from the entry's ZIP64 extra field.  Its name,
// extra field and comment stand one after the other in the directory's `parts`.
struct entry {
    central_header header;     // as the central directory holds it
    uint32_t parts_at = 0;     // where its name begins in directory::parts
    uint32_t csize = 0;        // compressed size
    uint64_t usize = 0;        // uncompressed size
    uint32_t local_offset = 0; // where its local header begins in the source (leading data counted)
    // The local record: fixed header, the local name and extra field (which
    // may differ from the central ones), the data and its data descriptor.
    uint32_t local_size = 0;
    // The extra field as an archive whose offsets fit 32 bits holds it: the
    // source's, less the local header offset of its ZIP64 extra field.
    uint16_t volume_eflen = 0;

    // The central record as such an archive holds it.
    uint32_t central_size() const {
        return uint32_t(central_header::fixed_size) + header.fnlen + volume_eflen + header.comlen;
    }
};

struct directory {
    std::vector<entry> entries;  // in the order of the central directory
    std::string parts;           // every entry's name, extra field and comment
    uint32_t start = 0;          // the first central record, in the source
    uint32_t shift = 0;          // bytes before the archive's start (a self-extractor's stub)

    std::string_view name(const entry& e) const { return {parts.data() + e.parts_at, e.header.fnlen}; }
    std::string_view extra(const entry& e) const {
        return {parts.data() + e.parts_at + e.header.fnlen, e.header.eflen};
    }
    std::string_view comment(const entry& e) const {
        return {parts.data() + e.parts_at + e.header.fnlen + e.header.eflen, e.header.comlen};
    }
};

// The reader's steps as they happen, for a caller that shows them.  A
// callback that returns false stops the reading with fault_kind::stopped.
class read_progress {
public:
    virtual ~read_progress() = default;
    // Without an end record: local record `k` (from 0) of the walk from the start.
    virtual void local_record_counted(uint64_t /*k*/) {}
    // The number of entries is known; none is read yet.
    virtual bool counted(uint64_t /*entries*/) { return true; }
    // Central record `k` (from 1) is about to be read.
    virtual void loading(uint64_t /*k*/) {}
    // Central record `k`'s header is read and whole; its name, extra field
    // and comment of `parts_size` bytes come next.
    virtual bool header_read(uint64_t /*k*/, uint64_t /*parts_size*/) { return true; }
};

struct read_result {
    std::optional<fault> failure;  // set: the directory is not to be used
    directory dir;
};

// Finds the end record (back over an archive comment), the ZIP64 end record
// and locator, and the leading data; reads the central directory by its
// size (an entry count capped or wrapped at 16 bits is taken from the
// records the size holds); reads and checks every entry's local record.
// Memory is reserved for `reserve_at_most` entries at most (the count comes
// from the archive), for more as they are read.
[[nodiscard]] read_result read_directory(byte_source& source, read_progress& progress,
                                         uint64_t reserve_at_most = 1u << 16);

}  // namespace zipfmt
