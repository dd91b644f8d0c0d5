// corvane-probe ai [--context T] [--candidates A,B] [--builtin-url URL] SYLLABLE...: one AI
// candidate request on the current settings, answered by the configured provider; prints the
// candidate or "(none)". The request is made once, outside the service's worker, so it is
// always wanted; --builtin-url names where the built-in provider's requests may go instead of
// its own address (a stand-in of the endpoint).
#include <ostream>

#include "app/text.h"
#include "config/config.h"
#include "services/ai/ai_candidates.h"
#include "tools/probe/probe.h"

namespace {

int ai_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    ai_candidates::AiCandidateRequest request;
    ai_candidates::CandidateServiceOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--context" && has_value) {
            request.preceding_text = args[++i];
        } else if (args[i] == "--candidates" && has_value) {
            request.candidate_texts = app::split_on_char(args[++i], ',');
        } else if (args[i] == "--builtin-url" && has_value) {
            options.builtin_url = args[++i];
        } else if (args[i].starts_with("--")) {
            request.pinyin_segments.clear();
            break;
        } else {
            request.pinyin_segments.push_back(args[i]);
        }
    }
    if (request.pinyin_segments.empty()) {
        err << "usage: corvane-probe ai [--context TEXT] [--candidates A,B] [--builtin-url URL] SYLLABLE...\n";
        return 2;
    }
    probe::load_settings(data);
    request.input = app::join_strings(request.pinyin_segments, "'");
    request.settings = config::ai_assistant_settings();
    ai_candidates::CandidateService service(std::move(options));
    builtin_endpoint::Client client;
    const std::string candidate = service.query(request, client, {});
    out << (candidate.empty() ? "(none)" : candidate) << '\n';
    return 0;
}

}  // namespace

PROBE_COMMAND(ai, "ai [--context TEXT] [--candidates A,B] [--builtin-url URL] SYLLABLE...", ai_command);
