#include "splitter/io_block.h"

#include "dos/dos.h"

namespace brisel {

namespace {

constexpr uint16_t paragraph = 16;
constexpr uint16_t block_paragraphs = block_size / paragraph;
// The program's own block keeps at least 64 KB when it is shrunk.
constexpr uint16_t kept_paragraphs = 0x1000;
// A memory control block is one paragraph before the block it describes,
// with the block's size in paragraphs at this offset.
constexpr uint16_t mcb_paragraphs = 1, mcb_size_offset = 3;

}  // namespace

uint8_t* io_block::bytes() const { return dos::memory() + (uint32_t(segment) << 4); }

// Shrinks the program's own block, which DOS gave all free memory at start,
// and takes the I/O block from what that frees.
bool obtain_io_block(io_block& io) {
    if (io.segment != 0) return true;
    const uint16_t psp = dos::get_psp();
    uint16_t size = dos::peekw(uint16_t(psp - mcb_paragraphs), mcb_size_offset), largest = 0;
    if (size > block_paragraphs + kept_paragraphs + mcb_paragraphs)
        // Refused, it leaves the block as it was, and the allocation below
        // answers for that.
        (void)dos::resize_memory(psp, uint16_t(size - block_paragraphs - mcb_paragraphs), largest);
    return dos::allocate_memory(block_paragraphs, io.segment, largest) == dos::error::none;
}

uint16_t block_read(const io_block& io, uint16_t handle, uint32_t count, uint32_t& done) {
    done = 0;
    while (done < count) {
        uint16_t got = 0;
        const uint16_t err =
            dos::code(dos::read_far(handle, dos::far_ptr{uint16_t(done), io.segment}, uint16_t(count - done), got));
        if (err != 0) return err;
        if (got == 0) break;
        done += got;
    }
    return 0;
}

uint16_t block_write(const io_block& io, uint16_t handle, uint32_t count, uint32_t& done) {
    uint16_t put = 0;
    const uint16_t err = dos::code(dos::write_far(handle, dos::far_ptr{0, io.segment}, uint16_t(count), put));
    done = put;
    return err;
}

uint16_t seek_to(uint16_t handle, uint32_t position) {
    uint32_t at = 0;
    uint16_t err = dos::code(dos::seek(handle, dos::seek_from::start, int32_t(position), at));
    if (err == 0 && at != position) err = dos::code(dos::error::seek_error);
    return err;
}

}  // namespace brisel
