#pragma once
// Where the pinyin dictionaries' sentences come from: the sentence options a query carries,
// the optional model files the settings name, the lazily loaded sentence models, and the one
// procedure by which a dictionary takes a new options block.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/data_paths.h"
#include "engine/decoders/lattice_decoder.h"
#include "engine/decoders/lattice_sentences.h"
#include "engine/schemes/query_request.h"
#include "engine/schemes/sentence_options.h"

namespace config {
struct AssociationSettings;
struct Settings;
}
namespace gram {
class GramDb;
}
namespace neural {
class NeuralRerankWorker;
struct SentenceModel;
}

namespace quanpin {

// One lazily loaded sentence model of a dictionary. The first get() loads it through the
// process-wide model cache; later calls answer from the slot, a failure included. Only a new
// slot loads again.
struct SentenceModelSlot {
    std::string path;                           // UTF-8; empty means no model
    const neural::SentenceModel* model = nullptr;  // owned by the model cache
    bool tried = false;

    const neural::SentenceModel* get();
};

// Takes a new block into a dictionary's stored options, grammar database and desktop slot.
// False, touching nothing, when the block equals the stored one (a NaN always differs); the
// caller then keeps its caches. On true the caller empties all its caches.
bool apply_sentence_options(const schemes::SentenceOptions& options, schemes::SentenceOptions& stored,
                            std::shared_ptr<gram::GramDb>& gram_db, SentenceModelSlot& desktop_model);

// How many lattice sentences a query asks for while a sentence model can rerank them.
inline constexpr std::int32_t kSentencesWithReranker = 12;

// Whether a new text before the caret makes finished lists stale: a sentence model in force
// that loads reranks them by that text. Loads a model the first time it is asked for.
bool context_reranks(const schemes::SentenceOptions& options, SentenceModelSlot& keyboard,
                     SentenceModelSlot& desktop);

// The grammar score is used when its database is open and its weight is not 0 (NaN counts as
// not 0).
bool collocation_scorer_in_force(const schemes::SentenceOptions& options, const gram::GramDb* gram_db);
// The grammar database's score in base-10 logarithms under the options' collocation lengths
// and penalties; 0 without a database. The function keeps the database alive.
ScoreFn collocation_scorer(std::shared_ptr<gram::GramDb> gram_db, const schemes::SentenceOptions& options);
// The rerankers of the sentence models switched on that load: keyboard model first, then the
// desktop one. A null worker means the process's worker.
std::vector<RerankerEntry> sentence_rerankers(const schemes::SentenceOptions& options, SentenceModelSlot& keyboard,
                                              SentenceModelSlot& desktop, const std::string& context,
                                              neural::NeuralRerankWorker* worker);

// Optional model files of the data folder, empty unless they exist as regular files (links
// followed). A model id from the settings counts only as one plain name (no separators, no "..").
std::filesystem::path desktop_sentence_model_file(const app::DataPaths& data);
std::filesystem::path collocation_model_file(const app::DataPaths& data, const std::string& model_id);

// The options block of a query, from the [association] settings and the data folder.
schemes::SentenceOptions sentence_options_from_settings(const config::AssociationSettings& settings,
                                               const app::DataPaths& data);

// What a full-pinyin query carries under these settings: help codes, typo repairs and sentences.
// For tools and benches that query without a session; fuzzy pinyin stays off.
schemes::QueryOptions quanpin_query_options(const config::Settings& settings, const app::DataPaths& data);
// The same with the help-code switches of double pinyin added.
schemes::QueryOptions shuangpin_query_options(const config::Settings& settings, const app::DataPaths& data);

}  // namespace quanpin
