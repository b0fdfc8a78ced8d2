// fendo's two help pages: shown with a key wait after each when no name is
// given; --help shows the second, the usage, without its key prompt.
#pragma once

#include <iterator>
#include <string>

namespace finder {

inline constexpr const char* help_page1[] = {
    " ",
    "FENDO is used to locate a file which has been zipped and is located",
    "in a .ZIP file.  FENDO will either search all *.ZIP files in your current",
    "or with the /D option will search all *.ZIP file across the entire",
    "current disk.  FENDO with the /F option will act as a regular File Find",
    "utility searching for DOS Files.  In addition with the /D/B options",
    "together will cause FENDO to search concurrently both *.ZIPed file and",
    "DOS directories for the file.",
    " ",
    "Use Ctrl-Break to stop execution at any time.",
    " ",
    "[Press any key to continue]",
};
inline constexpr const char* help_page2[] = {
    "Usage: FENDO ziped_file_to_locate [options]",
    " ",
    "Options are: /D to search across current disk drive",
    "             /F will signal FENDO to act as a regular File Find Utility",
    "             /B will signal FENDO to look for the file concurrently in",
    "                all *.ZIP files as well all DOS Directories as a DOS File",
    "                the /B function must be used together with the /D option.",
    "             /S actively displays what is being searched",
    "             /I matches names stored in ZIP files in any case",
    " ",
    "    Example 1 :  FENDO XXX.DOC",
    "will search for XXX.DOC in all *.ZIP files in your current directory",
    " ",
    "    Example 2  : FENDO XXX.DOC /D",
    "will search for XXX.DOC in all *.ZIP files across your active drive",
    " ",
    "    Example 3 :  FENDO XXX.DOC /F",
    "will search for XXX.DOC in all directories in your current directory",
    " ",
    "    Example 4 :  FENDO XXX.DOC /D/B",
    "will search for XXX.DOC in all *.ZIP files across your active drive and",
    "will concurrently search for XXX.DOC in all DOS Directories on the Drive",
    " ",
    "[Press any key to continue]",
};

// Each line taken gets its own newline, the last one included. Of the 23 elements, indexes 0 to 21
// are joined and 22 is left out.
inline std::string help_text() {
    std::string text;
    // The last line of the page is its key prompt.
    for (size_t i = 0; i + 1 < std::size(help_page2); ++i) text += std::string(help_page2[i]) + "\n";
    return text;
}

}  // namespace finder
