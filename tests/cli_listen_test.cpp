// --listen and --name on the command line: refusals before anything is written, and a served run
// whose outputs are those of the same run without the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli.h"
#include "support/frames.h"

namespace {

const std::string BIN = LUMAQC_BIN;
const std::string LOG = "metricsResultsCSV.csv";

class CliListen : public ::testing::Test {
protected:
    TempDir dir;
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // six-frame clip.
    void SetUp() override {
        ASSERT_EQ(runProcess(CLIPGEN_BIN, {"clip.yuv", "64", "48", "6"}, dir.path()).status, 0);
    }
    // Runs in the temporary directory, which is why a log under the default name would show up as
    // dir.file(LOG).
    ProcessResult run(const std::vector<std::string>& args) { return runProcess(BIN, args, dir.path()); }
};

// A loopback socket listening on a port the system chose; closed on destruction.
struct Listener {
    int fd = -1;
    int port = 0;
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads back
    // which. If a step fails the chain stops and port stays 0, which the test using it must check.
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(fd, 1) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            // The socket API holds ports in network byte order; the command line needs the plain
            // number.
            port = ntohs(a.sin_port);
        }
    }
    ~Listener() { close(fd); }
};

TEST_F(CliListen, PortInUseIsRefusedBeforeAnyOutput) {
    // Has to outlive the loop: the port stays taken only while this object holds its socket open.
    const Listener taken;
    ASSERT_GT(taken.port, 0);
    const std::string where = "127.0.0.1:" + std::to_string(taken.port);
    // Once as a normal run and once with --check added; both must fail on the port with the same
    // message.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--check"}}) {
        std::vector<std::string> args = {"clip.yuv", "64", "48", "--listen", where};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "lumaqc: cannot listen on " + where + ": Address already in use\n");
        EXPECT_FALSE(fileExists(dir.file(LOG)));
    }
}

TEST_F(CliListen, BadAddressesAndNamesAreRejectedWithTheUsage) {
    const std::string expected = "expected PORT, :PORT, ADDR:PORT or [IPv6]:PORT, with PORT from 0 to 65535";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--listen", "99999"}, "invalid --listen '99999': " + expected},
        {{"--listen", "host:"}, "invalid --listen 'host:': " + expected},
        {{"--listen", "[::1]"}, "invalid --listen '[::1]': " + expected},
        {{"--listen", "::1:9464"}, "invalid --listen '::1:9464': an IPv6 address goes in brackets, as [::1]:PORT"},
        {{"--name", ""}, "invalid --name '': expected a name"},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(message);
        std::vector<std::string> args = {"clip.yuv", "64", "48"};
        args.insert(args.end(), options.begin(), options.end());
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 255);
        // rfind with position 0 matches only at the start, so this is a prefix test: the message
        // and the start of the usage are fixed, the rest of the usage is left open.
        EXPECT_EQ(r.err.rfind("lumaqc: " + message + "\n" + "Usage : " + BIN, 0), 0u) << r.err;
        EXPECT_FALSE(fileExists(dir.file(LOG)));
    }
}

TEST_F(CliListen, ServedRunWritesWhatAnUnservedRunWrites) {
    // Each run gets its own log name, so both files are still there to compare.
    const ProcessResult plain = run({"clip.yuv", "64", "48", "--log", "plain.csv"});
    ASSERT_EQ(plain.status, 0);
    // Port 0 lets the system choose, so the test cannot collide with a port in use. The number is
    // not known beforehand, hence the note is matched only up to the colon before it.
    const ProcessResult served = run({"clip.yuv", "64", "48", "--log", "served.csv", "--listen", ":0", "--name", "c"});
    ASSERT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(served.out, plain.out);
    EXPECT_EQ(readFile(dir.file("served.csv")), readFile(dir.file("plain.csv")));
    const std::vector<std::string> notes = lines(served.err);
    // Exactly one line on standard error; fatal, since notes[0] is read next.
    ASSERT_EQ(notes.size(), 1u) << served.err;
    EXPECT_EQ(notes[0].rfind("lumaqc: serving http://127.0.0.1:", 0), 0u) << notes[0];
}

TEST_F(CliListen, Ipv6LoopbackInBrackets) {
    const ProcessResult r = run({"clip.yuv", "64", "48", "--no-log", "-q", "--listen", "[::1]:0"});
    // Skips only when the refusal names this address, as on a machine without IPv6 loopback. Any
    // other failure falls through to the assertion below.
    if (r.status == 255 && r.err.find("cannot listen on [::1]:0") != std::string::npos) {
        GTEST_SKIP() << "no IPv6 loopback here: " << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("lumaqc: serving http://[::1]:", 0), 0u) << r.err;
}

}  // namespace
