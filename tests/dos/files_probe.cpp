// Started by the start-up tests: prints the current drive and directory as
// DOS sees them, and the host directory behind them.
#include "dos/dos.h"
#include "dos/machine/internal.h"

#include <string>

int main(int argc, char** argv) {
    dos::start(argc, argv);
    std::string dir;
    (void)dos::get_current_directory(0, dir);  // the current drive always answers
    std::string line = std::string(1, char('A' + dos::current_drive())) + ":\\" + dir + "\n" +
                       dos::internal::host_current_directory() + "\n";
    uint32_t done = 0;
    (void)dos::write(1, line.data(), uint32_t(line.size()), done);  // the test reads what arrived
    dos::terminate(0);
}
