// Started by the sharing tests: another process that holds a file open.
//
//   dos_share_holder open PATH MODE     opens PATH with MODE (a number such
//                                       as 0x12, access and sharing bits)
//   dos_share_holder create PATH        creates PATH (3Ch)
//   dos_share_holder exec PATH MODE PROGRAM
//                                       opens PATH with MODE, runs PROGRAM
//                                       through EXEC, closes PATH and opens
//                                       it with MODE again
//   dos_share_holder wait ...           waits for a key first, then as above
//
// Prints the DOS error code of its (last) open or create as a line, waits for
// a key, closes the handle and prints "closed", waits for another key and
// ends.  A closed standard input is a key.
#include "dos/dos.h"

#include <string>
#include <vector>

namespace {

void say(const std::string& line) { dos::print(line + "\n"); }

uint16_t open_as(const std::string& op, const std::string& path, const std::string& mode, uint16_t& handle) {
    if (op == "create") return dos::code(dos::create(path, 0, handle));
    return dos::code(dos::open(path, uint8_t(std::stoi(mode, nullptr, 0)), handle));
}

}  // namespace

int main(int argc, char** argv) {
    dos::start(argc, argv);
    std::vector<std::string> args = dos::arguments();
    if (args.size() > 1 && args[1] == "wait") {
        dos::read_key_no_echo();
        args.erase(args.begin() + 1);
    }
    if (args.size() < 3) {
        say("usage: dos_share_holder open|create|exec PATH [MODE [PROGRAM]]");
        dos::terminate(2);
    }
    std::string op = args[1], path = args[2], mode = args.size() > 3 ? args[3] : "0";
    uint16_t handle = 0;
    uint16_t err = open_as(op, path, mode, handle);
    if (op == "exec" && args.size() > 4) {
        uint16_t largest = 0;
        // Room for the child: a shrink that fails shows as EXEC's error.
        (void)dos::resize_memory(dos::get_psp(), 0x1000, largest);
        uint16_t ran = dos::code(dos::exec(args[4], std::string("\0\r", 2)));
        if (err == 0) (void)dos::close(handle);  // what the test asks about is the open after
        err = ran ? ran : open_as(op, path, mode, handle);
    }
    say(std::to_string(err));
    dos::read_key_no_echo();
    if (err == 0) (void)dos::close(handle);  // "closed" says only that the hold ended
    say("closed");
    dos::read_key_no_echo();
    dos::terminate(0);
}
