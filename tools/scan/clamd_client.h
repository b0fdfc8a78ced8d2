// A ClamAV daemon's own protocol, spoken directly: one connection per file,
// the file handed over by descriptor on a local socket (zFILDES) or sent
// over TCP (zINSTREAM), as clamdscan --fdpass and --stream do.  Speaking it
// here saves clamdscan's start (about 4 ms, most of a small scan).
//
// Every exchange has a deadline: connecting, sending and each reply are
// waited for only until it, so a daemon that freezes, trickles or drops off
// the network never holds the scan longer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace clamd_client {

struct address {
    std::string local_socket;                // used when set
    std::string tcp_port;                    // else this port
    std::vector<std::string> tcp_addresses;  // on the first of these that answers; none: this machine
};

using deadline = std::chrono::steady_clock::time_point;

// The daemon's answer for one file.
struct answer {
    enum class kind {
        clean,        // "fd[N]: OK" or "stream: OK", as asked
        found,        // "...: NAME FOUND"; `text` is NAME
        error,        // anything else, or the connection failed midway; `text` says what
        no_answer,    // no daemon took the connection
        timeout,      // the deadline passed first; the connection is closed
        interrupted,  // a signal came while waiting
    };
    kind what;
    std::string text;
};

// Scans the open file `fd` (a regular file, read from where it stands).
// For a local socket, `instance` is set as by ping() for the daemon that
// took the connection.
answer scan(const address& daemon, int fd, deadline until, std::string* instance = nullptr);

// Whether a daemon answers there (zPING) before `until`: `clean` for its
// PONG.  For a local socket, `instance` is set to what identifies the
// running daemon process (empty when its process cannot be seen from here).
answer ping(const address& daemon, deadline until, std::string* instance = nullptr);

}  // namespace clamd_client
