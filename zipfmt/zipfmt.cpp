#include "zipfmt/zipfmt.h"

namespace zipfmt {

local_header read_local(const uint8_t* p) {
    local_header h;
    h.signature = get32(p + 0);
    h.vneed = get16(p + 4);
    h.bflag = get16(p + 6);
    h.method = get16(p + 8);
    h.ftime = get16(p + 10);
    h.fdate = get16(p + 12);
    h.crc = get32(p + 14);
    h.csize = get32(p + 18);
    h.usize = get32(p + 22);
    h.fnlen = get16(p + 26);
    h.eflen = get16(p + 28);
    return h;
}

void write_local(uint8_t* p, const local_header& h) {
    put32(p + 0, h.signature);
    put16(p + 4, h.vneed);
    put16(p + 6, h.bflag);
    put16(p + 8, h.method);
    put16(p + 10, h.ftime);
    put16(p + 12, h.fdate);
    put32(p + 14, h.crc);
    put32(p + 18, h.csize);
    put32(p + 22, h.usize);
    put16(p + 26, h.fnlen);
    put16(p + 28, h.eflen);
}

central_header read_central(const uint8_t* p) {
    central_header h;
    h.central_sig = get32(p + 0);
    h.vmade = get16(p + 4);
    h.vneed = get16(p + 6);
    h.bflag = get16(p + 8);
    h.method = get16(p + 10);
    h.ftime = get16(p + 12);
    h.fdate = get16(p + 14);
    h.crc = get32(p + 16);
    h.csize = get32(p + 20);
    h.usize = get32(p + 24);
    h.fnlen = get16(p + 28);
    h.eflen = get16(p + 30);
    h.comlen = get16(p + 32);
    h.dnum_st = get16(p + 34);
    h.iatt = get16(p + 36);
    h.xatt = get32(p + 38);
    h.local_offset = get32(p + 42);
    return h;
}

void write_central(uint8_t* p, const central_header& h) {
    put32(p + 0, h.central_sig);
    put16(p + 4, h.vmade);
    put16(p + 6, h.vneed);
    put16(p + 8, h.bflag);
    put16(p + 10, h.method);
    put16(p + 12, h.ftime);
    put16(p + 14, h.fdate);
    put32(p + 16, h.crc);
    put32(p + 20, h.csize);
    put32(p + 24, h.usize);
    put16(p + 28, h.fnlen);
    put16(p + 30, h.eflen);
    put16(p + 32, h.comlen);
    put16(p + 34, h.dnum_st);
    put16(p + 36, h.iatt);
    put32(p + 38, h.xatt);
    put32(p + 42, h.local_offset);
}

end_record read_end(const uint8_t* p) {
    end_record e;
    e.signature = get32(p + 0);
    e.disk = get16(p + 4);
    e.cd_disk = get16(p + 6);
    e.disk_entries = get16(p + 8);
    e.total_entries = get16(p + 10);
    e.cd_size = get32(p + 12);
    e.cd_offset = get32(p + 16);
    e.comment_len = get16(p + 20);
    return e;
}

void write_end(uint8_t* p, const end_record& e) {
    put32(p + 0, e.signature);
    put16(p + 4, e.disk);
    put16(p + 6, e.cd_disk);
    put16(p + 8, e.disk_entries);
    put16(p + 10, e.total_entries);
    put32(p + 12, e.cd_size);
    put32(p + 16, e.cd_offset);
    put16(p + 20, e.comment_len);
}

}  // namespace zipfmt
