// dravnik's usage box, shared by the empty command line and --help.
#include "checker/usage.h"

namespace checker {

const std::vector<std::string>& usage_box() {
    static const std::vector<std::string> box = [] {
        const std::string rule(67, '\xCD');
        const char* inner[] = {
            " DRAVNIK /TEST: /WORK: /SCAN: /ZIP: /UTIL                          ",
            "                                                                   ",
            "        /TEST:C:\\UPLOADS - dir containing ZIP files to test        ",
            "        /WORK:G:\\SCRATCH - (optional)  work drive/path             ",
            "        /SCAN:C:\\TOOLS   - dir containing SCAN.EXE                 ",
            "        /ZIP:C:\\BBSTOOL  - (optional) dir containing PKUNZIP.EXE   ",
            "                           if left out defaults to same as /SCAN:  ",
            "        /UTIL - switch to force /SCAN: and /ZIP: to C:\\UTIL then   ",
            "                /SCAN: and /ZIP: are not needed.                   ",
            "        /NOEMS - switch tells Dravnik to NOT use EMS for swapping  ",
            "                                                                   ",
            "        /ALL - force all files tested to be logged in Dravnik.ALL  ",
            "                                                                   ",
        };
        std::vector<std::string> lines{"\xD5" + rule + "\xB8"};
        for (const char* line : inner) lines.push_back('\xB3' + std::string(line) + '\xB3');
        lines.push_back("\xD4" + rule + "\xBE");
        return lines;
    }();
    return box;
}

std::string help_text() {
    std::string text;
    for (const std::string& line : usage_box()) text += line + "\n";
    // The installed adapters' directory as the default drive mapping (C: at
    // the host's /) shows /usr/libexec/dravnik.
    text +=
        "\nPKUNZIP.EXE and SCAN.EXE are run from the /SCAN: directory (PKUNZIP.EXE\n"
        "from the /ZIP: one when given).  The package installs the suite's own in\n"
        "/usr/libexec/dravnik: /SCAN:C:\\USR\\LIBEXEC\\DRAVNIK.  DRAVNIK_CLAMAV_DB\n"
        "names the signature databases that SCAN.EXE hands to clamscan.\n"
        "\n"
        "  /FILE:upload  test one upload (a DOS path, or a host path as a BBS\n"
        "                hands it over, the whole argument, blanks and all); no\n"
        "                pause and no key wait; tools from C:\\USR\\LIBEXEC\\DRAVNIK\n"
        "                unless /SCAN: or /UTIL is given\n"
        "  /FAIL:dir     with /FILE:, move an upload that is not clean into dir\n"
        "  /DIZ:file     with /FILE:, write the FILE_ID.DIZ of an upload that passed\n"
        "  /NEST:n       test at most n nested archives per main archive (1000)\n";
    return text;
}

}  // namespace checker
