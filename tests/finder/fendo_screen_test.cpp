// fendo /S in a real terminal (tmux, 80 by 25): what the screen shows at a
// match prompt and after the search, where cursor moves overwrite rows.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        if (support::shell("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is missing";
        root = support::temp_dir("fendo-tmux");
        socket = "fendo-test-" + root.filename().string();
        std::string py =
            "import zipfile\n"
            "def pack(path, names):\n"
            "    with zipfile.ZipFile(path, 'w') as z:\n"
            "        for n in names: z.writestr(zipfile.ZipInfo(n, (1996, 2, 3, 16, 45, 0)), b'y' * 2048)\n"
            "pack('DOCS/MANUALS.ZIP', ['doc/GAME.DOC', 'OTHER.TXT'])\n"
            "pack('UTIL/TOOLS.ZIP', ['TOOL.EXE'])\n"
            "pack('ZZZ/LAST.ZIP', ['GAME.DOC'])\n";
        for (const char* d : {"DOCS", "UTIL", "ZZZ"}) fs::create_directories(root / d);
        support::write_file(root / "make.py", py);
        ASSERT_EQ(support::shell("cd " + support::shell_quote(root.string()) + " && python3 make.py && rm make.py"), 0);
    }
    void TearDown() override {
        if (!socket.empty()) tmux("kill-server");
        if (!root.empty()) fs::remove_all(root);
    }

    std::string tmux(const std::string& args) {
        auto out = root / ".tmux-out";
        support::shell("tmux -L " + socket + " " + args + " >" + support::shell_quote(out.string()) + " 2>/dev/null");
        std::string text = support::read_file(out);
        fs::remove(out);
        return text;
    }
    std::string screen() { return tmux("capture-pane -p -S -200 -t fendo"); }
    // Waits until the screen holds the text, at most 10 seconds.
    std::string wait_for(const std::string& text, size_t occurrences = 1) {
        std::string shown;
        for (int i = 0; i < 200; ++i) {
            shown = screen();
            size_t count = 0;
            for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++count;
            if (count >= occurrences) return shown;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "screen never showed: " << text << "\n" << shown;
        return shown;
    }

    fs::path root;
    std::string socket;
};

std::vector<std::string> rows(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(Screen, LiveDisplayOverwritesRowsAndStopsOnEsc) {
    std::string command = "cd " + support::shell_quote(root.string()) + " && DOS_DRIVE_C=" +
                          support::shell_quote(root.string()) + " DOS_SPEAKER=off " +
                          support::shell_quote(support::bin("fendo")) + " GAME.* /D/S; echo EXIT=$?; sleep 60";
    tmux("new-session -d -x 80 -y 25 -s fendo " + support::shell_quote(command));

    std::vector<std::string> at_prompt = rows(wait_for("Strike Esc to Quit"));
    // The archive's row went blank and the star line took it: the directory
    // line and the archive's display line are gone from it.
    const std::vector<std::string> expected = {
        "",
        "Searching for GAME.* in .ZIP files across current Disk",
        "",
        "*********************************************",
        "   Located GAME.DOC in C:\\DOCS\\MANUALS.ZIP   doc/GAME.DOC",
        std::string(19, ' ') + "2,048 Bytes   Feb  3 1996    4:45 pm",
        "*********************************************",
        "Strike Esc to Quit or any other key to continue",
    };
    auto heading = std::find(at_prompt.begin(), at_prompt.end(), expected[1]);
    ASSERT_NE(heading, at_prompt.end()) << screen();
    ASSERT_GE(at_prompt.end() - heading, 7);
    for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(*(heading + long(i) - 1), expected[i]) << i;

    tmux("send-keys -t fendo Enter");
    std::vector<std::string> second = rows(wait_for("Strike Esc to Quit", 2));
    // The first archive's line ends with its count over "Comparing "; the
    // next directory's line was written over by its archive's line.
    auto has = [&](const std::vector<std::string>& shown, const std::string& row) {
        return std::find(shown.begin(), shown.end(), row) != shown.end();
    };
    EXPECT_TRUE(has(second, "Continuing C:\\DOCS\\MANUALS.ZIP...... 1 matches found here!!")) << screen();
    EXPECT_TRUE(has(second, "Searching C:\\UTIL\\TOOLS.ZIP...... No match found here!!")) << screen();
    EXPECT_TRUE(has(second, "   Located GAME.DOC in C:\\ZZZ\\LAST.ZIP   GAME.DOC")) << screen();

    tmux("send-keys -t fendo Escape");
    std::vector<std::string> end = rows(wait_for("EXIT="));
    EXPECT_TRUE(has(end, "Located 2 occurences of GAME.* in *.ZIP files")) << screen();
    EXPECT_TRUE(has(end, "EXIT=0")) << screen();
    // Esc stopped the walk at once: the last archive's count never came.
    for (const auto& row : end) EXPECT_EQ(row.find("Continuing C:\\ZZZ"), std::string::npos) << screen();
}

}  // namespace

namespace {

TEST_F(Screen, AFunctionKeyAnswersTwoPrompts) {
    // F1 comes as two codes: the first answers this prompt, the second waits
    // and answers the next one at once.
    std::string command = "cd " + support::shell_quote((root / "DOCS").string()) + " && DOS_DRIVE_C=" +
                          support::shell_quote(root.string()) + " DOS_SPEAKER=off " +
                          support::shell_quote(support::bin("fendo")) + " '*.*'; echo EXIT=$?; sleep 60";
    tmux("new-session -d -x 80 -y 25 -s fendo " + support::shell_quote(command));
    wait_for("Strike Esc to Quit");
    tmux("send-keys -t fendo F1");
    std::vector<std::string> end = rows(wait_for("EXIT="));
    auto has = [&](const std::string& row) { return std::find(end.begin(), end.end(), row) != end.end(); };
    EXPECT_TRUE(has("***    Located OTHER.TXT in C:\\DOCS\\MANUALS.ZIP   OTHER.TXT")) << screen();
    EXPECT_TRUE(has("Located 2 occurences of *.* in *.ZIP files")) << screen();
    EXPECT_TRUE(has("EXIT=0")) << screen();
}

}  // namespace
