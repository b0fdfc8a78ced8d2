// How a run of brisel ends, and the one way a step reports a failure.
#pragma once

#include <cstdint>
#include <string_view>

namespace brisel {

// The exit codes.  A step that returns `success` has done its part and the
// run goes on; any other value goes back to main, which ends the run with it.
enum class exit_code : uint8_t {
    success = 0,
    failure = 1,          // every error but one
    no_scratch_file = 2,  // C_DIR.CDR cannot be made
};

// Puts `message` on the screen and gives exit_code::failure.
exit_code fail(std::string_view message);

}  // namespace brisel
