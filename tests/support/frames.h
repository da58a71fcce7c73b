// Frame builders and process helpers shared by the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/definitions.h"

// An 8-bit image that releases its buffer when it goes out of scope.
class OwnedImage {
public:
    OwnedImage(uint64_t w, uint64_t h) : img_(callocImage(w, h)) {}
    ~OwnedImage() { freeImage(&img_); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;

    Image* get() { return &img_; }
    const Image* get() const { return &img_; }
    uint8_t& at(uint64_t x, uint64_t y) { return img_.data[y * img_.w + x]; }

private:
    Image img_;
};

// A 32-bit image that releases its buffer; every element starts at `fill` so unwritten cells show.
struct Owned32 {
    Image32 img;
    Owned32(uint64_t w, uint64_t h, int32_t fill = -12345) : img(allocImage32(w, h)) {
        for (uint64_t i = 0; i < w * h; i++) {
            img.data[i] = fill;
        }
    }
    ~Owned32() { freeImage32(&img); }
    Owned32(const Owned32&) = delete;
    Owned32& operator=(const Owned32&) = delete;
    int32_t at(uint64_t x, uint64_t y) const { return img.data[y * img.w + x]; }
    std::vector<int32_t> values() const { return std::vector<int32_t>(img.data, img.data + img.w * img.h); }
};

// Death-test pattern of a failed toolkit size check in `function`, naming `condition` verbatim.
std::string toolkitCheckMessage(const std::string& function, const std::string& condition);

// Builders: every pixel from a function of (x, y).
void fillWith(Image* img, const std::function<uint8_t(uint64_t x, uint64_t y)>& f);
void fillFlat(Image* img, uint8_t value);
void fillCheckerboard(Image* img, uint8_t a, uint8_t b);
void fillRandom(Image* img, uint32_t seed);

// Writes frames (luma planes of w x h) as a raw planar YUV 4:2:0 file with neutral chroma planes of
// ceil(w/2) x ceil(h/2).
void writeYuv(const std::string& path, int w, int h, const std::vector<std::vector<uint8_t>>& lumaFrames);

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProcessResult {
    int status;  // exit status as the shell sees it, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs a program with arguments in the given working directory, capturing both output streams.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

std::string readFile(const std::string& path);

// NaN as the report prints it: a runtime 0.0 / 0.0 formatted by printf ("-nan" on x86-64).
std::string printedNaN();
bool fileExists(const std::string& path);
