// The option table and its parser: options before and after the arguments, "--", errors as values,
// and --help, the man page and the completions listing every option the parser accepts.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/options.h"
#include "support/frames.h"

namespace {

// Drives the option parser in-process through parse(), then passes its result on to parseArguments
// and applyFrameOptions, comparing exact values and error texts. The later tests work on what the
// build left in BUILD_DIR: they run the programs for their --help and read the man pages and
// completion scripts from there. optionTable() is the reference for these checks. Option names are
// collected in sets without their leading dashes, so an option missing on either side makes the
// comparison fail. The man page test also needs /bin/sh and groff.
const std::string BUILD_DIR = LUMAQC_BUILD_DIR;

// Takes the arguments by value because argv needs writable char pointers. The program name goes in
// first: inserting after the pointers are collected could move the strings and leave argv
// dangling.
ParsedOptions parse(std::vector<std::string> args) {
    args.insert(args.begin(), "lumaqc");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    return parseOptions(static_cast<int>(argv.size()), argv.data());
}

// A value every option of the table accepts: a file name, a count or a threshold.
std::vector<std::string> withValue(const OptionEntry& o) {
    std::vector<std::string> args{std::string("--") + o.longName};
    // An option without a value name stands alone; the others get their value as a separate
    // argument, so --log becomes "--log", "out.txt".
    if (o.valueName != nullptr) {
        const std::string name = o.valueName;
        args.emplace_back(name == "FILE" ? "out.txt" : name == "AGE" ? "1h" : "1");
    }
    return args;
}

TEST(Options, StandBeforeOrAfterTheArgumentsWhichKeepTheirOrder) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> positional;
        bool quiet;
    };
    const Case cases[] = {
        {{"-q", "clip.yuv", "64", "48"}, {"clip.yuv", "64", "48"}, true},
        {{"clip.yuv", "--no-log", "64", "-q", "48", "25"}, {"clip.yuv", "64", "48", "25"}, true},
        {{"clip.mp4", "--threads", "2"}, {"clip.mp4"}, false},
        // "--" ends the options: what follows is an argument, also when it looks like an option.
        {{"--", "-clip.yuv", "-q"}, {"-clip.yuv", "-q"}, false},
        {{"clip.yuv", "-q", "--", "--no-log"}, {"clip.yuv", "--no-log"}, true},
        // "-" is standard input; a negative number after an argument is an argument (an invalid size).
        {{"-", "64", "-48", "-q"}, {"-", "64", "-48"}, true},
        {{"clip.yuv", "-0.5"}, {"clip.yuv", "-0.5"}, false},
    };
    for (const Case& c : cases) {
        const ParsedOptions r = parse(c.args);
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.options.positional, c.positional);
        EXPECT_EQ(r.options.quiet, c.quiet);
    }
    // Both spellings of a value, "--threads=3" and "--fps 50", must work after a positional
    // argument.
    EXPECT_EQ(parse({"clip.mp4", "--threads=3", "--fps", "50"}).options.threads, 3);
    EXPECT_EQ(parse({"clip.mp4", "--threads=3", "--fps", "50"}).options.fps, 50.0);
}

// The parser returns the first error as a value; the program prints it and the usage (status 255).
TEST(Options, ErrorsComeBackAsMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The --quiet=1 row holds two mistakes and expects only the first to be reported. "-5" is
    // refused here because no argument precedes it, while --start takes "-1" as its value and then
    // rejects it by range.
    const Case cases[] = {
        {{"clip.yuv", "64", "48", "--bogus"}, "unrecognized option '--bogus'"},
        {{"-5", "clip.yuv"}, "unrecognized option '-5'"},
        {{"clip.yuv", "--log"}, "option '--log' requires a value FILE"},
        {{"clip.yuv", "--quiet=1", "--bogus"}, "option '--quiet' takes no value"},
        {{"clip.yuv", "--blur-above", "x"}, "invalid --blur-above 'x': expected a decimal number or 'off'"},
        {{"clip.yuv", "--event-frames", "0"}, "invalid --event-frames '0': expected a whole number from 1 to 3600000"},
        {{"clip.yuv", "--start", "-1"}, "invalid --start '-1': expected a whole number from 0 to 2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(parse(c.args).error, c.error);
    }

    Arguments a;
    EXPECT_EQ(parseArguments({"clip.yuv", "64", "-48"}, &a), "invalid HEIGHT '-48': expected a whole number of at least 1");
    // 5 frames from 2147483647 would end at 2147483652, past the 32-bit signed limit.
    EXPECT_EQ(parseArguments({"clip.yuv", "64", "48", "25", "5", "2147483647"}, &a),
              "invalid startFrame '2147483647': startFrame + NumberOfFrames must be at most 2147483647");
    // Parsing succeeds here, and so does reading the positionals; the clash shows only when the
    // options are applied to an Arguments that already holds the FPS of 30. Hence the two
    // assertions before it and the fixed order of calls.
    const ParsedOptions both = parse({"clip.yuv", "64", "48", "30", "--fps", "50"});
    ASSERT_EQ(both.error, "");
    ASSERT_EQ(parseArguments(both.options.positional, &a), "");
    EXPECT_EQ(applyFrameOptions(both.options, &a), "--fps and FPS both given");
    // 2147483000 + 1000 is 2147484000, 353 over the limit, although each number fits on its own.
    const ParsedOptions far = parse({"clip.mp4", "--start", "2147483000", "--frames", "1000"});
    Arguments b;
    EXPECT_EQ(applyFrameOptions(far.options, &b), "the start frame + the number of frames must be at most 2147483647");
}

// The options --help names: every row of the table, and nothing the parser refuses.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> names;
    // Matches an option row: two spaces, an optional short form such as "-q, ", then the long
    // name. Group 1 is the letter, group 2 the name without dashes.
    const std::regex line(R"(^  (?:-(\w), )?\s*--([a-z][a-z0-9-]*))");
    size_t pos = 0;
    while (pos < help.size()) {
        size_t end = help.find('\n', pos);
        // A last line without a newline ends at the end of the text. Left at npos, end + 1 would
        // wrap to 0 and the scan would start over.
        end = end == std::string::npos ? help.size() : end;
        std::smatch m;
        // The match keeps iterators into this string, so it must be a named variable that outlives
        // the reads of m.
        const std::string text = help.substr(pos, end - pos);
        if (std::regex_search(text, m, line)) {
            names.insert(m[2]);
            if (m[1].matched) {
                names.insert(std::string(m[1]));
            }
        }
        pos = end + 1;
    }
    return names;
}

TEST(Options, HelpManPageAndCompletionsListEveryOptionTheParserAccepts) {
    const ProcessResult help = runProcess(LUMAQC_BIN, {"--help"}, BUILD_DIR);
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> listed = helpOptions(help.out);
    const std::string man = readFile(BUILD_DIR + "/lumaqc.1");
    const std::string bash = readFile(BUILD_DIR + "/lumaqc.bash");
    const std::string zsh = readFile(BUILD_DIR + "/_lumaqc");
    ASSERT_FALSE(man.empty());
    std::set<std::string> accepted;
    for (const OptionEntry& o : optionTable()) {
        SCOPED_TRACE(o.longName);
        EXPECT_EQ(parse(withValue(o)).error, "");
        accepted.insert(o.longName);
        std::string roffName = "\\fB";
        // The page writes each dash as "\-", so --no-log is looked up as \fB\-\-no\-log\fR. The
        // closing \fR keeps a longer name with the same beginning from matching.
        for (const char c : std::string("--") + o.longName) {
            roffName += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(man.find(roffName + "\\fR"), std::string::npos);
        EXPECT_TRUE(std::regex_search(zsh, std::regex(std::string("--") + o.longName + R"((=?\[|\}))")));
        if (o.shortName != 0) {
            accepted.insert(std::string(1, o.shortName));
            // The short form is parsed without a value, so a table row with a letter must be an
            // option that takes none.
            EXPECT_EQ(parse({std::string("-") + o.shortName}).error, "");
            EXPECT_NE(man.find(std::string("\\fB\\-") + o.shortName + "\\fR"), std::string::npos);
        }
    }
    EXPECT_EQ(listed, accepted);
    // The words bash offers after a dash.
    const size_t words = bash.find("compgen -W \"--");
    ASSERT_NE(words, std::string::npos);
    std::set<std::string> offered;
    // 12 is the length of compgen -W plus its opening quote, so the list starts at the first dash
    // and runs to the closing quote.
    const std::string list = bash.substr(words + 12, bash.find('"', words + 12) - words - 12);
    for (size_t pos = 0; pos < list.size();) {
        // For the last word find returns npos, which min cuts to the list's size.
        const size_t end = std::min(list.find(' ', pos), list.size());
        const std::string word = list.substr(pos, end - pos);
        offered.insert(word.substr(word.find_first_not_of('-')));
        pos = end + 1;
    }
    EXPECT_EQ(offered, accepted);
    // What the reader of --help needs besides the options.
    for (const NamedText& s : exitStatuses()) {
        // The newline and indent before the name and the space after it demand a whole entry;
        // otherwise "1" would be found inside "129".
        EXPECT_NE(help.out.find("\n  " + std::string(s.name) + " "), std::string::npos) << s.name;
        EXPECT_NE(man.find(".B " + std::string(s.name) + "\n"), std::string::npos) << s.name;
    }
    // Spelled out rather than taken from exitStatuses(), so a status dropped from that table still
    // fails here.
    for (const char* status : {"0", "1", "2", "3", "129", "130", "141", "143", "255"}) {
        EXPECT_NE(help.out.find("\n  " + std::string(status) + " "), std::string::npos) << status;
    }
    EXPECT_NE(help.out.find("\n  LUMAQC_DSP "), std::string::npos);
    EXPECT_NE(help.out.find("takes 'off'"), std::string::npos);
    // One column for every option's help.
    std::set<size_t> columns;
    for (const std::string name : {"--fps X", "--log FILE", "--blur-above X", "--threads N", "--version"}) {
        const size_t at = help.out.find("  " + name + " ");
        ASSERT_NE(at, std::string::npos) << name;
        const size_t lineStart = help.out.rfind('\n', at) + 1;
        // Column where the help text starts, counted from the start of its line. Names of
        // different lengths must all give the same one.
        columns.insert(help.out.find_first_not_of(' ', at + 2 + name.size()) - lineStart);
    }
    EXPECT_EQ(columns.size(), 1u);
}

// Both man pages render without a warning.
TEST(Options, ManPagesRenderCleanly) {
    for (const std::string page : {"lumaqc.1", "lumaqc-batch.1"}) {
        SCOPED_TRACE(page);
        // -z drops the rendered page, -ww turns on all warnings, and 2>&1 brings them into r.out,
        // so empty output means no warning.
        const ProcessResult r = runProcess("/bin/sh", {"-c", "groff -man -Tutf8 -ww -z " + page + " 2>&1"}, BUILD_DIR);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
    }
    // lumaqc-batch(1) names every option its parser prints in --help.
    const ProcessResult help = runProcess(BUILD_DIR + "/lumaqc-batch", {"--help"}, BUILD_DIR);
    ASSERT_EQ(help.status, 0);
    const std::string man = readFile(BUILD_DIR + "/lumaqc-batch.1");
    const std::regex option(R"(--[a-z][a-z-]*)");
    int found = 0;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it, found++) {
        std::string roffName;
        for (const char c : it->str()) {
            roffName += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(man.find("\\fB" + roffName + "\\fR"), std::string::npos) << it->str();
    }
    // Without a minimum, a --help text with no match would pass the loop unchecked. Repeated
    // mentions of an option count each time.
    EXPECT_GT(found, 5);
}

}  // namespace
