// A real terminal for whole-program tests: one command in a tmux window of
// its own size, its screen read back as text, keys sent to it.
#pragma once

#include <filesystem>
#include <string>

namespace support {

class terminal {
public:
    static bool available();  // tmux is installed

    // A tmux server of its own, under a name no other test shares.
    explicit terminal(const std::string& tag);
    ~terminal();  // ends the server and whatever runs in it
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    // Runs a shell command in a window of columns by rows; false when tmux refuses.
    bool start(const std::string& command, int columns = 80, int rows = 25);
    // The window's text, with as many lines above it as the history holds
    // up to history_lines.
    std::string screen(int history_lines = 0);
    // Waits until the screen shows text at least `occurrences` times, at most
    // `seconds`; `shown` is the last screen read.
    bool wait_for(const std::string& text, std::string& shown, size_t occurrences = 1, double seconds = 10,
                  int history_lines = 0);
    void send_keys(const std::string& names);  // tmux key names: Enter, Escape, F1
    void type(const std::string& text);        // the characters as they stand

private:
    std::string tmux(const std::string& args) const;

    std::filesystem::path dir_;  // the captured screens
    std::string socket_;
};

}  // namespace support
