// The run plan made from a command line: what the program does and which outputs it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runPlan.h"

namespace {

// Turns a list of arguments into a run plan the way the program would, through parseOptions and
// makeRunPlan, without opening the named files itself. One test walks through the order in which
// competing requests are decided; the other checks which input kind and outputs a runnable plan
// carries.
RunPlan planOf(std::vector<std::string> args) {
    args.insert(args.begin(), "lumaqc");
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers lead into the strings of args, so the program name has to be inserted
        // first: a later insertion could move the strings and leave the pointers dangling.
        argv.push_back(a.data());
    }
    // The closing null that argv has by convention; the count passed on comes from args and leaves
    // it out.
    argv.push_back(nullptr);
    return makeRunPlan(parseOptions(static_cast<int>(args.size()), argv.data()));
}

TEST(RunPlan, ActionFollowsTheFirstDecisionThatApplies) {
    struct Case {
        std::vector<std::string> args;
        PlanAction action;
        std::string message;
    };
    // Several cases ask for two things at once to fix which wins: a bad option over --help, --help
    // over --version, --version over --columns. The 10000 x 10000 case also has the --jsonl
    // conflict, yet is expected to be refused for its input.
    const std::vector<Case> cases = {
        {{"--bogus", "--help"}, PlanAction::Reject, ""},
        {{"--help", "--version", "a.yuv"}, PlanAction::Help, ""},
        {{"--version", "--columns"}, PlanAction::Version, ""},
        {{"--columns", "a.yuv", "64"}, PlanAction::Columns, ""},
        {{}, PlanAction::NotEnough, ""},
        {{"a.yuv", "64"}, PlanAction::NotEnough, ""},
        {{"a.yuv", "64", "x"}, PlanAction::Reject, ""},
        {{"a.yuv", "64", "48", "30", "--fps", "25"}, PlanAction::Reject, ""},
        {{"a.yuv", "10000", "10000", "--jsonl", "-"}, PlanAction::Refuse, "a.yuv: "},
        {{"a.yuv", "64", "48", "--jsonl", "-"}, PlanAction::Reject,
         "--jsonl - writes to standard output, which needs --quiet"},
        {{"a.yuv", "64", "48"}, PlanAction::Run, ""},
        {{"clip.mp4"}, PlanAction::Run, ""},
    };
    for (const Case& c : cases) {
        const RunPlan plan = planOf(c.args);
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        EXPECT_EQ(plan.action, c.action);
        // Compares only the beginning of the message. An empty expectation matches everything, so
        // the next check settles that just Reject and Refuse carry a message.
        EXPECT_EQ(plan.message.rfind(c.message, 0), 0u) << plan.message;
        EXPECT_EQ(plan.message.empty(), c.action != PlanAction::Reject && c.action != PlanAction::Refuse);
    }
}

TEST(RunPlan, OutputsAndInput) {
    const RunPlan raw = planOf({"a.yuv", "64", "48", "--report", "r.html", "--jsonl", "j.jsonl", "--frames", "3"});
    ASSERT_EQ(raw.action, PlanAction::Run);
    EXPECT_FALSE(raw.compressed);
    EXPECT_EQ(raw.args.width, 64);
    EXPECT_EQ(raw.args.count, 3);
    // With no --log given, the plan still names a log and marks it as the default.
    EXPECT_EQ(raw.logPath, std::string(DEFAULT_LOG));
    EXPECT_TRUE(raw.logIsDefault);
    EXPECT_EQ(raw.jsonlPath, std::string("j.jsonl"));
    EXPECT_EQ(raw.reportPath, std::string("r.html"));
    EXPECT_TRUE(raw.console);

    const RunPlan piped = planOf({"-q", "--jsonl", "-", "--no-log", "clip.mp4", "--fps", "50"});
    ASSERT_EQ(piped.action, PlanAction::Run);
    EXPECT_TRUE(piped.compressed);
    EXPECT_TRUE(piped.fpsGiven);
    EXPECT_EQ(piped.args.fps, 50.0);
    // A dash is not a path: it sets this flag and leaves jsonlPath without a value.
    EXPECT_TRUE(piped.jsonlToStdout);
    EXPECT_FALSE(piped.jsonlPath);
    EXPECT_FALSE(piped.logPath);
    EXPECT_FALSE(piped.console);

    const RunPlan named = planOf({"a.yuv", "64", "48", "--log", "l.csv"});
    EXPECT_EQ(named.logPath, std::string("l.csv"));
    EXPECT_FALSE(named.logIsDefault);

    // --check opens no output, whatever else is asked.
    const RunPlan check = planOf({"--check", "a.yuv", "64", "48", "--log", "l.csv", "--jsonl", "j", "--report", "r"});
    ASSERT_EQ(check.action, PlanAction::Run);
    EXPECT_TRUE(check.check);
    EXPECT_FALSE(check.logPath);
    EXPECT_FALSE(check.jsonlPath);
    EXPECT_FALSE(check.reportPath);
}

}  // namespace
