/*
 * Loads the FFmpeg decoder from a separate shared module at run time, opens videos through it and
 * turns the outcome of a run into notes and an exit status. Opening by name obtains a descriptor
 * and goes on to the overload taking a DecodeRequest, which gets its entry point from
 * decoderModule. That in turn has moduleEntry search the folders listed by decoderModuleFolders.
 * The result of the search, failure included, is shared by the whole process. decodedRunNotes
 * needs no module and is meant for a run that is over.
 */
#include "input/decoderSource.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* MODULE_NAME = "lumaqc-ffmpeg.so";

// The folder of the running program, with its trailing slash; empty when /proc does not tell.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "";
    }
    // readlink writes no terminating zero, so the string is built from the returned length.
    const std::string exe(path, static_cast<size_t>(n));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which leaves an empty folder.
    return exe.substr(0, exe.rfind('/') + 1);
}

// The folder of the shared library holding this code (liblumaqc), with its trailing slash; empty when
// the code is linked into the program.
std::string libraryFolder() {
    Dl_info info{};
    // The address of a function in this file makes dladdr name the object that contains this code,
    // be it the program or the shared library.
    if (dladdr(reinterpret_cast<void*>(&programFolder), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    const std::string self(info.dli_fname);
    const size_t slash = self.rfind('/');
    // A name without ".so" is taken to be the program itself, which programFolder already covers.
    // "/usr/lib/liblumaqc.so.1" passes and yields "/usr/lib/".
    if (slash == std::string::npos || self.find(".so") == std::string::npos) {
        return "";
    }
    return self.substr(0, slash + 1);
}

struct Module {
    OpenDecoderFunction open = nullptr;
    std::string problem;  // why it could not be loaded
};

// Loads the decoder module once: beside the program (the build tree, or an installation that keeps
// them together), else from the installation's library folder. It stays loaded for the process.
const Module& decoderModule() {
    static Module module;
    static std::once_flag once;
    // Concurrent first callers wait here until the search is done. A failed search is not
    // repeated: open stays null and problem keeps the reason.
    std::call_once(once, [] {
        module.open = reinterpret_cast<OpenDecoderFunction>(
            moduleEntry("lumaqcDecoderInterface", LUMAQC_DECODER_INTERFACE, "lumaqcOpenDecoder", &module.problem));
    });
    return module;
}

}  // namespace

// A folder without the file is passed over silently, while one whose module fails to load or does
// not match leaves its reason and the search goes on. The last such reason is reported if no
// folder succeeds; on success problem is left untouched.
void* moduleEntry(const char* versionSymbol, int version, const char* entrySymbol, std::string* problem) {
    std::string problems;
    for (const std::string& folder : decoderModuleFolders()) {
        const std::string path = folder + MODULE_NAME;
        if (access(path.c_str(), F_OK) != 0) {
            continue;
        }
        // RTLD_NOW resolves the functions the module needs at once, so a missing one fails here
        // and not in the middle of decoding; RTLD_LOCAL keeps its symbols from serving libraries
        // loaded later.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            problems = why != nullptr ? why : path + ": cannot be loaded";
            continue;
        }
        const auto* found = static_cast<const int*>(dlsym(handle, versionSymbol));
        void* entry = dlsym(handle, entrySymbol);
        // The version is compared before the entry point is handed out, since a call through a
        // differing interface would misread its arguments.
        if (found == nullptr || *found != version || entry == nullptr) {
            problems = path + " belongs to another build of lumaqc";
            dlclose(handle);
            continue;
        }
        // The handle is deliberately not closed: unloading the module would leave the returned
        // address dangling.
        return entry;
    }
    *problem = problems.empty() ? std::string(MODULE_NAME) + " is not installed" : problems;
    return nullptr;
}

std::vector<std::string> decoderModuleFolders() {
    std::vector<std::string> folders;
    const std::string library = libraryFolder();
    for (const std::string& folder : {programFolder(), library, library.empty() ? library : library + "lumaqc/",
                                      std::string(LUMAQC_MODULE_DIR "/")}) {
        // An empty folder would turn the lookup into a bare file name, which access resolves
        // against the current directory.
        if (!folder.empty()) {
            folders.push_back(folder);
        }
    }
    return folders;
}

std::unique_ptr<DecoderSource> DecoderSource::open(const DecodeRequest& request, OpenError* error,
                                                   std::string* message) {
    const Module& module = decoderModule();
    if (module.open == nullptr) {
        *error = OpenError::NoDecoder;
        *message = request.path + ": compressed input needs lumaqc's FFmpeg decoder module: " + module.problem;
        return nullptr;
    }
    // The module returns a raw pointer, and ownership passes to the unique_ptr here.
    return std::unique_ptr<DecoderSource>(module.open(request, error, message));
}

std::unique_ptr<DecoderSource> DecoderSource::open(const std::string& path, int32_t start, bool rewindable,
                                                   OpenError* error, std::string* message) {
    DecodeRequest request;
    request.path = path;
    request.fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    request.rewindable = rewindable;
    request.start = start;
    if (request.fd < 0) {
        *error = OpenError::CannotOpen;
        *message = path + ": cannot open: " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<DecoderSource> source = open(request, error, message);
    // The decoder reads a duplicate of the descriptor, so this one is closed whether or not
    // opening succeeded. Standard input belongs to the process and stays open.
    if (request.fd != STDIN_FILENO) {
        ::close(request.fd);
    }
    return source;
}

int decodedRunNotes(const DecoderSource& source, const RunOutcome& outcome, int32_t start, int64_t count,
                    std::vector<std::string>* notes) {
    int status = 0;
    const DecodeEnd end = source.end();
    // source.end() has a meaning only once the input is exhausted or failed, so a run that stopped
    // for another reason skips this whole chain. Within it the first matching case wins, giving
    // one note at most.
    const bool ended = outcome.end == RunEnd::EndOfInput || outcome.end == RunEnd::ReadError;
    if (outcome.end == RunEnd::ReadError) {
        notes->push_back(source.endMessage());
        status = 255;
    } else if (ended && end == DecodeEnd::SizeChange) {
        notes->push_back(source.endMessage() + "; analysis stops here");
        status = 3;
    } else if (ended && outcome.frames == 0 && start > 0) {
        notes->push_back("nothing to analyse: start frame " + std::to_string(start) +
                         " is past the end of the video (" + std::to_string(source.framesInStream()) + " frames)");
    } else if (ended && end == DecodeEnd::Truncated) {
        notes->push_back(source.endMessage());
        status = 2;
    } else if (ended && count >= 0) {
        notes->push_back("the input ended after frame " + std::to_string(outcome.failedFrame - 1) +
                         "; analysis stops here");
    }
    // Rows number the decoded frames: a frame the file lost shifts every later row, so each gap
    // before the last analysed frame is told (the first few; then how many more).
    constexpr size_t GAPS_TOLD = 5;
    // Decoding runs ahead of the analysis, so gaps past the last analysed frame are dropped: start
    // 100 with 50 frames gives last = 149. Gaps before start stay, as they shift the numbering
    // too.
    const int64_t last = start + outcome.frames - 1;
    std::vector<FrameGap> gaps;
    for (const FrameGap& gap : source.gaps()) {
        if (gap.frame <= last) {
            gaps.push_back(gap);
        }
    }
    for (size_t i = 0; i < std::min(gaps.size(), GAPS_TOLD); i++) {
        notes->push_back("the timestamps skip " + std::to_string(gaps[i].missing) + " frame" +
                         (gaps[i].missing == 1 ? "" : "s") + " before frame " + std::to_string(gaps[i].frame) +
                         ": frames are numbered as decoded, so rows from there on are behind the file's timeline");
    }
    // With 7 gaps, five get their own note and this one reports "2 more gaps".
    if (gaps.size() > GAPS_TOLD) {
        notes->push_back(std::to_string(gaps.size() - GAPS_TOLD) + " more gaps in the timestamps");
    }
    const int64_t damaged = source.framesWithErrors();
    const int64_t rejected = source.packetsRejected();
    if (damaged > 0 || rejected > 0) {
        notes->push_back(std::to_string(damaged) + " of the analysed frames were decoded with errors (concealed by "
                         "the decoder); " + std::to_string(rejected) + " packets could not be decoded");
        // Damage raises a status of 0 to 2 but leaves 3 and 255 standing, as they report a run
        // that was cut off.
        if (status == 0) {
            status = 2;
        }
    }
    return status;
}
