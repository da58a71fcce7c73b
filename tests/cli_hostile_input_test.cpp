// Compressed input as a hostile or careless user gives it: FIFOs whose writer has gone, names that
// look like patterns, files cut inside an element, pictures too large to hold, empty files and
// playlists naming other files. Each ends as documented, in one line, never hanging.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/ffmpeg.h"
#include "support/frames.h"

namespace {

const std::string BIN = LUMAQC_BIN;

class CliHostile : public ::testing::Test {
protected:
    TempDir dir;

    ProcessResult shell(const std::string& command) { return runProcess("/bin/sh", {"-c", command}, dir.path()); }

    std::vector<std::string> rows(const ProcessResult& r) { return rowsAfter(r.out, CONSOLE_HEADER); }
};

// A FIFO whose writer wrote everything (less than a pipe holds) and closed before the decoder
// reads: the input is opened once, so the run ends instead of waiting for another writer. Also
// through /dev/stdin redirected from the FIFO. `timeout` turns a hang into status 124.
TEST_F(CliHostile, FifoWhoseWriterHasFinishedIsReadOnce) {
    encodeClip(dir.file("clip.mkv"), 64, 48, 6, {"-c:v", "libx264"});
    ASSERT_LT(readFile(dir.file("clip.mkv")).size(), 65536u);
    const ProcessResult plain = runProcess(BIN, {"--no-log", "clip.mkv"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(rows(plain).size(), 6u);
    const std::string bin = "'" + BIN + "' --no-log ";
    for (const std::string& run : {bin + "f", bin + "/dev/stdin < f"}) {
        SCOPED_TRACE(run);
        const ProcessResult r = shell("rm -f f && mkfifo f && (cat clip.mkv > f &) && timeout 20 " + run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(rows(r), rows(plain));
    }
}

// A name is that one file: "x%d.png" is not the image sequence x1.png, x2.png, ...
TEST_F(CliHostile, NameWithPercentDIsOneFile) {
    runFfmpeg({"-f", "lavfi", "-i", "color=c=gray:size=64x48", "-frames:v", "1", "gray.png"}, dir.path());
    runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "x1.png"}, dir.path());
    runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-vf", "negate", "x2.png"}, dir.path());
    ASSERT_EQ(shell("cp gray.png 'x%d.png'").status, 0);
    const ProcessResult named = runProcess(BIN, {"--no-log", "x%d.png"}, dir.path());
    EXPECT_EQ(named.status, 0) << named.err;
    const ProcessResult gray = runProcess(BIN, {"--no-log", "gray.png"}, dir.path());
    ASSERT_EQ(rows(gray).size(), 1u);
    EXPECT_EQ(rows(named), rows(gray));

    ASSERT_EQ(shell("rm 'x%d.png'").status, 0);
    const ProcessResult missing = runProcess(BIN, {"--no-log", "x%d.png"}, dir.path());
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "Error opening file. x%d.png: No such file or directory\n");
}

// A Matroska file cut inside its last packet (a B-frame, stored after the later P-frame it refers
// to): the frame is lost, the demuxer ends inside an element, and the later frame comes out with
// a timestamp one period too far. Status 2 with the truncation note, and the gap is told, since
// the row after it numbers the decoded frame, not the file's.
TEST_F(CliHostile, MatroskaCutInsideItsLastGroupIsTruncatedAndTheGapTold) {
    encodeClip(dir.file("whole.mkv"), 160, 96, 50, {"-c:v", "libx264", "-g", "25", "-bf", "2"});
    std::string probe = FFMPEG_BIN;
    probe.replace(probe.rfind("ffmpeg"), 6, "ffprobe");
    const ProcessResult packets =
        runProcess(probe, {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pos,size,pts", "-of",
                           "csv=p=0", "whole.mkv"},
                   dir.path());
    ASSERT_EQ(packets.status, 0) << packets.err;
    // The packet stored last: its start and size.
    long long lastPts = 0;
    long long lastPos = -1;
    long long lastSize = 0;
    for (const std::string& line : lines(packets.out)) {
        long long pts = 0;
        long long size = 0;
        long long pos = 0;
        char comma = 0;
        std::istringstream fields(line);
        if (fields >> pts >> comma >> size >> comma >> pos && pos > lastPos) {
            lastPts = pts;
            lastPos = pos;
            lastSize = size;
        }
    }
    ASSERT_EQ(lastPts, 1920);  // frame 48 (40 ms periods), stored after frame 49
    ASSERT_GT(lastSize, 10);
    const std::string data = readFile(dir.file("whole.mkv"));
    std::ofstream(dir.file("cut.mkv"), std::ios::binary) << data.substr(0, lastPos + lastSize / 2);

    const ProcessResult whole = runProcess(BIN, {"--no-log", "whole.mkv"}, dir.path());
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
    const ProcessResult cut = runProcess(BIN, {"--no-log", "cut.mkv"}, dir.path());
    EXPECT_EQ(cut.status, 2);
    EXPECT_EQ(cut.err,
              "lumaqc: the file is truncated or damaged: 49 video packets read, 49 frames decoded\n"
              "lumaqc: the timestamps skip 1 frame before frame 48: frames are numbered as decoded, so rows from "
              "there on are behind the file's timeline\n");
    const std::vector<std::string> cutRows = rows(cut);
    const std::vector<std::string> wholeRows = rows(whole);
    ASSERT_EQ(cutRows.size(), 49u);
    // Row 48 holds the picture of frame 49 under the number 48.
    EXPECT_EQ(cutRows[48].substr(0, 6), "00048 ");
    EXPECT_EQ(cutRows[48].substr(cutRows[48].find('\t'), 40), wholeRows[49].substr(wholeRows[49].find('\t'), 40));
    // The gap is told only up to the frames analysed.
    const ProcessResult before = runProcess(BIN, {"--no-log", "--frames", "48", "cut.mkv"}, dir.path());
    EXPECT_EQ(before.err.find("timestamps"), std::string::npos) << before.err;
}

// --max-pixels: raw sizes and the size a compressed file declares, refused before any frame is
// read with status 255; the default admits 8K (DCI 8192x4320) and refuses 16000x16000.
TEST_F(CliHostile, PicturesOverTheLimitAreRefused) {
    ASSERT_EQ(runProcess(CLIPGEN_BIN, {"raw.yuv", "64", "48", "2"}, dir.path()).status, 0);
    encodeClip(dir.file("clip.mkv"), 64, 48, 2, {"-c:v", "libx264"});
    auto y4m = [&](const std::string& name, int w, int h) {
        std::ofstream(dir.file(name), std::ios::binary)
            << "YUV4MPEG2 W" << w << " H" << h << " F25:1 Ip A1:1 C420jpeg\nFRAME\n" << std::string(4096, '\0');
    };
    y4m("huge.y4m", 30000, 30000);
    y4m("big.y4m", 16000, 16000);
    // A 249 kB all-black 16000x16000 PNG: its decoder would take gigabytes.
    const ProcessResult png = shell(
        "/usr/bin/python3 -c \"import zlib, struct\n"
        "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "z = zlib.compressobj(9)\n"
        "data = b''.join(z.compress(bytes(16001)) for _ in range(16000)) + z.flush()\n"
        "open('big.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16000, "
        "16000, 8, 0, 0, 0, 0)) + chunk(b'IDAT', data) + chunk(b'IEND', b''))\"");
    ASSERT_EQ(png.status, 0) << png.err;
    const std::string over = " is over the limit of ";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole of standard error; "*" for anything but a refusal
    };
    const std::vector<Case> cases = {
        {{"--max-pixels", "3071", "raw.yuv", "64", "48"}, 255,
         "lumaqc: raw.yuv: the picture size 64x48 (3072 pixels) is over the limit of 3071 pixels (--max-pixels N "
         "raises it)\n"},
        {{"--max-pixels", "3072", "raw.yuv", "64", "48"}, 0, ""},
        {{"raw.yuv", "16000", "16000"}, 255,
         "lumaqc: raw.yuv: the picture size 16000x16000 (256000000 pixels) is over the limit of 40000000 pixels "
         "(--max-pixels N raises it)\n"},
        {{"raw.yuv", "8192", "4320"}, 0, "*"},
        {{"--max-pixels", "3071", "clip.mkv"}, 255,
         "lumaqc: clip.mkv: the picture size 64x48 (3072 pixels) is over the limit of 3071 pixels (--max-pixels N "
         "raises it)\n"},
        {{"--max-pixels", "3072", "clip.mkv"}, 0, ""},
        {{"big.y4m"}, 255,
         "lumaqc: big.y4m: the picture size 16000x16000 (256000000 pixels) is over the limit of 40000000 pixels "
         "(--max-pixels N raises it)\n"},
        {{"big.png"}, 255,
         "lumaqc: big.png: the picture size 16000x16000 (256000000 pixels) is over the limit of 40000000 pixels "
         "(--max-pixels N raises it)\n"},
        // Over FFmpeg's own limit too: said the same way, not as a system error.
        {{"huge.y4m"}, 255,
         "lumaqc: huge.y4m: the picture size 30000x30000 (900000000 pixels) is over the limit of 40000000 pixels "
         "(--max-pixels N raises it)\n"},
        {{"--max-pixels", "0", "clip.mkv"}, 255, "*"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--no-log", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const ProcessResult r = runProcess(BIN, args, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.err != "*") {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_EQ(r.err.find(over), std::string::npos) << r.err;
        }
    }
}

// Refusals say what happened: an empty file, a playlist entry outside the allowed files.
TEST_F(CliHostile, RefusalsSayWhatHappened) {
    std::ofstream(dir.file("empty.mp4"));
    encodeClip(dir.file("a.ts"), 64, 48, 2, {"-c:v", "libx264"});
    std::ofstream(dir.file("list.ffconcat")) << "ffconcat version 1.0\nfile a.ts\nfile /etc/hostname\n";
    std::ofstream(dir.file("remote.ffconcat")) << "ffconcat version 1.0\nfile http://127.0.0.1:9/a.ts\n";
    std::ofstream(dir.file("list.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\na.yuv\n#EXT-X-ENDLIST\n";
    struct Case {
        std::string command;
        std::string err;
    };
    const std::string bin = "'" + BIN + "' --no-log -q ";
    const std::vector<Case> cases = {
        {bin + "empty.mp4", "lumaqc: empty.mp4: the file is empty\n"},
        {bin + "- < /dev/null", "lumaqc: -: the input is empty\n"},
        {": | " + bin + "-", "lumaqc: -: the input is empty\n"},
        {bin + "list.ffconcat",
         "lumaqc: list.ffconcat: a playlist entry outside the allowed files (local media files) was refused: "
         "/etc/hostname\n"},
        {bin + "remote.ffconcat",
         "lumaqc: remote.ffconcat: a playlist entry outside the allowed files (local media files) was refused: "
         "http://127.0.0.1:9/a.ts\n"},
        {bin + "list.m3u8",
         "lumaqc: list.m3u8: a playlist entry outside the allowed files (local media files) was refused: a.yuv\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ProcessResult r = shell(c.command);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
    }
}

// A damaged MPEG-4 Visual file (a seed of the decoder fuzz target, after its first byte) on which
// libavcodec's fail-fast mode aborted the process: decoded on one thread, concealing, status 2.
TEST_F(CliHostile, DamagedMpeg4IsConcealedNotAborted) {
    const std::string seed =
        readFile(std::string(LUMAQC_SOURCE_DIR) + "/fuzz/corpus/decoder_fuzz/file-mpeg4-damaged-aborts-fail-fast");
    ASSERT_GT(seed.size(), 1u);
    std::ofstream(dir.file("damaged.mp4"), std::ios::binary) << seed.substr(1);
    const ProcessResult r = runProcess(BIN, {"--no-log", "damaged.mp4"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "lumaqc: 1 of the analysed frames were decoded with errors (concealed by the decoder); 0 packets "
              "could not be decoded\n");
    EXPECT_EQ(rows(r).size(), 2u);
}

}  // namespace
