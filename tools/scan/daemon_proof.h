// What the running ClamAV daemon does, found out by asking it, not by
// reading its configuration: a daemon keeps the settings it was started
// with until it is started again, whatever its clamd.conf says meanwhile.
//
// Two small archives made in memory for each test, their contents random so
// that the daemon's cache of clean files never answers for them: one whose
// members are encrypted must come back as Heuristics.Encrypted.*, one
// nested deeper than the daemon's recursion limit as
// Heuristics.Limits.Exceeded.*.
//
// A daemon on a local socket, once it passed, is remembered by what
// identifies its running process (this boot, its PID and its start time)
// in a small file of this user's, so that the test costs once per daemon
// start, not once per scan; a daemon started again is another and is
// tested again.  A daemon reached over TCP cannot be told from another
// behind the same address, so it is tested on every run.
#pragma once

#include <string>

#include "tools/scan/clamd_client.h"

namespace daemon_proof {

struct outcome {
    enum class kind {
        proven,       // it reports both
        refused,      // it passed one as clean; `text` names the setting it lacks
        timeout,      // no answer before the deadline
        interrupted,  // a signal came meanwhile
        failed,       // it answered something else; `text` is that
    };
    kind what;
    std::string text;
    int depth = 0;  // how deep the nested archive went
};

// Tests the daemon at `daemon` whose recursion limit its configuration
// gives as `max_recursion`.
outcome prove(const clamd_client::address& daemon, int max_recursion, clamd_client::deadline until);

// Whether the daemon process `instance` on the local socket `socket` has
// passed before; remembering it.  An empty instance is never remembered.
bool remembered(const std::string& socket, const std::string& instance);
void remember(const std::string& socket, const std::string& instance);

}  // namespace daemon_proof
