// page: the first candidate page of a real input session as the candidate window gets it: one
// line per item with its display text (and marks) and its IPA under the selected rule, or the
// invitation to choose a reading.
#include <memory>
#include <ostream>
#include <string>

#include "app/data_paths.h"
#include "catalogues/scheme_type.h"
#include "config/config.h"
#include "config/sections/appearance.h"
#include "engine/schemes/typed_keys.h"
#include "session/engine_input_session.h"
#include "session/global/global_state.h"
#include "session/view/page_texts.h"
#include "tools/probe/probe.h"

namespace {

constexpr const char* kPageUsage = "page --scheme <quanpin|shuangpin|wubi|japanese-romaji> <keys>...";

// Prints one item a line: the text with its annotation, a tab, and the IPA (empty without a
// transcription; 选择读音 while a reading must be chosen).
int page_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out,
                 std::ostream& err) {
    std::string scheme_name;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--scheme" && i + 1 < args.size())
            scheme_name = args[++i];
        else
            keys.push_back(args[i]);
    }
    const auto type = schemes::scheme_type_from_name(scheme_name);
    if (!type || keys.empty()) {
        err << "usage: " << kPageUsage << '\n';
        return 2;
    }
    probe::load_settings(data);
    auto input = std::make_shared<session::EngineInputSession>(*type, data);
    for (const std::string& text : keys)
        for (const auto& key : schemes::keys_for_text(text))
            input->on_key(key.virtual_key, 0, key.character);
    Global::input_session() = input;
    Global::candidate_list().page_size = config::page_size();  // as the server pages
    Global::candidate_list().replace_candidates(
        std::vector<schemes::WordItem>(input->candidates()));

    const candidate_view::PageViewServices view_services{data.ipa_folder()};
    candidate_markup::build_page_texts(view_services);
    for (const Global::CandidatePageItem& item : Global::candidate_list().page_items)
        out << item.text << item.annotation << '\t' << (item.needs_choice ? "选择读音" : item.ipa)
            << '\n';
    Global::input_session().reset();
    return 0;
}

}  // namespace

PROBE_COMMAND(page, kPageUsage, page_command);
