// What the clamd.conf of a ClamAV daemon sets, as clamd itself reads it, and
// whether SCAN.EXE may trust that daemon with the checker's files.
//
// clamconf is the authority on how a configuration reads (it shares clamd's
// parser and defaults), but it takes about 15 ms, and the checker scans two
// directories per archive.  So a configuration in plain form is read here,
// with the defaults of the ClamAV these tables were taken from (1.4), and
// any other goes to clamconf.  The tests hold both readings equal, option by
// option, over a table of configurations and over every option here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clamd_conf {

// Every option the configuration language knows, with the values in effect
// as clamconf reports them: "yes" for a flag that is on, sizes in bytes,
// several values in the order given; an option that is off or unset has
// none.
using options = std::map<std::string, std::vector<std::string>, std::less<>>;

// The configuration without running anything, when every line is in plain
// form: blank, a comment, or an option known here set once to a value in
// its plain spelling (one word, no quotes; a flag yes, no, true, false, 1 or
// 0; a number without leading zeros; a size with K, M or G).  Anything else
// (quotes, a repeated or unknown option, a carriage return, the "Example"
// line, bytes outside printable ASCII) gives nothing: clamconf decides.
std::optional<options> read_plain(std::string_view text);

// clamconf's report of a configuration directory (its standard output and
// error together): the clamd.conf options, or nothing when clamconf could
// not read it, its ERROR lines then in `errors`.
std::optional<options> read_report(std::string_view report, std::string& errors);

// How to reach the daemon, and what its configuration lacks to report
// whatever it does not look at ("AlertExceedsMax yes", "no ExcludePath").
struct daemon {
    std::string local_socket;                // LocalSocket; empty when unset
    std::string tcp_port;                    // TCPSocket; empty when unset
    std::vector<std::string> tcp_addresses;  // TCPAddr, in order; none: this machine
    int max_recursion = 0;                   // MaxRecursion; 0: none
    std::vector<std::string> lacks;
};
daemon judge(const options& values);

// The names this reader knows, in clamconf's order (for the tests).
std::vector<std::string> known_names();

}  // namespace clamd_conf
