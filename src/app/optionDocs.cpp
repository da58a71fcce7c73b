/*
 * Writes a man page and two shell completion scripts by walking the shared table of options, so a
 * new table entry reaches all three without a change here. The helpers at the top escape text for
 * roff or zsh, and sort options by the kind of value they take, judged from the value's name in
 * the table. Output goes straight to the given stream, and write errors are not looked at here.
 */
#include "app/optionDocs.h"

#include <cstring>
#include <string>

#include "app/options.h"
#include "lumaqc/lumaqc.h"

namespace {

// Text for roff: backslashes and minus signs escaped, a leading control character made literal.
std::string roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // At the start of a line roff reads a dot or an apostrophe as a request, and the zero-width \&
    // in front prevents that. Only the first character is tested, so each text is expected to be a
    // single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

// For --quiet with its short name q this gives \fB\-q\fR, \fB\-\-quiet\fR. The value name goes in
// unescaped, so it must hold no backslash or minus sign.
std::string roffOptionNames(const OptionEntry& o) {
    std::string s;
    if (o.shortName != 0) {
        s += std::string("\\fB\\-") + o.shortName + "\\fR, ";
    }
    s += "\\fB" + roff(std::string("--") + o.longName) + "\\fR";
    if (o.valueName != nullptr) {
        s += std::string(" \\fI") + o.valueName + "\\fR";
    }
    return s;
}

void writeNamedTexts(FILE* out, std::span<const NamedText> list, const char* font) {
    for (const NamedText& t : list) {
        std::fprintf(out, ".TP\n.%s %s\n%s\n", font, roff(t.name).c_str(), roff(t.text).c_str());
    }
}

// The quick start, as a reader copies it.
const NamedText EXAMPLES[] = {
    {"lumaqc clip.yuv 1920 1080 25", "A raw 8-bit 4:2:0 file: one row per frame, the same table in "
                                     "metricsResultsCSV.csv"},
    {"lumaqc movie.mp4", "A compressed video, decoded with FFmpeg's libraries; size and rate come from the stream"},
    {"ffmpeg -i movie.mkv -f rawvideo -pix_fmt yuv420p - | lumaqc - 1920 1080 25",
     "Frames from a pipe, analysed until the stream ends"},
    {"lumaqc --report report.html movie.mp4", "Also an HTML report with charts and the events found"},
    {"lumaqc -q --jsonl - movie.mp4 --no-log", "JSON Lines on standard output and nothing else"},
};

// The choice hangs on the exact spelling FILE in the table; an option with a file value under
// another name would lose file completion in both shells.
bool takesFile(const OptionEntry& o) { return o.valueName != nullptr && std::strcmp(o.valueName, "FILE") == 0; }

// An event threshold or tolerance: a decimal number or 'off'.
bool takesOff(const OptionEntry& o) {
    return o.group == OptionGroup::Events && o.valueName != nullptr && std::strcmp(o.valueName, "X") == 0;
}

// Text inside a zsh _arguments description: quotes closed and reopened, brackets escaped.
std::string zshText(const char* text) {
    // The result lands inside a single-quoted shell word and between square brackets, so both
    // kinds of delimiter need care: "[::1]:PORT" becomes "\[::1\]:PORT", and an apostrophe becomes
    // '\'' to leave and re-enter the quotes.
    std::string out;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == '\'') {
            out += "'\\''";
        } else if (*p == '[' || *p == ']' || *p == '\\') {
            out += '\\';
            out += *p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

void writeManPage(FILE* out) {
    std::fprintf(out, ".\\\" Generated from lumaqc's table of options; edit src/app/options.cpp instead.\n");
    std::fprintf(out, ".TH LUMAQC 1 \"\" \"lumaqc %s\" \"User Commands\"\n", LUMAQC_VERSION_STRING);
    std::fprintf(out, ".SH NAME\nlumaqc \\- fast, exact no\\-reference video quality indicators, frame by frame\n");
    std::fprintf(out,
                 ".SH SYNOPSIS\n.B lumaqc\n[\\fIOPTION\\fR]... \\fInameOfTheMovie.yuv WIDTH HEIGHT\\fR "
                 "[\\fIFPS\\fR] [\\fINumberOfFrames\\fR] [\\fIstartFrame\\fR]\n.br\n.B lumaqc\n"
                 "[\\fIOPTION\\fR]... \\fImovie.mp4\\fR\n");
    std::fprintf(out, ".SH DESCRIPTION\n");
    for (const char* paragraph : programDescription()) {
        std::fprintf(out, ".PP\n%s\n", roff(paragraph).c_str());
    }
    std::fprintf(out, ".SH ARGUMENTS\n");
    writeNamedTexts(out, positionalArguments(), "I");
    std::fprintf(out, ".SH OPTIONS\nOptions may stand before or after the arguments; \\fB\\-\\-\\fR ends them. "
                      "Long options take their value as \\fB\\-\\-log\\fR \\fIFILE\\fR or "
                      "\\fB\\-\\-log=\\fR\\fIFILE\\fR; short ones can be grouped (\\fB\\-qh\\fR).\n");
    // The outer loop sets the order of the sections and the inner one keeps table order within
    // each. An option whose group is missing from optionGroups() would still parse but would not
    // appear in the page.
    for (const OptionGroupInfo& group : optionGroups()) {
        std::fprintf(out, ".SS %s\n", roff(group.title).c_str());
        if (group.note != nullptr) {
            std::fprintf(out, "%s\n", roff(group.note).c_str());
        }
        for (const OptionEntry& o : optionTable()) {
            if (o.group == group.group) {
                std::fprintf(out, ".TP\n%s\n%s\n", roffOptionNames(o).c_str(), roff(o.help).c_str());
            }
        }
    }
    std::fprintf(out, ".SH EXIT STATUS\nEvery problem is one line on standard error, and every row already "
                      "written stays.\n");
    writeNamedTexts(out, exitStatuses(), "B");
    std::fprintf(out, ".SH ENVIRONMENT\n");
    writeNamedTexts(out, environmentVariables(), "B");
    std::fprintf(out, ".SH FILES\n.TP\n.I metricsResultsCSV.csv\n"
                      "the log (tab\\-separated) in the working directory, unless \\fB\\-\\-log\\fR or "
                      "\\fB\\-\\-no\\-log\\fR is given\n"
                      ".TP\n.I lumaqc\\-ffmpeg.so\n"
                      "the decoder module, loaded on the first compressed input, beside the program or in "
                      "its installation's \\fIlib/lumaqc/\\fR\n");
    std::fprintf(out, ".SH EXAMPLES\n");
    for (const NamedText& e : EXAMPLES) {
        // Here the roles are swapped: the text leads in as a sentence and the name, which is the
        // command, follows as a literal block.
        std::fprintf(out, ".PP\n%s:\n.RS\n.EX\n%s\n.EE\n.RE\n", roff(e.text).c_str(), roff(e.name).c_str());
    }
    std::fprintf(out, ".SH SEE ALSO\n.BR lumaqc\\-batch (1),\n.BR ffmpeg (1)\n.PP\n"
                      "The guide, the columns and the calibration tables: \\fIdocs/\\fR in the source tree.\n");
}

// One pass over the table builds four lists. The list of all names is separated by spaces, as
// compgen -W wants it, while the other three are joined with '|' to serve as patterns of a shell
// case.
void writeBashCompletion(FILE* out) {
    std::string all;
    std::string files;
    std::string offs;
    std::string values;
    for (const OptionEntry& o : optionTable()) {
        const std::string name = std::string("--") + o.longName;
        all += (all.empty() ? "" : " ") + name;
        if (o.shortName != 0) {
            all += std::string(" -") + o.shortName;
        }
        // The tests run from the narrowest to the widest, since FILE and X options have a value
        // name too and would otherwise land in the plain list. A flag gets no list, only its place
        // among all names.
        std::string* list = takesFile(o) ? &files : takesOff(o) ? &offs : o.valueName != nullptr ? &values : nullptr;
        if (list != nullptr) {
            *list += (list->empty() ? "" : "|") + name;
            if (o.shortName != 0) {
                *list += std::string("|-") + o.shortName;
            }
        }
    }
    std::fprintf(out,
                 "# bash completion for lumaqc, generated from its table of options.\n"
                 "_lumaqc() {\n"
                 "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i\n"
                 "    COMPREPLY=()\n"
                 "    case $prev in\n");
    // An empty list must be left out: a case branch without a pattern is a syntax error and would
    // break the whole script.
    if (!files.empty()) {
        std::fprintf(out, "        %s) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n", files.c_str());
    }
    if (!offs.empty()) {
        std::fprintf(out, "        %s) COMPREPLY=($(compgen -W off -- \"$cur\")); return ;;\n", offs.c_str());
    }
    if (!values.empty()) {
        std::fprintf(out, "        %s) return ;;\n", values.c_str());
    }
    // The generated loop looks for an earlier "--", after which every word completes as a file
    // name even if it starts with a dash. This string is a printf format, so a literal percent
    // sign added to the script has to be doubled.
    std::fprintf(out,
                 "    esac\n"
                 "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                 "        [[ ${COMP_WORDS[i]} == -- ]] && { COMPREPLY=($(compgen -f -- \"$cur\")); return; }\n"
                 "    done\n"
                 "    if [[ $cur == -* ]]; then\n"
                 "        COMPREPLY=($(compgen -W \"%s\" -- \"$cur\"))\n"
                 "    else\n"
                 "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                 "    fi\n"
                 "}\n"
                 "complete -o filenames -F _lumaqc lumaqc\n",
                 all.c_str());
}

void writeZshCompletion(FILE* out) {
    std::fprintf(out, "#compdef lumaqc\n# zsh completion for lumaqc, generated from its table of options.\n\n"
                      "_arguments -s -S \\\n");
    for (const OptionEntry& o : optionTable()) {
        const std::string longName = std::string("--") + o.longName;
        std::string word;
        if (o.shortName != 0) {
            const std::string shortName = std::string("-") + o.shortName;
            // For quiet this builds '(-q --quiet)'{-q,--quiet}' : the list in parentheses stops
            // zsh from offering either form once one is given, and the braces expand to one
            // specification per form. The last quote stays open for the description.
            word = "'(" + shortName + " " + longName + ")'{" + shortName + "," + longName + "}'";
        } else {
            word = "'" + longName;
        }
        if (o.valueName != nullptr && o.shortName == 0) {
            // The trailing '=' tells _arguments that the value may follow in the same word after
            // an equals sign or as the next word.
            word += "=";
        }
        word += "[" + zshText(o.help) + "]";
        if (o.valueName != nullptr) {
            // A single space as the action means that a value is required but has no matches to
            // offer.
            const char* action = takesFile(o) ? "_files" : takesOff(o) ? "(off)" : " ";
            word += std::string(":") + o.valueName + ":" + action;
        }
        // Closes the quote left open above and continues the _arguments command on the next line;
        // the final line, written after the loop, has no backslash and so ends it.
        std::fprintf(out, "  %s' \\\n", word.c_str());
    }
    std::fprintf(out, "  '*:video file:_files'\n");
}
