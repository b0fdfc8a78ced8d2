// A ClamAV daemon's own protocol, spoken directly: one connection per file,
// the file handed over by descriptor on a local socket (zFILDES) or sent
// over TCP (zINSTREAM), as clamdscan --fdpass and --stream do.  Speaking it
// here saves clamdscan's start (about 4 ms, most of a small scan).
#pragma once

#include <string>
#include <vector>

namespace clamd_client {

struct address {
    std::string local_socket;                // used when set
    std::string tcp_port;                    // else this port
    std::vector<std::string> tcp_addresses;  // on the first of these that answers; none: this machine
};

// The daemon's answer for one file.
struct answer {
    enum class kind {
        clean,      // "...: OK"
        found,      // "...: NAME FOUND"; `text` is NAME
        error,      // anything else, or the connection failed midway; `text` says what
        no_answer,  // no daemon took the connection
    };
    kind what;
    std::string text;
};

// Scans the open file `fd` (a regular file).
answer scan(const address& daemon, int fd);

// Whether a daemon answers there (zPING) within 5 seconds.
bool answers(const address& daemon);

}  // namespace clamd_client
