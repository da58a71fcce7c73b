/*
 * Supplies what the tests need around the code they check: image patterns, raw video files,
 * temporary folders and a way to run a program and capture its output. The fill helpers share one
 * row-by-row loop. A process run sends both output streams to temporary files, waits for the child
 * to end, and only then reads and deletes them.
 */
#include "support/frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// Builds a regular expression, so special characters in the condition are escaped to match
// literally: a[i] becomes a\[i\]. The function name is inserted unescaped.
std::string toolkitCheckMessage(const std::string& function, const std::string& condition) {
    std::string escaped;
    for (char c : condition) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return "tools/definitions\\.cpp:[0-9]+: " + function + ": Assertion `" + escaped + "' failed";
}

void fillWith(Image* img, const std::function<uint8_t(uint64_t, uint64_t)>& f) {
    // The callback runs once per sample, left to right and top to bottom; fillRandom depends on
    // this order to be repeatable.
    for (uint64_t y = 0; y < img->h; y++) {
        for (uint64_t x = 0; x < img->w; x++) {
            img->data[y * img->w + x] = f(x, y);
        }
    }
}

void fillFlat(Image* img, uint8_t value) {
    fillWith(img, [value](uint64_t, uint64_t) { return value; });
}

void fillCheckerboard(Image* img, uint8_t a, uint8_t b) {
    fillWith(img, [a, b](uint64_t x, uint64_t y) { return ((x + y) & 1) ? b : a; });
}

void fillRandom(Image* img, uint32_t seed) {
    // A new generator per call makes equal seeds and sizes give equal frames. The standard fixes
    // the generator's sequence but not the distribution's mapping, so samples may differ between
    // standard libraries.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    fillWith(img, [&](uint64_t, uint64_t) { return static_cast<uint8_t>(dist(gen)); });
}

void writeYuv(const std::string& path, int w, int h, const std::vector<std::vector<uint8_t>>& lumaFrames) {
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Two chroma planes of ceil(w/2) x ceil(h/2), as planar 4:2:0 producers write them.
    const size_t frame = luma + 2 * ((static_cast<size_t>(w) + 1) / 2) * ((static_cast<size_t>(h) + 1) / 2);
    std::ofstream out(path, std::ios::binary);
    for (const auto& f : lumaFrames) {
        if (f.size() != luma) {
            throw std::runtime_error("writeYuv: luma plane of the wrong size");
        }
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(luma));
        // 128 is the neutral chroma value, so the picture is grey.
        const std::string chroma(frame - luma, static_cast<char>(128));
        out.write(chroma.data(), static_cast<std::streamsize>(chroma.size()));
    }
    // Stream errors persist, so this one check also covers a failed open.
    if (!out) {
        throw std::runtime_error("writeYuv: cannot write " + path);
    }
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumaqc-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// A new empty file in the temporary folder, open for writing: its descriptor, with its path in `path`.
int temporaryFile(std::string& path) {
    path = (std::filesystem::temp_directory_path() / "lumaqc-test-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    return fd;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    // The captured output goes to files of this call's own, so tests that run at the same time in the
    // same folder never read each other's output.
    std::string outPath;
    std::string errPath;
    const int out = temporaryFile(outPath);
    const int err = temporaryFile(errPath);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || chdir(cwd.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers copied from the parent, which would
            // otherwise run or be flushed twice.
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const int fd : {in, out, err}) {
            // Descriptors 0 to 2 are now the standard streams and must stay open.
            if (fd > 2) {
                close(fd);
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // execv does not search PATH and returns only on failure. A relative program path is
        // resolved after the chdir, so against cwd.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out);
    close(err);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ProcessResult r;
    // A child ended by a signal has no exit code and is reported as -1.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return r;
}

std::string printedNaN() {
    // volatile forces the division at run time, so the text carries the sign that the machine
    // gives 0 / 0, which printf may show as "-nan" or "nan".
    volatile double zero = 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", zero / zero);
    return text;
}
