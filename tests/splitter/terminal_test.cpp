// brisel at a real terminal (tmux, 80 x 25): every prompt is on the screen
// before its key is read, keys are taken without echo.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/run.h"
#include "tests/splitter/zip_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs brisel in a detached tmux session and plays the user, typing keys and reading the screen as
// text. SetUp takes a fresh directory and derives the tmux socket's name from it, so the session
// has a server of its own. A key is sent only after shows has found the prompt it answers; the
// files checked in between tell what was written before that key.
class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (support::shell("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is missing";
        drive = support::temp_dir("brisel-tty");
        socket = "brisel-" + drive.filename().string();
    }
    void TearDown() override {
        // TearDown runs after a skip too; socket is then still empty and there is no server to
        // stop.
        if (!socket.empty()) support::shell(tmux("kill-server") + " >/dev/null 2>&1");
        fs::remove_all(drive);
    }
    std::string tmux(const std::string& rest) { return "tmux -L " + support::shell_quote(socket) + " " + rest; }
    std::string screen() {
        fs::path out = drive / "screen.txt";
        support::shell(tmux("capture-pane -p -t t") + " > " + support::shell_quote(out.string()));
        return support::read_file(out);
    }
    // Waits until the screen shows `text` (a few seconds at most).
    bool shows(const std::string& text) {
        // 200 tries with 25 ms between them make about 5 seconds, plus the time of the captures.
        for (int i = 0; i < 200; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    void keys(const std::string& k) { support::shell(tmux("send-keys -t t -l " + support::shell_quote(k))); }
    fs::path drive;
    std::string socket;
};

TEST_F(Terminal, PromptsWaitForTheirKeys) {
    // 700 and 600 bytes cannot share a volume of 1000, so there is a second volume and a prompt
    // before it.
    fixture::archive a = fixture::make_archive({fixture::member("FIRST.TXT", std::string(700, 'f')),
                                                fixture::member("SECOND.TXT", std::string(600, 's'))});
    support::write_file(drive / "SRC.ZIP", a.bytes);
    // The sleep keeps the pane open once brisel has ended; otherwise the session would close and
    // EXIT=0 could not be captured.
    std::string cmd = "cd " + support::shell_quote(drive.string()) + " && DOS_DRIVE_C=" +
                      support::shell_quote(drive.string()) + " DOS_COLOR=never DOS_SPEAKER=off " +
                      support::shell_quote(support::bin("brisel")) + " SRC.ZIP .\\\\ -m1000; echo EXIT=$?; sleep 60";
    ASSERT_EQ(support::shell(tmux("new-session -d -x 80 -y 25 -s t " + support::shell_quote(cmd))), 0);

    ASSERT_TRUE(shows("any other key to continue:")) << screen();
    EXPECT_EQ(screen().find("Hit ANY KEY"), std::string::npos) << "went on without a key";
    keys("y");
    ASSERT_TRUE(shows("Hit ANY KEY to begin:")) << screen();
    EXPECT_NE(screen().find("Compressed size: 0000000700, CRC:"), std::string::npos) << screen();
    EXPECT_FALSE(fs::exists(drive / "NEWZIP00.ZIP")) << "a volume before the key";
    keys("x");
    ASSERT_TRUE(shows("Press ANY KEY to make next file:")) << screen();
    EXPECT_TRUE(fs::exists(drive / "NEWZIP00.ZIP"));
    EXPECT_FALSE(fs::exists(drive / "NEWZIP01.ZIP")) << "the second volume before the key";
    keys("z");
    ASSERT_TRUE(shows("EXIT=0")) << screen();
    std::string s = screen();
    EXPECT_NE(s.find("Filling of these .ZIP files done successfully."), std::string::npos) << s;
    // An echoed key would stand right after its prompt.
    EXPECT_EQ(s.find("continue:y"), std::string::npos) << "the key was echoed";
    EXPECT_EQ(support::read_file(drive / "NEWZIP00.ZIP"), fixture::expected_volume(a, {0}));
    EXPECT_EQ(support::read_file(drive / "NEWZIP01.ZIP"), fixture::expected_volume(a, {1}));
}

}  // namespace
