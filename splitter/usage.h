// brisel's usage text: shown after a bell for a wrong command line, and
// without it for --help.
#pragma once

#include <string>

namespace brisel {

// The usage text in the pieces that the program has always printed it in.
inline std::string usage_text() {
    std::string text;
    text += "usage: brisel {zipfile} {destination path} [options]\n";
    text += "\n[options] =\n\t-b{basename}\t--  Sets the base filename for the output .ZIP's\n";
    text += "\t\t\t(maximum of 6 characters, defaults to NEWZIP)\n\t";
    text += "-mXXXX\t\t--  Sets the maximum output file size for the .ZIP's\n";
    text += "\t\t\t(defaults to the space remaining on the default drive)\n";
    text += "\t-n\t\t--  Non-interactive mode.  Does not prompt between ZIPs\n";
    text += "\t\t\t(requires the -mXXXX option. Defaults to interactive)\n";
    text += "\n\nNote:  The destination path *MUST* start with a drive letter, unless\n";
    text += "\tyou are specifying a maximum output size.\n";
    text += "\n\nExamples:\tbrisel cdrive.zip b:\\ -bcdrive\n";
    text += "\t\tbrisel -n c:\\realbig.zip /bbigfil .\\ -m1048576\n";
    text += "    (note that both the forward slash and the dash are acceptable delimiters,\n";
    text += "     and that options can be sprinkled among the required parameters.)\n";
    text += "\t\tbrisel test.zip b:\n";
    return text;
}

}  // namespace brisel
