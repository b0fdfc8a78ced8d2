// The layer's break rule as a program of the suite meets it at its key
// waits: brisel at its prompts ends at once on SIGINT or SIGTERM, with its
// input an open pipe that holds no key and in a terminal, which it gives
// back as it was.  What brisel itself does about a break (its message, its
// exit code, what it cleans up) is brisel's own; here only that it ends,
// not with 0, and asks nothing more.  fendo's stop is tested with fendo,
// dravnik's own handler with dravnik, and every kind of wait with dosdemo.
#include "tests/support/run.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string first_prompt = "Press 'Y' to display list of filenames, or any other key to continue:";
const std::string second_prompt = "Hit ANY KEY to begin:";

// A source archive of two stored members, in a drive of its own.
fs::path brisel_drive() {
    fs::path drive = support::temp_dir("brisel-break");
    std::string py = "import zipfile\n"
                     "with zipfile.ZipFile('SRC.ZIP', 'w') as z:\n"
                     "    z.writestr('FIRST.TXT', b'f' * 700)\n"
                     "    z.writestr('SECOND.TXT', b's' * 600)\n";
    support::write_file(drive / "make.py", py);
    EXPECT_EQ(support::shell("cd " + support::shell_quote(drive.string()) + " && python3 make.py && rm make.py"), 0);
    return drive;
}

std::string brisel_command(const fs::path& drive) {
    return "env DOS_DRIVE_C=" + support::shell_quote(drive.string()) + " DOS_COLOR=never DOS_SPEAKER=off " +
           support::shell_quote(support::bin("brisel")) + " SRC.ZIP 'C:\\OUT\\' -m1000";
}

TEST(BriselBreak, ASignalAtAPromptEndsItWithAnOpenPipeForInput) {
    struct row {
        std::string keys, prompt;
        const char* signal;
    } rows[] = {
        {"", first_prompt, "INT"},
        {"", first_prompt, "TERM"},
        {"n", second_prompt, "TERM"},
    };
    for (const row& r : rows) {
        fs::path drive = brisel_drive();
        fs::create_directory(drive / "OUT");
        const std::string d = support::shell_quote(drive.string());
        std::string script =
            "cd " + d + " && mkfifo keys || exit 1\n"
            "exec 3<>keys\n" +
            brisel_command(drive) + " <keys >out 2>&1 &\n"
            "p=$!\n"
            "printf %s " + support::shell_quote(r.keys) + " >&3\n"
            "n=0; until grep -qF -- " + support::shell_quote(r.prompt) +
            " out 2>/dev/null || [ $n -ge 200 ]; do sleep 0.05; n=$((n + 1)); done\n"
            "sleep 0.2\n"
            "kill -" + r.signal + " $p\n"
            "n=0; while kill -0 $p 2>/dev/null && [ $n -lt 20 ]; do sleep 0.05; n=$((n + 1)); done\n"
            "kill -0 $p 2>/dev/null && { echo late >late; kill -KILL $p; }\n"
            "wait $p; echo $? >rc; exec 3>&-\n";
        EXPECT_EQ(support::shell("timeout 60 sh -c " + support::shell_quote(script)), 0);
        std::string out = support::read_file(drive / "out");
        std::string what = r.prompt + " " + r.signal;
        EXPECT_FALSE(fs::exists(drive / "late")) << what;
        EXPECT_NE(out.find(r.prompt), std::string::npos) << what << "\n" << out;
        EXPECT_NE(support::read_file(drive / "rc"), "0\n") << what;
        // Nothing asked after the signal.
        EXPECT_EQ(out.find(r.prompt == first_prompt ? second_prompt : "Press ANY KEY"), std::string::npos)
            << what << "\n" << out;
        fs::remove_all(drive);
    }
}

TEST(BriselBreak, ASignalAtAPromptInATerminalGivesItBack) {
    if (!support::terminal::available()) GTEST_SKIP() << "tmux is missing";
    fs::path drive = brisel_drive();
    fs::create_directory(drive / "OUT");
    const std::string d = support::shell_quote(drive.string());
    support::terminal term("brisel-break");
    std::string run = "echo $$ > pid; exec " + brisel_command(drive);
    ASSERT_TRUE(term.start("cd " + d + " && stty -g > before; sh -c " + support::shell_quote(run) +
                           "; echo EXIT=$?; stty -g > after.new && mv after.new after; sleep 60"));
    std::string shown;
    ASSERT_TRUE(term.wait_for(first_prompt, shown)) << shown;
    std::string pid = support::read_file(drive / "pid");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    EXPECT_EQ(support::shell("kill -INT " + pid), 0);
    ASSERT_TRUE(term.wait_for("EXIT=", shown, 1, 2)) << shown;
    EXPECT_EQ(shown.find("EXIT=0\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(second_prompt), std::string::npos) << shown;
    for (int i = 0; i < 100 && !fs::exists(drive / "after"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(support::read_file(drive / "before").empty());
    EXPECT_EQ(support::read_file(drive / "before"), support::read_file(drive / "after"));
    fs::remove_all(drive);
}

}  // namespace
