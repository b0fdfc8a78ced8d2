// The splitter's I/O block in its conventional memory: DOS reads the source
// into it and writes the volumes from it, so the data is never copied on the
// way.  Beside it the 8192-byte buffer that header and end record images pass
// through.
#pragma once

#include <array>
#include <cstdint>

namespace brisel {

constexpr uint32_t io_size = 8192;       // copies run in steps of this, one spinner character each
constexpr uint32_t block_size = 0xFFF0;  // the most one DOS call moves, in whole paragraphs

struct io_block {
    uint16_t segment = 0;                   // 0 until the block is obtained
    std::array<uint8_t, io_size> buffer{};  // header and end record images

    uint8_t* bytes() const;  // the block's first byte
};

// Takes the block from DOS once; later calls keep it.  False when DOS has
// no room for it.
bool obtain_io_block(io_block& io);

// INT 21h 3Fh into the block, `count` at most block_size: reads until `count`
// bytes arrived or the file ends.  0 or the DOS error code.
uint16_t block_read(const io_block& io, uint16_t handle, uint32_t count, uint32_t& done);
// INT 21h 40h from the block, one call.  0 or the DOS error code.
uint16_t block_write(const io_block& io, uint16_t handle, uint32_t count, uint32_t& done);

// Moves the file pointer to `position` from the start: 0, or the DOS error
// code (a seek error when DOS put the pointer elsewhere).
uint16_t seek_to(uint16_t handle, uint32_t position);

}  // namespace brisel
