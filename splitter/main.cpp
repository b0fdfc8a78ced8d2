// brisel, the archive splitter: reads one ZIP archive and writes its members,
// largest first, into numbered complete ZIP archives (volumes) that each stay
// under a size limit: the -m value, or the free space of the destination disk.
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "splitter/command_line.h"
#include "splitter/read_zip.h"
#include "splitter/run_state.h"
#include "splitter/screen.h"
#include "splitter/usage.h"
#include "splitter/write_volumes.h"

namespace {

using namespace brisel;

// The run in its steps: the command line, loading and ordering the source,
// then planning and writing the volumes.  The first step that fails ends it.
exit_code split(run_state& run, const std::vector<std::string>& words) {
    install_break_handler(run);
    say("Brisel V1.0\n");
    exit_code code = read_command_line(words, run.options);
    if (code == exit_code::success) code = load_source(run);
    if (code == exit_code::success) code = refuse_source_as_output(run.options, run.source, run.volume);
    if (code == exit_code::success) {
        offer_listing(run);
        code = write_volumes(run.options, run.source, run.volume, run.io);
    }
    if (code == exit_code::success) {
        close_source(run.source);
        say("Filling of these .ZIP files done successfully.\n\a");
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    dos::start(argc, argv);
    dos::answer_gnu_option(argc, argv, "brisel", usage_text());
    run_state run;
    const exit_code code = split(run, command_words(argc, argv));
    close_source(run.source);
    flush_out();
    dos::terminate(uint8_t(code));
}
