// libFuzzer target: the 8.3 name rules on arbitrary bytes.  The input is a
// pattern and a name separated by the first NUL.
#include "dos/files/disk.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nul = in.find('\0');
    std::string_view pattern = in.substr(0, nul);
    std::string_view name = nul == std::string_view::npos ? std::string_view{} : in.substr(nul + 1);

    if (dos::disk::fcb_form(pattern).size() != 11) std::abort();
    std::string upper = dos::disk::dos_upper(name);
    // Every valid name matches itself, and "*.*" matches every valid name.
    if (dos::disk::valid_83(upper) &&
        (!dos::disk::wildcard_match(upper, upper) || !dos::disk::wildcard_match("*.*", upper)))
        std::abort();
    dos::disk::wildcard_match(pattern, upper);

    // Whatever a program spells, the host name made of it is UTF-8 that
    // comes back as the same code page 437 text when it was code page 437.
    std::string host = dos::disk::host_name_for(name), back;
    if (host.find('\0') != std::string::npos && name.find('\0') == std::string_view::npos) std::abort();
    if (dos::disk::utf8_to_cp437(host, back) && host != name && back != name) std::abort();
    return 0;
}
