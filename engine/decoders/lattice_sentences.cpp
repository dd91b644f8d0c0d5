/*
 * Adds whole-sentence candidates to a list of words. The paths come from beam_search or from the
 * caller, each reranker reorders its own copy, and SentenceMaker turns the results into candidates
 * whose texts are not in the list yet. The order of its calls matters, because a text taken by one
 * source is closed to the next. The finished block goes in after the leading words that cover the
 * whole input.
 */
#include "engine/decoders/lattice_sentences.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "engine/schemes/syllables.h"
#include "engine/userdict/journal.h"

namespace quanpin {

namespace CandidateKind = schemes::CandidateKind;
using schemes::WordItem;

namespace {

// A pinyin that is present decides alone. Without one the length decides: 你好 covers two syllables
// because it has two characters.
bool covers(const WordItem& item, const std::string& joined, std::size_t syllable_count) {
    if (item.kind != CandidateKind::Word && item.kind != CandidateKind::WordSecondClass) return false;
    if (!item.pinyin.empty()) return item.pinyin == joined;
    return !item.text.empty() && count_characters(item.text) == syllable_count;
}

// Null when the reranker gave no result or an empty one. The pointer reaches into the vector, so
// it is valid only while that vector is unchanged.
const std::string* first_text(const std::optional<std::vector<LatticePath>>& paths) {
    return paths && !paths->empty() ? &paths->front().text : nullptr;
}

// Remembers the texts already offered across calls. It keeps a reference to the key, which must
// outlive it.
class SentenceMaker {
public:
    SentenceMaker(std::unordered_set<std::string> seen, const std::string& key, bool show_next)
        : seen_(std::move(seen)), key_(key), show_next_(show_next) {}

    // The first path whose text is new; only the first path unless the next may be shown.
    const LatticePath* first_unseen(const std::vector<LatticePath>& paths) const {
        for (const LatticePath& path : paths) {
            if (!seen_.contains(path.text)) return &path;
            if (!show_next_) break;
        }
        return nullptr;
    }

    std::optional<WordItem> make(const std::vector<LatticePath>& paths, std::int32_t kind) {
        const LatticePath* path = first_unseen(paths);
        if (path == nullptr) return std::nullopt;
        // Marked as taken, so the next source with the same best path must offer another or
        // nothing.
        seen_.insert(path->text);
        return sentence_candidate(*path, key_, kind);
    }

private:
    std::unordered_set<std::string> seen_;
    const std::string& key_;
    bool show_next_;
};

}  // namespace

// The weight is the score in thousandths, cut towards zero: 12.2146 becomes 12214.
WordItem sentence_candidate(const LatticePath& path, const std::string& key, std::int32_t kind) {
    // A damaged model scores far outside any weight, or not a number at all, and converting such a
    // value is undefined: it is held to the dictionaries' range of weights, either side of zero.
    constexpr auto kLimit = static_cast<double>(user_dictionary::max_weight);
    const double scaled = std::isnan(path.score) ? -kLimit : std::clamp(path.score * 1000.0, -kLimit, kLimit);
    WordItem item(key, path.text, static_cast<std::int64_t>(scaled), kind, path.key);
    item.from_decoder = true;
    return item;
}

// Counts the unbroken run at the front. A covering word after the first one that does not cover is
// left out, so the result serves as an insertion position.
std::size_t count_full_cover_candidates(const std::vector<WordItem>& candidates,
                                        const std::vector<std::string>& syllables) {
    if (syllables.empty()) return 0;
    const std::string joined = join_syllables(syllables);
    std::size_t count = 0;
    while (count < candidates.size() && covers(candidates[count], joined, syllables.size())) ++count;
    return count;
}

// The list stays as it was when there is no lookup, fewer than two syllables, an invalid syllable,
// no path or nothing new to show. The lookup is required even when seed paths replace the search.
void decode_lattice_sentences(std::vector<WordItem>& candidates, const std::vector<std::string>& syllables,
                              const LatticeLookup& lookup, const std::string& key, const DecodeOptions& options,
                              const std::vector<RerankerEntry>& rerankers) {
    if (!lookup || syllables.size() < 2 || !pinyin::all_valid_syllables(syllables)) return;
    const std::vector<LatticePath> paths =
        options.seed_paths.empty() ? beam_search(syllables, lookup, options) : options.seed_paths;
    if (paths.empty()) return;

    // Each reranker reorders a copy of its own.
    bool has_keyboard_entry = false;
    std::optional<std::vector<LatticePath>> desktop;
    std::optional<std::vector<LatticePath>> keyboard;
    std::vector<std::pair<std::vector<LatticePath>, std::int32_t>> others;
    for (const RerankerEntry& entry : rerankers) {
        // Noted before the entry is known to give a result, so an entry without a function, or one
        // that returns false, still counts.
        if (entry.kind == CandidateKind::NeuralK) has_keyboard_entry = true;
        if (!entry.rerank) continue;
        std::vector<LatticePath> copy = paths;
        if (!entry.rerank(copy)) continue;
        if (entry.kind == CandidateKind::NeuralD)
            desktop = std::move(copy);
        else if (entry.kind == CandidateKind::NeuralK)
            keyboard = std::move(copy);
        else
            others.emplace_back(std::move(copy), entry.kind);
    }

    // The engine's sentence leads the block when a decoder agrees with it.
    const auto engine = std::find_if(candidates.begin(), candidates.end(),
                                     [](const WordItem& item) { return item.kind == CandidateKind::Sentence; });
    bool engine_matched = false;
    if (engine != candidates.end()) {
        const std::string& text = engine->text;
        const std::string* k = first_text(keyboard);
        const std::string* d = first_text(desktop);
        engine_matched = (options.emit_lattice_sentence && paths.front().text == text) || (k && *k == text) ||
                         (d && *d == text);
    }

    std::unordered_set<std::string> seen;
    // The engine's own sentence is among these texts, so a decoder that agrees with it does not
    // add it twice.
    for (const WordItem& item : candidates) seen.insert(item.text);
    SentenceMaker maker(std::move(seen), key, options.show_next_on_duplicate);

    std::optional<WordItem> lead;
    // Made before the reranked sentences, so the lead has first claim on its text.
    if (options.emit_scored_sentence) lead = maker.make(paths, CandidateKind::Grammar);
    if (!lead && options.emit_lattice_sentence) lead = maker.make(paths, CandidateKind::Literal);
    const std::string* keyboard_first = first_text(keyboard);
    const std::string* desktop_first = first_text(desktop);
    // Compares the rerankers' raw first choices. A lead that had to fall back to a later path
    // never counts as agreed.
    const bool lead_agreed = lead && lead->text == paths.front().text &&
                             ((keyboard_first && *keyboard_first == lead->text) ||
                              (desktop_first && *desktop_first == lead->text));

    std::vector<WordItem> reranked;
    auto add = [&reranked](std::optional<WordItem> item) {
        if (item) reranked.push_back(std::move(*item));
    };
    if (desktop && !keyboard) {
        // A keyboard model still at work withholds the desktop model's sentence too.
        if (!has_keyboard_entry) add(maker.make(*desktop, CandidateKind::NeuralD));
    } else if (keyboard && !desktop) {
        add(maker.make(*keyboard, CandidateKind::NeuralK));
    } else if (keyboard && desktop) {
        // Looks without marking anything as taken. When both would show the same text, the
        // keyboard model gets it and the desktop model moves to its next path, if that is allowed;
        // otherwise the desktop model goes first.
        const LatticePath* k = maker.first_unseen(*keyboard);
        const LatticePath* d = maker.first_unseen(*desktop);
        if (k && d && k->text == d->text) {
            add(maker.make(*keyboard, CandidateKind::NeuralK));
            add(maker.make(*desktop, CandidateKind::NeuralD));
        } else {
            add(maker.make(*desktop, CandidateKind::NeuralD));
            add(maker.make(*keyboard, CandidateKind::NeuralK));
        }
    }
    for (const auto& [other, kind] : others) add(maker.make(other, kind));

    std::vector<WordItem> block;
    if (engine_matched) {
        // Moved out before the erase, which invalidates the iterator.
        block.push_back(std::move(*engine));
        candidates.erase(engine);
    }
    // An agreed lead stands before the reranked sentences, any other lead after them.
    if (lead && lead_agreed) block.push_back(std::move(*lead));
    for (WordItem& item : reranked) block.push_back(std::move(item));
    if (lead && !lead_agreed) block.push_back(std::move(*lead));
    if (block.empty()) return;
    // Counted after the erase, because a sentence ends the run: with the engine's sentence first
    // and one covering word behind it, the position would be 0 before the erase and is 1 now.
    const std::size_t at = count_full_cover_candidates(candidates, syllables);
    candidates.insert(candidates.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(block.begin()),
                      std::make_move_iterator(block.end()));
}

}  // namespace quanpin
