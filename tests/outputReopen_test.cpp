// --rotate's values and the names rotated parts get; reopening and rotating a stream a sink writes to.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/outputReopen.h"
#include "support/cli.h"
#include "support/frames.h"

namespace {

TEST(OutputReopen, RotationValuesAreASizeOrAnAge) {
    struct Case {
        const char* text;
        bool ok;
        int64_t bytes;
        double seconds;
    };
    const Case cases[] = {
        {"512M", true, int64_t{512} << 20, 0},  {"2G", true, int64_t{2} << 30, 0}, {"100K", true, 102400, 0},
        {"4096", true, 4096, 0},                {"30s", true, 0, 30},              {"10min", true, 0, 600},
        {"1h", true, 0, 3600},                  {"2d", true, 0, 172800},
        // Minutes or megabytes? Neither; nor units in another case, fractions, zero or signs.
        {"5m", false, 0, 0},                    {"1H", false, 0, 0},               {"1.5h", false, 0, 0},
        {"0", false, 0, 0},                     {"-1h", false, 0, 0},              {"h", false, 0, 0},
        {"", false, 0, 0},                      {"1h ", false, 0, 0},
        // Sizes past 64 bits are refused, not wrapped.
        {"999999999999G", false, 0, 0},         {"8589934591G", true, int64_t{8589934591} << 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t bytes = -1;
        double seconds = -1;
        ASSERT_EQ(parseRotation(c.text, &bytes, &seconds), c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

TEST(OutputReopen, PartNamesCarryTheirStartBeforeTheExtensionAndSortInOrder) {
    const double at = 1797286500.25;  // 2026-12-14 22:15:00.250 UTC
    EXPECT_EQ(OutputReopen::partName("frames.jsonl", at, 1), "frames-20261214T221500.250Z.jsonl");
    EXPECT_EQ(OutputReopen::partName("out/log.tsv", at, 2), "out/log-20261214T221500.250Z-2.tsv");
    EXPECT_EQ(OutputReopen::partName("dir.d/log", at, 1), "dir.d/log-20261214T221500.250Z");
    EXPECT_EQ(OutputReopen::partName(".hidden", at, 1), ".hidden-20261214T221500.250Z");
    EXPECT_LT(OutputReopen::partName("a.tsv", at, 1), OutputReopen::partName("a.tsv", at + 0.001, 1));
    EXPECT_LT(OutputReopen::partName("a.tsv", at + 0.999, 1), OutputReopen::partName("a.tsv", at + 1, 1));
}

TEST(OutputReopen, RotateClosesThePartWholeAndStartsANewLogWithItsHeader) {
    TempDir dir;
    const std::string path = dir.file("w.tsv");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    OutputReopen out(f, path, true);
    std::fputs("first part\n", f);  // left in the stream's buffer: rotating writes it to the old part
    out.rotate();
    std::fputs("second part\n", f);
    // A name moved away by a log rotator: SIGHUP's reopen starts a file under the name.
    ASSERT_EQ(std::rename(path.c_str(), dir.file("moved.tsv").c_str()), 0);
    out.reopen();
    std::fputs("third part\n", f);
    std::fclose(f);
    EXPECT_EQ(out.failure(), "");
    EXPECT_EQ(readFile(dir.file("moved.tsv")), LOG_HEADER + "second part\n");
    EXPECT_EQ(readFile(path), LOG_HEADER + "third part\n");
    int parts = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("w-", 0) == 0) {
            parts++;
            EXPECT_EQ(readFile(e.path().string()), "first part\n");
        }
    }
    EXPECT_EQ(parts, 1);
}

}  // namespace
