// corvane-probe ai [--context T] [--candidates A,B] SYLLABLE...: one AI candidate request on the
// current settings, answered by the configured provider; prints the candidate or "(none)".
#include <ostream>

#include "app/text.h"
#include "config/config.h"
#include "services/ai/ai_candidates.h"
#include "tools/probe/probe.h"

namespace {

int ai_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    ai_candidates::AiCandidateRequest request;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--context" && has_value) {
            request.preceding_text = args[++i];
        } else if (args[i] == "--candidates" && has_value) {
            request.candidate_texts = app::split_on_char(args[++i], ',');
        } else if (args[i].starts_with("--")) {
            request.pinyin_segments.clear();
            break;
        } else {
            request.pinyin_segments.push_back(args[i]);
        }
    }
    if (request.pinyin_segments.empty()) {
        err << "usage: corvane-probe ai [--context TEXT] [--candidates A,B] SYLLABLE...\n";
        return 2;
    }
    probe::load_settings(data);
    request.input = app::join_strings(request.pinyin_segments, "'");
    request.settings = config::ai_assistant_settings();
    ai_candidates::CandidateService service;
    builtin_endpoint::Client client;
    const std::string candidate = service.query(request, 0, client);
    out << (candidate.empty() ? "(none)" : candidate) << '\n';
    return 0;
}

}  // namespace

PROBE_COMMAND(ai, "ai [--context TEXT] [--candidates A,B] SYLLABLE...", ai_command);
