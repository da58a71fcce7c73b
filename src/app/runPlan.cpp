/*
 * Turns parsed options into one RunPlan through a chain of checks in which the first match
 * returns. Requests that need no input geometry come first, then the arguments are read and
 * checked, and the outputs are filled in last. A plan that stops early carries only its action and
 * message, with the other fields at their defaults.
 */
#include "app/runPlan.h"

#include "lumaqc/lumaqc.h"

namespace {

// The library's words for a picture over the limit.
std::string sizeRefusal(int64_t width, int64_t height, int64_t maxPixels) {
    // The first call only measures the text; the second gets one byte more for the terminator,
    // which lands on the string's own.
    std::string text(lumaqc_size_refusal_text(width, height, maxPixels, nullptr, 0), '\0');
    lumaqc_size_refusal_text(width, height, maxPixels, text.data(), text.size() + 1);
    return text;
}

RunPlan stop(PlanAction action, std::string message = {}) {
    RunPlan plan;
    plan.action = action;
    plan.message = std::move(message);
    return plan;
}

}  // namespace

RunPlan makeRunPlan(const ParsedOptions& parsed) {
    // A parse error wins even over --help.
    if (!parsed.error.empty()) {
        return stop(PlanAction::Reject, parsed.error);
    }
    const Options& options = parsed.options;
    if (options.help) {
        return stop(PlanAction::Help);
    }
    if (options.version) {
        return stop(PlanAction::Version);
    }
    if (options.columns) {
        return stop(PlanAction::Columns);
    }
    // Live returns before the --rotate and --window checks, so these reject only runs without
    // --live.
    if (options.live) {
        return stop(PlanAction::Live);
    }
    if (options.rotateBytes > 0 || options.rotateSeconds > 0.0) {
        return stop(PlanAction::Reject, "--rotate needs --live");
    }
    if (options.windowSeconds) {
        return stop(PlanAction::Reject, "--window needs --live");
    }
    RunPlan plan;
    // One file without WIDTH and HEIGHT is a compressed video; its size and rate come from the stream.
    plan.compressed = options.positional.size() == 1;
    // One argument is a compressed video and three or more describe a raw file, which leaves none
    // or two as too few.
    if (options.positional.size() < 3 && !plan.compressed) {
        return stop(PlanAction::NotEnough);
    }
    if (plan.compressed) {
        plan.args.input = options.positional[0];
    } else if (std::string error = parseArguments(options.positional, &plan.args); !error.empty()) {
        return stop(PlanAction::Reject, std::move(error));
    }
    if (std::string error = applyFrameOptions(options, &plan.args); !error.empty()) {
        return stop(PlanAction::Reject, std::move(error));
    }
    // Widened before multiplying: 65536 x 65536 is 4294967296, too large for 32 bits. A compressed
    // input is not checked here, as its size is still unknown.
    if (!plan.compressed && static_cast<int64_t>(plan.args.width) * plan.args.height > options.maxPixels) {
        return stop(PlanAction::Refuse, plan.args.input + ": " +
                                            sizeRefusal(plan.args.width, plan.args.height, options.maxPixels));
    }
    plan.jsonlToStdout = options.jsonlPath && *options.jsonlPath == "-";
    // Console rows and JSON Lines would otherwise mix on the same stream.
    if (plan.jsonlToStdout && !options.quiet) {
        return stop(PlanAction::Reject, "--jsonl - writes to standard output, which needs --quiet");
    }
    plan.fpsGiven = options.fps.has_value();
    plan.check = options.check;
    plan.threads = options.threads;
    plan.maxPixels = options.maxPixels;
    plan.events = options.events;
    plan.eventTexts = options.eventTexts;
    plan.console = !options.quiet;
    plan.progress = options.progress;
    // --check opens no output.
    if (!options.noLog && !options.check) {
        plan.logPath = options.logPath.value_or(DEFAULT_LOG);
        // Depends on whether a path was given, not on its text: naming the default file explicitly
        // still counts as the user's choice.
        plan.logIsDefault = !options.logPath.has_value();
    }
    if (options.jsonlPath && !plan.jsonlToStdout && !options.check) {
        plan.jsonlPath = options.jsonlPath;
    }
    if (options.reportPath && !options.check) {
        plan.reportPath = options.reportPath;
    }
    return plan;
}
