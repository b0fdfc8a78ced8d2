// libFuzzer target over the archive scan: the first byte picks the sought
// name, the rest is the archive that fendo searches with the live display on.
#include "finder/finder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

fs::path work_dir;

const char* const sought_names[] = {"*.*", "README.TXT", "A?C.D*", "*", "FOO.", "X*Y*Z.*"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Keys come from a closed input, so every prompt is answered at once and
    // never with Esc; the report text is not wanted.
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    work_dir = fs::temp_directory_path() / ("fuzz_fendo-" + std::to_string(std::random_device{}()));
    fs::create_directories(work_dir);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(work_dir, ignored);
    });
    // The DOS current directory is taken from the host's at start; the
    // host's goes back at once, since the corpus paths are relative to it.
    fs::path host_dir = fs::current_path();
    fs::current_path(work_dir);
    dos::start(*argc, *argv);
    fs::current_path(host_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace finder;
    if (size == 0) return 0;
    {
        std::ofstream out(work_dir / "FUZZ.ZIP", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    // A fresh state for every input, so the counts never overflow.
    state s;
    s.opt_show = 1;
    s.sought_name = sought_names[data[0] % std::size(sought_names)];
    std::string pattern = s.sought_name;
    s.pattern = parse_pattern(pattern);
    s.walk.entry_name = "FUZZ.ZIP";
    s.walk.cur_path = "C:\\FUZZ";
    search_archive(s);
    return 0;
}
