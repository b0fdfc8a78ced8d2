// The upload's description for the BBS's file base: FILE_ID.DIZ, else
// DESC.SDI, in the top directory of the unpacked upload (any case, as the
// layer finds names), as stored but held to the convention: at most 10 lines
// of at most 45 characters, each ended by CR LF, every control byte but the
// line ends shown as '?', nothing after a Ctrl-Z (DOS's end of text).
#include <cstdint>
#include <string>
#include <string_view>

#include "checker/checker.h"
#include "dos/dos.h"

namespace checker {

namespace {

constexpr size_t most_lines = 10, most_characters = 45;
constexpr uint32_t most_read = 64 * 1024;  // far more than 10 lines of 45

std::string conventional(std::string_view stored) {
    stored = stored.substr(0, stored.find('\x1A'));
    std::string out;
    size_t lines = 0;
    for (size_t at = 0; at < stored.size() && lines < most_lines; ++lines) {
        size_t end = stored.find_first_of("\r\n", at);
        std::string_view line = stored.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        for (char c : line.substr(0, most_characters))
            out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
        out += "\r\n";
        if (end == std::string_view::npos) break;
        at = end + (stored.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

bool read_start(const std::string& path, std::string& bytes) {
    uint16_t handle = 0;
    if (dos::open(path, dos::open_mode::read, handle) != dos::error::none) return false;
    bytes.assign(most_read, '\0');
    uint32_t done = 0;
    bool read = dos::read(handle, bytes.data(), most_read, done) == dos::error::none;
    (void)dos::close(handle);  // opened for reading: nothing to lose
    bytes.resize(done);
    return read;
}

}  // namespace

void take_description(const run_options& options, run_tallies& tally, const std::string& work_dir) {
    if (options.diz_path.empty()) return;
    for (std::string_view name : {"FILE_ID.DIZ", "DESC.SDI"}) {
        const std::string path = work_dir + "\\" + std::string(name);
        std::string stored;
        if (file_exists(path) && read_start(path, stored)) {
            tally.description = conventional(stored);
            tally.has_description = true;
            return;
        }
    }
}

void write_description(const run_options& options, const run_tallies& tally) {
    if (options.diz_path.empty() || !tally.has_description) return;
    uint16_t handle = 0;
    uint32_t done = 0;
    const std::string& text = tally.description;
    bool written = dos::create(options.diz_path, 0, handle) == dos::error::none;
    if (written) {
        written = dos::write(handle, text.data(), uint32_t(text.size()), done) == dos::error::none &&
                  done == text.size();
        written = dos::close(handle) == dos::error::none && written;
        if (!written) (void)dos::remove(options.diz_path);  // never half a description
    }
    if (written) return;
    colour(light_red);
    say("Unable to write the description " + options.diz_path + "!");
}

}  // namespace checker
