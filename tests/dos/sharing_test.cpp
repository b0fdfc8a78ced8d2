// SHARE's sharing modes between processes: another program on the layer
// holds a file open while this one opens, creates, deletes and renames it.
#include "tests/dos/files_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace files_test {
namespace {

namespace om = dos::open_mode;

// dos_share_holder running beside the test, on the same drives; its
// standard input and output are pipes of the test's.
class holder {
public:
    explicit holder(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> words = {support::bin("dos_share_holder")};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> env = {"DOS_DRIVE_C=" + c_root.string(), "DOS_DRIVE_D=" + d_root.string(),
                                        "DOS_COLOR=never", "DOS_SPEAKER=off", "PATH=/usr/bin:/bin"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        std::vector<char*> argv, envp;
        for (auto& w : words) argv.push_back(w.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        keys_ = in[1];
        output_ = out[0];
    }
    ~holder() {
        if (keys_ >= 0) ::close(keys_);  // a closed input lets it end
        end();
        if (output_ >= 0) ::close(output_);
    }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

    // The next line it prints, "<timeout>" after ten seconds of nothing.
    std::string line() {
        std::string text;
        char c = 0;
        while (text.empty() || text.back() != '\n') {
            struct pollfd p = {output_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0 || ::read(output_, &c, 1) != 1) return "<timeout>";
            text.push_back(c);
        }
        text.pop_back();
        return text;
    }
    // A key: the holder goes on (closes its handle and says "closed", or
    // opens after "wait").
    void key() { (void)!::write(keys_, "k", 1); }
    std::string close_handle() {
        key();
        return line();
    }
    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        end();
    }

private:
    void end() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int keys_ = -1, output_ = -1;
};

std::string mode_arg(uint8_t mode) { return std::to_string(mode); }

// What a second open, create, delete or rename of a file gets while the file
// is held: one column per operation below, '.' it succeeds, 'x' it fails
// with 32 and changes nothing.  The same table holds for a handle of this
// program and for one of another process.
struct operation {
    const char* name;
    uint8_t mode;  // for the opens
};
const operation operations[] = {
    {"read", om::read},
    {"write", om::write},
    {"read/write", om::read_write},
    {"read deny-write", om::read | om::deny_write},
    {"read deny-all", om::read | om::deny_all},
    {"read deny-read", om::read | om::deny_read},
    {"read/write deny-none", om::read_write | om::deny_none},
    {"read/write deny-all", om::read_write | om::deny_all},
    {"create", 0},
    {"delete", 0},
    {"rename", 0},
};

struct held_row {
    const char* name;
    bool created;  // held through create (3Ch), else opened with `mode`
    uint8_t mode;
    const char* outcomes;  // one character per operation
};
const held_row held_rows[] = {
    // read write rw  r/DW r/DA r/DR rw/DN rw/DA create delete rename
    {"compatibility read", false, om::read, "....xx.x..."},
    {"compatibility write", false, om::write, "...xx..x..."},
    {"compatibility read/write", false, om::read_write, "...xxx.x..."},
    {"created", true, 0, "...xxx.x..."},
    {"read/write deny-none", false, om::read_write | om::deny_none, "...xxx.x..."},
    {"read deny-write", false, om::read | om::deny_write, ".xx.xxxxxxx"},
    {"read deny-read", false, om::read | om::deny_read, "x.xxxxxxx.."},
    {"read/write deny-all", false, om::read_write | om::deny_all, "xxxxxxxxxxx"},
};

// One operation on `file` (a DOS path): its DOS error code; what it opened
// or created is closed again.
uint16_t try_operation(const operation& op, const std::string& file, const std::string& renamed) {
    uint16_t h = 0;
    std::string name = op.name;
    if (name == "delete") return dos::code(dos::remove(file));
    if (name == "rename") return dos::code(dos::rename(file, renamed));
    const dos::error err = name == "create" ? dos::create(file, 0, h) : dos::open(file, op.mode, h);
    if (err == dos::error::none) {
        EXPECT_EQ(dos::close(h), 0);
    }
    return dos::code(err);
}

// Runs every operation of the table against a file held by `hold` (which
// opens it and returns a release), checking outcome and file after each.
template <class Hold>
void check_table(const fs::path& dir, const std::string& d, Hold hold) {
    const std::string file = d + "\\HELD.DAT", renamed = d + "\\MOVED.DAT";
    for (const held_row& row : held_rows) {
        for (size_t i = 0; i < std::size(operations); ++i) {
            const operation& op = operations[i];
            SCOPED_TRACE(std::string(row.name) + " held, then " + op.name);
            fs::remove(dir / "MOVED.DAT");
            touch(dir / "HELD.DAT", "kept data");
            auto release = hold(row, file);
            std::string held_data = support::read_file(dir / "HELD.DAT");
            uint16_t err = try_operation(op, file, renamed);
            bool refused = row.outcomes[i] == 'x';
            EXPECT_EQ(err, refused ? 32 : 0);
            std::string name = op.name;
            if (refused) {
                EXPECT_EQ(support::read_file(dir / "HELD.DAT"), held_data);
                EXPECT_FALSE(fs::exists(dir / "MOVED.DAT"));
            } else if (name == "create") {
                EXPECT_EQ(support::read_file(dir / "HELD.DAT"), "");
            } else if (name == "delete" || name == "rename") {
                EXPECT_FALSE(fs::exists(dir / "HELD.DAT"));
                EXPECT_EQ(fs::exists(dir / "MOVED.DAT"), name == "rename");
            }
            release();
        }
    }
}

// The row's handle, opened by this program; closed by what it returns.
std::function<void()> hold_here(const held_row& row, const std::string& file) {
    uint16_t h = 0;
    EXPECT_EQ(row.created ? dos::create(file, 0, h) : dos::open(file, row.mode, h), 0);
    return [h] { EXPECT_EQ(dos::close(h), 0); };
}

TEST(Sharing, TableHoldsForTheProgramsOwnHandles) {
    fs::path dir;
    std::string d = test_dir(dir);
    for (const held_row& row : held_rows) ASSERT_EQ(std::strlen(row.outcomes), std::size(operations)) << row.name;
    check_table(dir, d, hold_here);
}

TEST(Sharing, TableHoldsForAnotherProcess) {
    fs::path dir;
    std::string d = test_dir(dir);
    check_table(dir, d, [](const held_row& row, const std::string& file) {
        auto other = std::make_shared<holder>(row.created ? std::vector<std::string>{"create", file}
                                                          : std::vector<std::string>{"open", file, mode_arg(row.mode)});
        EXPECT_EQ(other->line(), "0");
        return [other] { other->close_handle(); };
    });
}

// What a run uses to tell a live run's file from one left behind: a file it
// holds deny-all is refused to every other process while the holder lives,
// and free once its handle is closed or the holder is killed outright.
TEST(Sharing, ADenyAllHolderReleasesAtCloseAndAtDeath) {
    fs::path dir;
    std::string d = test_dir(dir);
    const std::string file = d + "\\RUN.LCK";
    touch(dir / "RUN.LCK", "pid 1");
    auto open_deny_all = [&] {
        uint16_t h = 0;
        dos::error err = dos::open(file, om::read_write | om::deny_all, h);
        if (err == dos::error::none) {
            EXPECT_EQ(dos::close(h), 0);
        }
        return err;
    };
    {
        holder first({"open", file, mode_arg(om::read_write | om::deny_all)});
        ASSERT_EQ(first.line(), "0");
        EXPECT_EQ(open_deny_all(), 32);
        EXPECT_EQ(first.close_handle(), "closed");
        EXPECT_EQ(open_deny_all(), 0);  // the holder still runs
    }
    for (std::string op : {"open", "create"}) {
        SCOPED_TRACE(op);
        holder killed({op, file, mode_arg(om::read_write | om::deny_all)});
        ASSERT_EQ(killed.line(), "0");
        // A created file is held too: its handle denies nothing, but no open
        // can deny what the handle does.
        EXPECT_EQ(open_deny_all(), 32);
        killed.kill();
        EXPECT_EQ(open_deny_all(), 0);
        uint16_t h = 0;
        ASSERT_EQ(dos::create(file, 0, h), 0);
        EXPECT_EQ(dos::close(h), 0);
    }
}

// Of several processes that open one file deny-all at the same moment,
// exactly one gets it.
TEST(Sharing, RacingDenyAllOpensLetExactlyOneIn) {
    fs::path dir;
    std::string d = test_dir(dir);
    const std::string file = d + "\\SWAP.$$$";
    touch(dir / "SWAP.$$$");
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<holder>> racers;
        for (int i = 0; i < 8; ++i)
            racers.push_back(std::make_unique<holder>(
                std::vector<std::string>{"wait", "open", file, mode_arg(om::read_write | om::deny_all)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them waiting
        for (auto& r : racers) r->key();
        std::map<std::string, int> answers;
        for (auto& r : racers) ++answers[r->line()];
        EXPECT_EQ(answers["0"], 1) << "round " << round;
        EXPECT_EQ(answers["32"], 7) << "round " << round;
    }
}

// A host child that EXEC starts carries no descriptor of its parent away:
// the parent's handle ends at its close although a grandchild that the
// child left running lives on.
TEST(Sharing, AChildOfExecHoldsNothingOfItsParent) {
    fs::path dir;
    std::string d = test_dir(dir);
    const std::string file = d + "\\HELD.DAT";
    touch(dir / "HELD.DAT", "data");
    touch(dir / "CHILD.SH", "#!/bin/sh\nsleep 60 </dev/null >/dev/null 2>&1 &\necho $! >\"$0.pid\"\n");
    fs::permissions(dir / "CHILD.SH", fs::perms::owner_all);
    uint16_t h = 0;
    {
        holder parent({"exec", file, mode_arg(om::read_write | om::deny_all), d + "\\CHILD.SH"});
        EXPECT_EQ(parent.line(), "0");  // its second open, after the child ran
        EXPECT_EQ(dos::open(file, om::read, h), 32);
        EXPECT_EQ(parent.close_handle(), "closed");
    }
    pid_t grandchild = std::stoi('0' + support::read_file(dir / "CHILD.SH.pid"));
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(::kill(grandchild, 0), 0);  // still running
    EXPECT_EQ(dos::open(file, om::read_write | om::deny_all, h), 0);
    EXPECT_EQ(dos::close(h), 0);
    ::kill(grandchild, SIGKILL);
}

// On a file system without locks the modes hold among the program's own
// handles as before, and another process's never fails an open.
TEST(Sharing, WithoutHostLocksOnlyTheProgramsOwnHandlesCount) {
    fs::path dir;
    std::string d = test_dir(dir);
    struct locks_off {
        locks_off() { dos::host_file_locks(false); }
        ~locks_off() { dos::host_file_locks(true); }
    } without;
    check_table(dir, d, hold_here);
    const std::string file = d + "\\HELD.DAT";
    holder other({"open", file, mode_arg(om::read_write | om::deny_all)});
    EXPECT_EQ(other.line(), "0");
    uint16_t h = 0;
    EXPECT_EQ(dos::open(file, om::read_write | om::deny_all, h), 0);
    EXPECT_EQ(dos::close(h), 0);
}

// A read-only file takes part like any other: its opens are for reading,
// and reading descriptors take the locks.
TEST(Sharing, AReadOnlyFileTakesPart) {
    fs::path dir;
    std::string d = test_dir(dir);
    const std::string file = d + "\\FROZEN.ZIP";
    touch(dir / "FROZEN.ZIP", "PK");
    ASSERT_EQ(dos::set_attributes(file, dos::attr::read_only), 0);
    uint16_t h = 0;
    {
        holder other({"open", file, mode_arg(om::read | om::deny_write)});
        EXPECT_EQ(other.line(), "0");
        EXPECT_EQ(dos::open(file, om::read, h), 0);
        EXPECT_EQ(dos::close(h), 0);
        EXPECT_EQ(dos::open(file, om::read | om::deny_all, h), 32);
    }
    holder other({"open", file, mode_arg(om::read | om::deny_all)});
    EXPECT_EQ(other.line(), "0");
    EXPECT_EQ(dos::open(file, om::read, h), 32);
    other.close_handle();
    EXPECT_EQ(dos::open(file, om::read, h), 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(dos::set_attributes(file, 0), 0);
}

}  // namespace
}  // namespace files_test
