// corvane-probe translate [--english] TEXT...: the configured translation provider on each text
// (Chinese into the target language, or with --english English into Chinese); prints
// "TEXT<TAB>TRANSLATION" lines, the translation empty where none came.
#include <ostream>

#include "config/config.h"
#include "config/translation_settings.h"
#include "services/ai/translation_service.h"
#include "tools/probe/probe.h"

namespace {

int translate_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    const bool english = !args.empty() && args[0] == "--english";
    const std::vector<std::string> texts(args.begin() + (english ? 1 : 0), args.end());
    if (texts.empty()) {
        err << "usage: corvane-probe translate [--english] TEXT...\n";
        return 2;
    }
    probe::load_settings(data);
    const auto settings = config::translation_config();
    const auto context = translation::build_provider_context(*settings);
    if (!context) {
        err << "the translation provider \"" << settings->provider << "\" is not configured\n";
        return 1;
    }
    const std::string source = english ? "en" : "zh";
    const std::string target = english ? "zh" : translation::target_language(*settings);
    const std::vector<std::string> answers = translation::call_provider(*context, texts, source, target);
    for (std::size_t i = 0; i < texts.size(); ++i)
        out << texts[i] << '\t' << (i < answers.size() ? translation::normalise_translation(answers[i]) : "") << '\n';
    return 0;
}

}  // namespace

PROBE_COMMAND(translate, "translate [--english] TEXT...", translate_command);
