// fendo /S in a real terminal (tmux, 80 by 25): what the screen shows at a
// match prompt and after the search, where cursor moves overwrite rows.
#include "tests/support/run.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!support::terminal::available()) GTEST_SKIP() << "tmux is missing";
        root = support::temp_dir("fendo-tmux");
        term = std::make_unique<support::terminal>("fendo");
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
        term.reset();
        if (!root.empty()) fs::remove_all(root);
    }

    // fendo with these arguments, from cwd below the drive's root.
    void start_fendo(const std::string& cwd, const std::string& args) {
        std::string command = "cd " + support::shell_quote((root / cwd).string()) + " && DOS_DRIVE_C=" +
                              support::shell_quote(root.string()) + " DOS_SPEAKER=off " +
                              support::shell_quote(support::bin("fendo")) + " " + args +
                              "; echo EXIT=$?; sleep 60";
        ASSERT_TRUE(term->start(command));
    }
    std::string screen() { return term->screen(history); }
    // Waits until the screen holds the text, at most 10 seconds.
    std::string wait_for(const std::string& text, size_t occurrences = 1) {
        std::string shown;
        if (!term->wait_for(text, shown, occurrences, 10, history))
            ADD_FAILURE() << "screen never showed: " << text << "\n" << shown;
        return shown;
    }

    static constexpr int history = 200;
    fs::path root;
    std::unique_ptr<support::terminal> term;
};

std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(Screen, LiveDisplayOverwritesRowsAndStopsOnEsc) {
    start_fendo("", "GAME.* /D/S");

    std::vector<std::string> at_prompt = rows_of(wait_for("Strike Esc to Quit"));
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

    term->send_keys("Enter");
    std::vector<std::string> second = rows_of(wait_for("Strike Esc to Quit", 2));
    // The first archive's line ends with its count over "Comparing "; the
    // next directory's line was written over by its archive's line.
    auto has = [&](const std::vector<std::string>& shown, const std::string& row) {
        return std::find(shown.begin(), shown.end(), row) != shown.end();
    };
    EXPECT_TRUE(has(second, "Continuing C:\\DOCS\\MANUALS.ZIP...... 1 matches found here!!")) << screen();
    EXPECT_TRUE(has(second, "Searching C:\\UTIL\\TOOLS.ZIP...... No match found here!!")) << screen();
    EXPECT_TRUE(has(second, "   Located GAME.DOC in C:\\ZZZ\\LAST.ZIP   GAME.DOC")) << screen();

    term->send_keys("Escape");
    std::vector<std::string> end = rows_of(wait_for("EXIT="));
    EXPECT_TRUE(has(end, "Located 2 occurences of GAME.* in *.ZIP files")) << screen();
    EXPECT_TRUE(has(end, "EXIT=0")) << screen();
    // Esc stopped the walk at once: the last archive's count never came.
    for (const auto& row : end) EXPECT_EQ(row.find("Continuing C:\\ZZZ"), std::string::npos) << screen();
}

}  // namespace

namespace {

// SIGINT or SIGTERM at a key wait in a terminal: the run stops there with
// its totals and exit code 0, and the terminal's settings are as before.
TEST_F(Screen, ASignalAtAKeyWaitStopsWithTheTerminalGivenBack) {
    struct row {
        const char* args;
        const char* waiting_for;
        const char* signal;
        const char* totals;
    } rows[] = {
        {"GAME.* /D", "Strike Esc to Quit", "INT", "Located 1 occurences of GAME.* in *.ZIP files"},
        {"", "[Press any key to continue]", "TERM", "FENDO may be used and passed on freely"},
    };
    auto files = support::temp_dir("fendo-tmux-files");
    for (const row& r : rows) {
        term = std::make_unique<support::terminal>("fendo");
        const std::string at = support::shell_quote(files.string());
        std::string run = "echo $$ > " + at + "/pid; exec env DOS_DRIVE_C=" + support::shell_quote(root.string()) +
                          " DOS_SPEAKER=off " + support::shell_quote(support::bin("fendo")) + " " + r.args;
        ASSERT_TRUE(term->start("cd " + support::shell_quote(root.string()) + " && stty -g > " + at +
                                "/before; sh -c " + support::shell_quote(run) + "; echo EXIT=$?; stty -g > " + at + "/after.new && mv " + at +
                                "/after.new " + at + "/after; sleep 60"));
        wait_for(r.waiting_for);
        std::string pid = support::read_file(files / "pid");
        while (!pid.empty() && pid.back() == '\n') pid.pop_back();
        EXPECT_EQ(support::shell(std::string("kill -") + r.signal + " " + pid), 0);
        std::vector<std::string> end = rows_of(wait_for("EXIT="));
        auto lines_with = [&](const std::string& text) {
            return std::count_if(end.begin(), end.end(),
                                 [&](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        EXPECT_EQ(lines_with(r.totals), 1) << screen();
        EXPECT_EQ(lines_with("EXIT=0"), 1) << screen();
        // Nothing was reported or asked after the signal.
        EXPECT_EQ(lines_with(r.waiting_for), 1) << screen();
        for (int i = 0; i < 100 && !fs::exists(files / "after"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(support::read_file(files / "before").empty());
        EXPECT_EQ(support::read_file(files / "before"), support::read_file(files / "after")) << r.args;
        fs::remove(files / "after");
    }
    fs::remove_all(files);
}

TEST_F(Screen, AFunctionKeyAnswersTwoPrompts) {
    // F1 comes as two codes: the first answers this prompt, the second waits
    // and answers the next one at once.
    start_fendo("DOCS", "'*.*'");
    wait_for("Strike Esc to Quit");
    term->send_keys("F1");
    std::vector<std::string> end = rows_of(wait_for("EXIT="));
    auto has = [&](const std::string& row) { return std::find(end.begin(), end.end(), row) != end.end(); };
    EXPECT_TRUE(has("***    Located OTHER.TXT in C:\\DOCS\\MANUALS.ZIP   OTHER.TXT")) << screen();
    EXPECT_TRUE(has("Located 2 occurences of *.* in *.ZIP files")) << screen();
    EXPECT_TRUE(has("EXIT=0")) << screen();
}

}  // namespace
