// Writes the seed corpus of fuzz_brisel: small archives of every shape the
// splitter meets, good and damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/splitter/zip_fixture.h"

namespace fs = std::filesystem;
using fixture::member;

// Builds small ZIP archives in memory and writes each as a .zip file into FUZZ_SEED_DIR. Two plain
// archives come first; the damaged seeds are edited copies of the first, and others add a stub,
// data descriptors or ZIP64 records. The edits find their place from the lengths of the local
// records, so they rely on the central directory following the last of them directly. At the end
// the seeds are read back and compared.
TEST(SeedCorpus, WritesArchivesForTheFuzzer) {
    fs::path dir = FUZZ_SEED_DIR;
    fs::create_directories(dir);
    fixture::archive two = fixture::make_archive({member("A", "hello"), member("BB", "world!", "LLLL", "C", "note")});
    fixture::archive ties = fixture::make_archive(
        {member("a", "11111"), member("b", "222222222"), member("c", "33333"), member("d", "444444444")});
    // The end record stands last in an archive, so the first half has lost it.
    std::string cut = two.bytes.substr(0, two.bytes.size() / 2);
    std::string shifted = "MZ" + two.bytes;
    std::string bad_offset = two.bytes;
    // The local header's offset stands 42 bytes into a central record; A's goes from 0 to 7,
    // inside its own header.
    fixture::set32(bad_offset, two.local_records[0].size() + two.local_records[1].size() + 42, 7);
    std::string bad_central_sig = two.bytes;
    bad_central_sig[two.local_records[0].size() + two.local_records[1].size()] = 'X';
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"two", two.bytes}, {"ties", ties.bytes}, {"cut", cut}, {"shifted", shifted}, {"bad_offset", bad_offset},
        {"bad_central_sig", bad_central_sig},
        {"only_locals", two.local_records[0] + two.local_records[1]},
        {"stub", "#!/bin/sh\nexit 0\n" + two.bytes},
        {"descriptors", fixture::streamed_archive({member("A", "hello"), member("BB", "world!")},
                                                  fixture::descriptor::signed32).bytes},
        {"descriptors_unsigned", fixture::streamed_archive({member("A", "hello")},
                                                           fixture::descriptor::unsigned32, "MZ").bytes},
        {"descriptors_zip64", fixture::streamed_archive({member("A", "hello")}, fixture::descriptor::signed64).bytes},
        {"zip64", fixture::zip64_form(two)},
        {"zip64_end", fixture::make_archive({member("A", "hello")}, "", fixture::ending::zip64).bytes},
    };
    for (const auto& [name, bytes] : seeds) support::write_file(dir / (name + ".zip"), bytes);
    // And an archive from Info-ZIP's zip, when it is at hand.
    fs::path tmp = support::temp_dir("seed");
    support::write_file(tmp / "f.txt", "seed corpus text\n");
    // Without zip the command fails and this seed is left out, with no test failure; the copy
    // overwrites because the directory outlives a run.
    if (support::shell("cd " + support::shell_quote(tmp.string()) + " && zip -q s.zip f.txt >/dev/null 2>&1") == 0)
        fs::copy_file(tmp / "s.zip", dir / "infozip.zip", fs::copy_options::overwrite_existing);
    fs::remove_all(tmp);
    for (const auto& [name, bytes] : seeds) EXPECT_EQ(support::read_file(dir / (name + ".zip")), bytes);
}
