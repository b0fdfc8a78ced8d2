/*
 * Drives a detached tmux session through shell, its commands going to a socket named after the
 * object's temporary directory. start must succeed before keys and screen reads have a window to
 * act on; wait_for then polls screen until the text shows up. The destructor ends the server and
 * removes the directory.
 */
#include "tests/support/terminal.h"

#include "tests/support/run.h"

#include <chrono>
#include <thread>

namespace support {

namespace {
// The window's name inside its server.
const char* const window = "t";
}  // namespace

bool terminal::available() { return shell("command -v tmux >/dev/null 2>&1") == 0; }

terminal::terminal(const std::string& tag)
    : dir_(temp_dir(tag + "-tty")), socket_("suite-" + dir_.filename().string()) {}

terminal::~terminal() {
    shell(tmux("kill-server") + " >/dev/null 2>&1");
    // With an error code, a failed removal doesn't throw, which in a destructor would end the test
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string terminal::tmux(const std::string& args) const {
    return "tmux -L " + shell_quote(socket_) + " " + args;
}

bool terminal::start(const std::string& command, int columns, int rows) {
    return shell(tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s " +
                      window + " " + shell_quote(command))) == 0;
}

std::string terminal::screen(int history_lines) {
    std::filesystem::path out = dir_ / "screen.txt";
    std::string from = history_lines > 0 ? " -S -" + std::to_string(history_lines) : "";
    shell(tmux("capture-pane -p" + from + " -t " + window) + " >" + shell_quote(out.string()) + " 2>/dev/null");
    std::string text = read_file(out);
    std::filesystem::remove(out);
    return text;
}

bool terminal::wait_for(const std::string& text, std::string& shown, size_t occurrences, double seconds,
                        int history_lines) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        shown = screen(history_lines);
        size_t count = 0;
        // Stepping on by one character counts overlapping matches: aa is found twice in aaa.
        for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++count;
        if (count >= occurrences) return true;
        // Checked after the read, so even a wait of zero seconds looks once.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// The names go in unquoted so that the shell splits Escape Enter into two keys.
void terminal::send_keys(const std::string& names) {
    shell(tmux("send-keys -t " + std::string(window) + " " + names));
}

// With -l tmux takes the text literally, so Enter types five letters.
void terminal::type(const std::string& text) {
    shell(tmux("send-keys -t " + std::string(window) + " -l " + shell_quote(text)));
}

}  // namespace support
