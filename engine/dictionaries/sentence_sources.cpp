/*
 * Turns settings and the data folder into the options block a query carries, and turns such a
 * block back into scorers and rerankers. sentence_options_from_settings resolves model files to
 * path strings; apply_sentence_options compares a block with the stored one and, on a difference,
 * replaces the grammar database and the desktop slot. Loading a neural model waits until
 * context_reranks or sentence_rerankers asks a slot, which is why both take the slots by non-const
 * reference. The keyboard slot is not replaced here, so an options change leaves it as it was.
 */
#include "engine/dictionaries/sentence_sources.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "app/app_paths.h"
#include "config/settings.h"
#include "engine/decoders/neural_reranker.h"
#include "engine/ngram/gram_db.h"
#include "engine/neural/sentence_model.h"

namespace quanpin {

namespace {

std::filesystem::path existing_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload keeps a failed file query from throwing, so a path that cannot be
    // examined counts as absent.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return {};
    return path;
}

// Clamping comes before the cast: -3 becomes 0, where a bare cast would wrap to 4294967293.
std::uint32_t length_setting(int value) { return static_cast<std::uint32_t>(std::max(value, 0)); }

// log10(e), the factor from natural to base-10 logarithms: ln 100 = 4.605 times this gives 2.
constexpr double kLnToLog10 = 0.4342944819032518;

std::int32_t collocation_length(std::uint32_t value) {
    // Capped first because a larger unsigned value does not fit the signed type: 3000000000
    // becomes 2147483647 instead of turning negative.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

const neural::SentenceModel* SentenceModelSlot::get() {
    if (tried) return model;
    // Set before the load, so a null result is remembered as well and the file is not tried again
    // through this slot.
    tried = true;
    if (!path.empty()) model = neural::load_sentence_model(path);
    return model;
}

bool apply_sentence_options(const schemes::SentenceOptions& options, schemes::SentenceOptions& stored,
                            std::shared_ptr<gram::GramDb>& gram_db, SentenceModelSlot& desktop_model) {
    if (options == stored) return false;
    stored = options;
    // Assigning releases only this reference to the old database; a scorer made earlier holds its
    // own and keeps working.
    gram_db = options.collocation_model_path.empty()
                  ? nullptr
                  : gram::open_shared_gram_db(std::filesystem::path(options.collocation_model_path));
    // The slot starts afresh on any difference in the block, even if just a weight changed and the
    // path is the same. The next get() then asks the loader again.
    desktop_model = SentenceModelSlot{options.neural_model_path, nullptr, false};
    return true;
}

bool context_reranks(const schemes::SentenceOptions& options, SentenceModelSlot& keyboard,
                     SentenceModelSlot& desktop) {
    // Each switch is tested before its slot, so a model that is off is not loaded for this
    // question. A keyboard model that loads also settles the answer without touching the desktop
    // slot.
    if (options.sentence_neural_keyboard && keyboard.get()) return true;
    return options.sentence_neural_desktop && desktop.get() != nullptr;
}

bool collocation_scorer_in_force(const schemes::SentenceOptions& options, const gram::GramDb* gram_db) {
    return gram_db && gram_db->is_open() && options.collocation_weight != 0.0;
}

ScoreFn collocation_scorer(std::shared_ptr<gram::GramDb> gram_db, const schemes::SentenceOptions& o) {
    // A constant function rather than an empty one, so the caller can invoke the result without
    // checking it.
    if (!gram_db) return [](std::string_view, std::string_view, bool) { return 0.0; };
    const gram::CollocationOptions collocation{collocation_length(o.collocation_max_length),
                                               collocation_length(o.collocation_min_length), o.penalty,
                                               o.non_penalty, o.weak_penalty, o.rear_penalty};
    // Lengths and penalties are captured by value, so the function does not depend on the options
    // reference after this call returns.
    return [gram = std::move(gram_db), collocation](std::string_view context, std::string_view word, bool is_final) {
        // A raw score of -2.302585 comes out as -1. The collocation weight is not applied here.
        return gram->score(context, word, is_final, collocation) * kLnToLog10;
    };
}

std::filesystem::path desktop_sentence_model_file(const app::DataPaths& data) {
    return existing_file(data.file("models/neural-desktop/sentence-model-desktop.safetensors"));
}

std::filesystem::path collocation_model_file(const app::DataPaths& data, const std::string& model_id) {
    // The id becomes both folder and file name ("octagram" gives models/octagram/octagram.gram),
    // so it must pass before any joining: an absolute path on the right of / would replace the
    // "models" part.
    if (!app_paths::is_plain_file_name(model_id)) return {};
    return existing_file(data.file(std::filesystem::path("models") / model_id / (model_id + ".gram")));
}

schemes::SentenceOptions sentence_options_from_settings(const config::AssociationSettings& s, const app::DataPaths& data) {
    schemes::SentenceOptions o;
    o.sentence_wordlattice = s.sentence_wordlattice;
    o.sentence_google = s.sentence_google;
    o.sentence_neural_desktop = s.sentence_neural_desktop;
    o.sentence_neural_keyboard = s.sentence_neural_keyboard;
    o.sentence_show_next_on_duplicate = s.sentence_show_next_on_duplicate;
    // Looked up only while the switch is on. A file that appears later changes the path in the
    // next block built, and so makes that block differ from the stored one.
    if (s.sentence_neural_desktop) o.neural_model_path = desktop_sentence_model_file(data).string();
    if (s.sentence_collocation_enabled)
        o.collocation_model_path = collocation_model_file(data, s.sentence_collocation_model).string();
    o.collocation_weight = s.sentence_collocation_weight;
    // Needs the path set just above: the switch alone does not make the block active when the
    // model file is absent.
    o.collocation_active = s.sentence_collocation_enabled && !o.collocation_model_path.empty();
    o.collocation_max_length = length_setting(s.sentence_collocation_max_length);
    o.collocation_min_length = length_setting(s.sentence_collocation_min_length);
    o.penalty = s.sentence_collocation_penalty;
    o.non_penalty = s.sentence_collocation_non_penalty;
    o.weak_penalty = s.sentence_collocation_weak_penalty;
    o.rear_penalty = s.sentence_collocation_rear_penalty;
    return o;
}

std::vector<RerankerEntry> sentence_rerankers(const schemes::SentenceOptions& options, SentenceModelSlot& keyboard,
                                              SentenceModelSlot& desktop, const std::string& context,
                                              neural::NeuralRerankWorker* worker) {
    const neural::RerankOptions rerank;
    std::vector<RerankerEntry> rerankers;
    // A model that is off is not loaded, and one that fails to load simply adds no entry, so the
    // result may be empty.
    if (options.sentence_neural_keyboard)
        if (const neural::SentenceModel* model = keyboard.get())
            rerankers.push_back({make_neural_reranker(model, context, rerank, worker), schemes::CandidateKind::NeuralK});
    if (options.sentence_neural_desktop)
        if (const neural::SentenceModel* model = desktop.get())
            rerankers.push_back({make_neural_reranker(model, context, rerank, worker), schemes::CandidateKind::NeuralD});
    return rerankers;
}

schemes::QueryOptions quanpin_query_options(const config::Settings& settings, const app::DataPaths& data) {
    schemes::QueryOptions options;
    options.quanpin_helpcode = settings.helpcode.quanpin_helpcode;
    options.autocorrect_transposition = settings.quanpin.autocorrect_transposition;
    options.autocorrect_neighbor = settings.quanpin.autocorrect_neighbor;
    options.sentence_options = sentence_options_from_settings(settings.association, data);
    return options;
}

schemes::QueryOptions shuangpin_query_options(const config::Settings& settings, const app::DataPaths& data) {
    // Built on the full-pinyin block, so typo repair and sentence settings stay the same for both
    // kinds of query.
    schemes::QueryOptions options = quanpin_query_options(settings, data);
    const config::HelpcodeSettings& help = settings.helpcode;
    options.shuangpin_helpcode = help.shuangpin_helpcode;
    options.shuangpin_helpcode_direct = help.shuangpin_helpcode_direct;
    options.shuangpin_mid_sentence_helpcode = help.shuangpin_mid_sentence_helpcode;
    options.shuangpin_direct_helpcode = help.shuangpin_direct_helpcode;
    options.shuangpin_direct_helpcode_slash = help.shuangpin_direct_helpcode_slash;
    options.shuangpin_direct_helpcode_uppercase = help.shuangpin_direct_helpcode_uppercase;
    return options;
}

}  // namespace quanpin
