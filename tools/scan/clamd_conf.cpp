#include "tools/scan/clamd_conf.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

namespace clamd_conf {

namespace {

// How a value is spelled in plain form.  `unread`: an option this reader
// leaves to clamconf whenever a configuration sets it.
enum class kind { flag, number, size, text, choice, unread };

// `fallback` goes into the map unparsed, so it must already have the form `plain_value` produces:
// "yes" for a flag and plain bytes for a size, such as "1048576" and not "1M".
struct option_rule {
    const char* name;
    kind type;
    const char* fallback;  // the default as clamconf shows it; nullptr: off
};

// Every clamd.conf option of ClamAV 1.4 in clamconf's order, with its
// default.
constexpr option_rule rules[] = {
    {"AlertExceedsMax", kind::flag, nullptr},
    {"CacheSize", kind::number, "65536"},
    {"PreludeEnable", kind::flag, nullptr},
    {"PreludeAnalyzerName", kind::text, nullptr},
    {"LogFile", kind::text, nullptr},
    {"LogFileUnlock", kind::flag, nullptr},
    {"LogFileMaxSize", kind::size, "1048576"},
    {"LogTime", kind::flag, nullptr},
    {"LogClean", kind::flag, nullptr},
    {"LogSyslog", kind::flag, nullptr},
    {"LogFacility", kind::text, "LOG_LOCAL6"},
    {"LogVerbose", kind::flag, nullptr},
    {"LogRotate", kind::flag, nullptr},
    {"ExtendedDetectionInfo", kind::flag, nullptr},
    {"PidFile", kind::text, nullptr},
    {"TemporaryDirectory", kind::text, nullptr},
    {"DatabaseDirectory", kind::text, "/var/lib/clamav"},
    {"OfficialDatabaseOnly", kind::flag, nullptr},
    {"FailIfCvdOlderThan", kind::number, nullptr},
    {"LocalSocket", kind::text, nullptr},
    {"LocalSocketGroup", kind::text, nullptr},
    {"LocalSocketMode", kind::text, nullptr},
    {"FixStaleSocket", kind::flag, "yes"},
    {"TCPSocket", kind::number, nullptr},
    {"TCPAddr", kind::text, nullptr},
    {"MaxConnectionQueueLength", kind::number, "200"},
    {"StreamMaxLength", kind::size, "104857600"},
    {"StreamMinPort", kind::number, "1024"},
    {"StreamMaxPort", kind::number, "2048"},
    {"MaxThreads", kind::number, "10"},
    {"ReadTimeout", kind::number, "120"},
    {"CommandReadTimeout", kind::number, "30"},
    {"SendBufTimeout", kind::number, "500"},
    {"MaxQueue", kind::number, "100"},
    {"IdleTimeout", kind::number, "30"},
    {"ExcludePath", kind::text, nullptr},
    {"MaxDirectoryRecursion", kind::number, "15"},
    {"FollowDirectorySymlinks", kind::flag, nullptr},
    {"FollowFileSymlinks", kind::flag, nullptr},
    {"CrossFilesystems", kind::flag, "yes"},
    {"SelfCheck", kind::number, "600"},
    {"ConcurrentDatabaseReload", kind::flag, "yes"},
    {"DisableCache", kind::flag, nullptr},
    {"VirusEvent", kind::text, nullptr},
    {"ExitOnOOM", kind::flag, nullptr},
    {"AllowAllMatchScan", kind::flag, "yes"},
    {"Foreground", kind::flag, nullptr},
    {"Debug", kind::flag, nullptr},
    {"LeaveTemporaryFiles", kind::flag, nullptr},
    {"GenerateMetadataJson", kind::flag, nullptr},
    {"User", kind::text, nullptr},
    {"Bytecode", kind::flag, "yes"},
    {"BytecodeSecurity", kind::choice, "TrustSigned"},
    {"BytecodeTimeout", kind::number, "10000"},
    {"BytecodeUnsigned", kind::flag, nullptr},
    {"BytecodeMode", kind::choice, "Auto"},
    {"DetectPUA", kind::flag, nullptr},
    {"ExcludePUA", kind::text, nullptr},
    {"IncludePUA", kind::text, nullptr},
    {"ScanPE", kind::flag, "yes"},
    {"ScanELF", kind::flag, "yes"},
    {"ScanMail", kind::flag, "yes"},
    {"ScanPartialMessages", kind::flag, nullptr},
    {"PhishingSignatures", kind::flag, "yes"},
    {"PhishingScanURLs", kind::flag, "yes"},
    {"HeuristicAlerts", kind::flag, "yes"},
    {"HeuristicScanPrecedence", kind::flag, nullptr},
    {"StructuredDataDetection", kind::flag, nullptr},
    {"StructuredMinCreditCardCount", kind::number, "3"},
    {"StructuredMinSSNCount", kind::number, "3"},
    {"StructuredSSNFormatNormal", kind::flag, "yes"},
    {"StructuredSSNFormatStripped", kind::flag, nullptr},
    {"ScanHTML", kind::flag, "yes"},
    {"ScanOLE2", kind::flag, "yes"},
    {"AlertBrokenExecutables", kind::flag, nullptr},
    {"AlertBrokenMedia", kind::flag, nullptr},
    {"AlertEncrypted", kind::flag, nullptr},
    {"StructuredCCOnly", kind::flag, nullptr},
    {"AlertEncryptedArchive", kind::flag, nullptr},
    {"AlertEncryptedDoc", kind::flag, nullptr},
    {"AlertOLE2Macros", kind::flag, nullptr},
    {"AlertPhishingSSLMismatch", kind::flag, nullptr},
    {"AlertPhishingCloak", kind::flag, nullptr},
    {"AlertPartitionIntersection", kind::flag, nullptr},
    {"ScanPDF", kind::flag, "yes"},
    {"ScanSWF", kind::flag, "yes"},
    {"ScanXMLDOCS", kind::flag, "yes"},
    {"ScanHWP3", kind::flag, "yes"},
    {"ScanOneNote", kind::flag, "yes"},
    {"ScanArchive", kind::flag, "yes"},
    {"ScanImage", kind::flag, "yes"},
    {"ScanImageFuzzyHash", kind::flag, "yes"},
    {"ForceToDisk", kind::flag, nullptr},
    {"MaxScanTime", kind::number, nullptr},
    {"MaxScanSize", kind::size, "419430400"},
    {"MaxFileSize", kind::size, "104857600"},
    {"MaxRecursion", kind::number, "17"},
    {"MaxFiles", kind::number, "10000"},
    {"MaxEmbeddedPE", kind::size, "41943040"},
    {"MaxHTMLNormalize", kind::size, "41943040"},
    {"MaxHTMLNoTags", kind::size, "8388608"},
    {"MaxScriptNormalize", kind::size, "20971520"},
    {"MaxZipTypeRcg", kind::size, "1048576"},
    {"MaxPartitions", kind::number, "50"},
    {"MaxIconsPE", kind::number, "100"},
    {"MaxRecHWP3", kind::number, "16"},
    {"PCREMatchLimit", kind::number, "100000"},
    {"PCRERecMatchLimit", kind::number, "2000"},
    {"PCREMaxFileSize", kind::size, "104857600"},
    {"OnAccessMountPath", kind::text, nullptr},
    {"OnAccessIncludePath", kind::text, nullptr},
    {"OnAccessExcludePath", kind::text, nullptr},
    {"OnAccessExcludeRootUID", kind::flag, nullptr},
    {"OnAccessExcludeUID", kind::number, nullptr},
    {"OnAccessExcludeUname", kind::text, nullptr},
    {"OnAccessMaxFileSize", kind::size, "5242880"},
    {"OnAccessDisableDDD", kind::flag, nullptr},
    {"OnAccessPrevention", kind::flag, nullptr},
    {"OnAccessExtraScanning", kind::flag, nullptr},
    {"OnAccessCurlTimeout", kind::number, "5000"},
    {"OnAccessMaxThreads", kind::number, "5"},
    {"OnAccessRetryAttempts", kind::number, nullptr},
    {"OnAccessDenyOnError", kind::flag, nullptr},
    {"DevACOnly", kind::unread, nullptr},
    {"DevACDepth", kind::unread, nullptr},
    {"DevPerformance", kind::unread, nullptr},
    {"DevLiblog", kind::unread, nullptr},
    {"DisableCertCheck", kind::flag, nullptr},
    {"AlgorithmicDetection", kind::flag, "yes"},
    {"BlockMax", kind::flag, nullptr},
    {"PhishingAlwaysBlockSSLMismatch", kind::flag, nullptr},
    {"PhishingAlwaysBlockCloak", kind::flag, nullptr},
    {"PartitionIntersection", kind::flag, nullptr},
    {"OLE2BlockMacros", kind::flag, nullptr},
    {"ArchiveBlockEncrypted", kind::flag, nullptr},
};

// The spellings a choice takes in plain form.
struct choice_spec {
    const char* name;
    // Places left over are empty views, which an empty word would match. `plain_line` gives no
    // empty word, because its content is trimmed before it is split.
    std::array<std::string_view, 4> spellings;
};
constexpr choice_spec choices[] = {
    {"BytecodeSecurity", {"TrustSigned", "Paranoid"}},
    {"BytecodeMode", {"Auto", "ForceJIT", "ForceInterpreter", "Test"}},
};

// The match is exact, including case, and nullptr means an unknown name. The pointer leads into
// the constant table, so it stays valid.
const option_rule* find_rule(std::string_view name) {
    for (const auto& s : rules)
        if (name == s.name) return &s;
    return nullptr;
}

bool all_digits(std::string_view s) {
    // `all_of` is true for an empty range, so the empty word has to be refused separately.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A count in plain spelling: decimal, no leading zero, at most nine digits.
bool plain_count(std::string_view s) { return all_digits(s) && s.size() <= 9 && (s[0] != '0' || s.size() == 1); }

// The value clamconf shows for `word` set to an option of kind `type`: an
// empty string for an option that is off; nothing when the word is not in
// plain spelling.
std::optional<std::string> plain_value(const option_rule& rule, std::string_view word) {
    // An empty string and nothing are different results here: the first switches the option off,
    // the second makes `read_plain` give up on the whole text.
    switch (rule.type) {
        case kind::flag:
            // Each accepted spelling becomes "yes", the one value `judge` compares with. Other
            // spellings, such as "Yes", are not taken as plain.
            if (word == "yes" || word == "true" || word == "1") return "yes";
            if (word == "no" || word == "false" || word == "0") return "";
            return std::nullopt;
        case kind::number:
            // 0 turns a number off, as clamconf shows it.
            if (plain_count(word)) return word == "0" ? "" : std::string(word);
            return std::nullopt;
        case kind::size: {
            // A size of 0 means no limit, which clamconf shows as the
            // largest number it holds.
            if (word == "0") return std::to_string(std::numeric_limits<long long>::max());
            unsigned long long unit = 1;
            switch (word.empty() ? '\0' : word.back()) {
                case 'k': case 'K': unit = 1ULL << 10; break;
                case 'm': case 'M': unit = 1ULL << 20; break;
                case 'g': case 'G': unit = 1ULL << 30; break;
                default: break;
            }
            // Without a unit the whole word must be digits, so "10x" and "1.5" fail the count test
            // below.
            std::string_view digits = unit == 1 ? word : word.substr(0, word.size() - 1);
            // A lone "0" has already returned above; this refuses a zero with a unit, such as
            // "0M".
            if (!plain_count(digits) || digits == "0") return std::nullopt;
            // "25M" has the unit 1048576 and the digits "25", which gives "26214400". Nine digits
            // at most keep the product in range: 999999999 times 2^30 is about 1.07e18, below what
            // even a signed 64-bit number holds.
            return std::to_string(std::stoull(std::string(digits)) * unit);
        }
        case kind::text:
            return std::string(word);
        // The word must match one of the option's spellings exactly; "auto" for BytecodeMode is
        // refused where "Auto" passes.
        case kind::choice:
            for (const auto& c : choices)
                if (std::string_view(c.name) == rule.name &&
                    std::find(c.spellings.begin(), c.spellings.end(), word) != c.spellings.end())
                    return std::string(word);
            return std::nullopt;
        // Setting such an option makes the whole text unreadable for `read_plain`; a text that
        // leaves it out keeps the empty default.
        case kind::unread:
            break;
    }
    return std::nullopt;
}

options defaults() {
    options out;
    for (const auto& s : rules) {
        // The entry is made even without a fallback, so each name in `rules` is in the map and an
        // option that is off shows as an empty list. `judge` relies on this to tell an option that
        // is off from one that is unknown.
        auto& values = out[s.name];
        if (s.fallback) values.emplace_back(s.fallback);
    }
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the argument, so it is valid only as long as that text is.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Lines longer than this may be cut by clamd's line buffer: left to clamconf.
constexpr size_t longest_plain_line = 255;

// Bytes that every reader splits and compares alike: printable ASCII and
// tabs, in a line short enough for clamd's line buffer.
bool plain_bytes(std::string_view line) {
    return line.size() <= longest_plain_line && std::all_of(line.begin(), line.end(), [](char c) {
               auto u = static_cast<unsigned char>(c);
               // A carriage return (0x0d) falls outside this range, so text with CRLF line ends is
               // not plain.
               return c == '\t' || (u >= 0x20 && u < 0x7f);
           });
}

// An option line in plain form: its name and value word.
struct option_line {
    // Both are views into the configuration text, not copies.
    std::string_view name;
    std::string_view word;
};
std::optional<option_line> plain_line(std::string_view content) {
    // Expects trimmed, non-empty content, so the blank found is never at position 0. "MaxThreads
    // 12" splits at 10 into "MaxThreads" and, once trimmed, "12".
    size_t blank = content.find_first_of(" \t");
    if (blank == std::string_view::npos) return std::nullopt;  // no value, or the "Example" line
    option_line out{content.substr(0, blank), trimmed(content.substr(blank))};
    // A value of several words, a quoted one or one with a "#" is refused rather than interpreted.
    if (out.word.find_first_of(" \t\"#") != std::string_view::npos) return std::nullopt;
    return out;
}

// The values of a report line 'Name = "a", "b"' after the '= '.
std::vector<std::string> report_values(std::string_view quoted) {
    std::vector<std::string> out;
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one. Text that is not in quotes gives an empty list, the same as an option that is
    // off.
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return out;
    // With the outer quotes gone, '"a", "b"' becomes 'a", "b'. The separator is found at 1, which
    // yields "a"; the search resumes at 5 and yields "b". An empty pair of quotes gives one empty
    // value, not an empty list.
    quoted = quoted.substr(1, quoted.size() - 2);
    constexpr std::string_view separator = "\", \"";
    for (size_t at = 0;;) {
        size_t end = quoted.find(separator, at);
        out.emplace_back(quoted.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + separator.size();
    }
    return out;
}

}  // namespace

std::optional<options> read_plain(std::string_view text) {
    // Starting from the defaults gives options the text does not mention their usual value.
    options out = defaults();
    std::set<std::string_view> seen;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline `end` is npos, and npos + 1 wraps to 0: nothing would be removed
        // and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Checked before comments are skipped, so a comment with a non-ASCII character or more
        // than 255 bytes also makes the text unreadable here.
        if (!plain_bytes(line)) return std::nullopt;
        std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#') continue;
        auto parsed = plain_line(content);
        if (!parsed) return std::nullopt;
        const option_rule* rule = find_rule(parsed->name);
        // A second line for the same option is refused, even for one that can hold several values
        // in a report, such as TCPAddr.
        if (!rule || !seen.insert(parsed->name).second) return std::nullopt;
        auto value = plain_value(*rule, parsed->word);
        if (!value) return std::nullopt;
        auto& values = out[rule->name];
        // The default has to go first: "ScanPE no" removes "yes" and adds nothing, which leaves
        // the empty list that means off.
        values.clear();
        if (!value->empty()) values.push_back(*value);
    }
    return out;
}

std::optional<options> read_report(std::string_view report, std::string& errors) {
    options out;
    bool in_section = false, failed = false;
    while (!report.empty()) {
        size_t end = report.find('\n');
        std::string_view line = report.substr(0, end);
        report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
        // Looked for in every part of the report, not just the clamd.conf section. Reading goes on
        // after the first one so that `errors` collects them all; it is appended to, not cleared.
        if (line.substr(0, 5) == "ERROR") {
            errors.append(line).push_back('\n');
            failed = true;
        } else if (line == "Config file: clamd.conf") {
            // Only this section counts, up to its first empty line, so options listed under other
            // headings do not get into the map.
            in_section = true;
        } else if (in_section && line.empty()) {
            in_section = false;
        } else if (in_section && line.find_first_not_of('-') != std::string_view::npos) {
            size_t blank = line.find(' ');
            if (blank == std::string_view::npos) continue;
            std::string_view name = line.substr(0, blank), rest = line.substr(blank + 1);
            // Creates the entry even when no "= " follows, as in "LogFile disabled": the option is
            // then known and off.
            auto& values = out[std::string(name)];
            if (rest.substr(0, 2) == "= ") values = report_values(rest.substr(2));
        }
    }
    // A report without any option of the clamd.conf section counts as a failure too, not as a
    // configuration with everything off.
    if (failed || out.empty()) return std::nullopt;
    return out;
}

daemon judge(const options& values) {
    auto all = [&](std::string_view name) {
        auto it = values.find(name);
        return it == values.end() ? std::vector<std::string>{} : it->second;
    };
    auto first = [&](std::string_view name) {
        auto v = all(name);
        return v.empty() ? std::string() : v.front();
    };
    auto on = [&](std::string_view name) { return first(name) == "yes"; };
    auto known = [&](std::string_view name) { return values.find(name) != values.end(); };

    const std::string recursion = first("MaxRecursion");
    daemon out{first("LocalSocket"), first("TCPSocket"), all("TCPAddr"),
               plain_count(recursion) ? std::stoi(recursion) : 0, {}};
    // Limits reported, every kind of content opened (ClamAV ships them all
    // on); the last two are younger and count where the ClamAV has them.
    for (const char* name : {"AlertExceedsMax", "ScanArchive", "ScanPE", "ScanELF", "ScanOLE2", "ScanPDF", "ScanSWF",
                             "ScanHTML", "ScanXMLDOCS", "ScanHWP3", "ScanMail"})
        if (!on(name)) out.lacks.push_back(std::string(name) + " yes");
    for (const char* name : {"ScanOneNote", "ScanImage"})
        if (known(name) && !on(name)) out.lacks.push_back(std::string(name) + " yes");
    if (!on("AlertEncrypted") && !(on("AlertEncryptedArchive") && on("AlertEncryptedDoc")))
        out.lacks.emplace_back("AlertEncrypted yes");
    if (!all("ExcludePath").empty()) out.lacks.emplace_back("no ExcludePath");
    return out;
}

std::vector<std::string> known_names() {
    std::vector<std::string> out;
    // Keeps the order of `rules` and includes the options marked `unread`.
    for (const auto& s : rules) out.emplace_back(s.name);
    return out;
}

}  // namespace clamd_conf
