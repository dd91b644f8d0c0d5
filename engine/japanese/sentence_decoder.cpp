// Sentence conversion: a lattice over the kana characters, scored with word and connection
// costs, keeping the cheapest few partial sentences per position.
#include "engine/japanese/sentence_decoder.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "app/utf8_walk.h"
#include "engine/japanese/romaji.h"

namespace japanese {

namespace {

constexpr std::size_t kLongestWordCharacters = 16;
constexpr std::size_t kWordsPerSpan = 24;
constexpr std::size_t kStatesPerPosition = 8;
// A kana no word covers passes through unchanged at this cost, with no connection cost.
constexpr std::int64_t kPassThroughCost = 12000;
constexpr std::uint16_t kBoundaryContext = 0;  // sentence start and end
constexpr std::size_t kPrefixWordsWithoutKana = 24;
constexpr std::size_t kPendingWordsAfterKana = 16;
constexpr std::size_t kContinuationWords = 48;
constexpr std::size_t kKanaPrefixWords = 16;

// A partial sentence ending at one position of the lattice.
struct DecodeState {
    std::string text;
    std::int64_t cost = 0;
    std::uint16_t right_id = kBoundaryContext;
};

// The result list: at most `limit` paths, the first path of each text wins.
class PathList {
public:
    explicit PathList(std::size_t limit) : limit_(limit) {}

    bool full() const { return paths_.size() >= limit_; }

    void add(const std::string& text, std::int64_t cost, std::size_t covered) {
        if (text.empty() || full() || !texts_.insert(text).second) return;
        paths_.push_back(SentencePath{text, cost, covered});
    }

    std::vector<SentencePath> take() { return std::move(paths_); }

private:
    std::size_t limit_;
    std::vector<SentencePath> paths_;
    std::unordered_set<std::string> texts_;
};

// Byte offsets of the character boundaries, 0 and the length included.
std::vector<std::size_t> character_positions(const std::string& kana) {
    std::vector<std::size_t> positions = app::utf8_walk::piece_starts(kana);
    positions.push_back(kana.size());
    return positions;
}

// Keeps the cheapest states, earlier states first among equal costs, in ascending cost.
void cut_to_beam(std::vector<DecodeState>& states) {
    if (states.size() <= kStatesPerPosition) return;
    std::vector<std::size_t> order(states.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto kept_end = order.begin() + kStatesPerPosition;
    std::partial_sort(order.begin(), kept_end, order.end(), [&](std::size_t a, std::size_t b) {
        return states[a].cost != states[b].cost ? states[a].cost < states[b].cost : a < b;
    });
    std::vector<DecodeState> kept;
    kept.reserve(kStatesPerPosition);
    for (auto it = order.begin(); it != kept_end; ++it) kept.push_back(std::move(states[*it]));
    states = std::move(kept);
}

}  // namespace

std::vector<SentencePath> JapaneseSentenceDecoder::decode(const RomajiConversion& conversion,
                                                          const std::string& pending,
                                                          std::size_t max_paths) const {
    if (!loaded_ || max_paths == 0) return {};
    const std::vector<std::string> candidates = romaji_completions(pending);
    const std::string& kana = conversion.kana;
    PathList result(max_paths);

    if (kana.empty()) {
        for (const std::string& candidate : candidates) {
            for (const DictionaryWord& w : lookup_prefix(candidate, kPrefixWordsWithoutKana)) {
                result.add(w.surface, w.cost, 0);
                if (result.full()) return result.take();
            }
        }
        return result.take();
    }

    const std::vector<std::size_t> p = character_positions(kana);
    const std::size_t n = p.size() - 1;
    std::vector<std::vector<DecodeState>> lattice(n + 1);
    lattice[0].push_back(DecodeState{});
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<DecodeState>& here = lattice[i];
        const std::size_t last = std::min(i + kLongestWordCharacters, n);
        for (std::size_t j = i + 1; j <= last; ++j) {
            const std::string span = kana.substr(p[i], p[j] - p[i]);
            const std::vector<DictionaryWord> found = lookup_exact(span, kWordsPerSpan);
            // No reading begins with this span, so none begins with a longer one.
            if (found.empty() && !has_prefix(span)) break;
            for (const DictionaryWord& w : found) {
                for (const DecodeState& s : here) {
                    lattice[j].push_back(DecodeState{s.text + w.surface,
                                                     s.cost + w.cost + connection_cost(s.right_id, w.left_id),
                                                     w.right_id});
                }
            }
        }
        const std::string_view character(kana.data() + p[i], p[i + 1] - p[i]);
        for (const DecodeState& s : here) {
            lattice[i + 1].push_back(
                DecodeState{s.text + std::string(character), s.cost + kPassThroughCost, kBoundaryContext});
        }
        for (std::size_t j = i + 1; j <= last; ++j) cut_to_beam(lattice[j]);
        if (i > 0) lattice[i] = {};  // no longer read
    }

    std::vector<DecodeState>& finished = lattice[n];
    for (DecodeState& s : finished) s.cost += connection_cost(s.right_id, kBoundaryContext);
    std::stable_sort(finished.begin(), finished.end(),
                     [](const DecodeState& a, const DecodeState& b) { return a.cost < b.cost; });

    result.add(finished.front().text, finished.front().cost, kana.size());
    if (!pending.empty()) {
        for (const std::string& candidate : candidates)
            for (const DictionaryWord& w : lookup_exact(kana + candidate, kPendingWordsAfterKana))
                result.add(w.surface, w.cost, 0);
        for (const DictionaryWord& w : lookup_continuations(conversion, candidates, kContinuationWords))
            result.add(w.surface, w.cost, 0);
    }
    for (std::size_t k = 1; k < finished.size(); ++k) result.add(finished[k].text, finished[k].cost, kana.size());
    for (std::size_t k = n; k >= 1 && !result.full(); --k) {
        for (const DictionaryWord& w : lookup_exact(kana.substr(0, p[k]), kKanaPrefixWords)) {
            result.add(w.surface, w.cost, p[k]);
            if (result.full()) break;
        }
    }
    return result.take();
}

std::vector<SentencePath> JapaneseSentenceDecoder::decode(const RomajiConversion& conversion,
                                                          std::size_t max_paths) const {
    return decode(conversion, conversion.rest, max_paths);
}

std::vector<SentencePath> JapaneseSentenceDecoder::decode(std::string_view romaji, std::size_t max_paths) const {
    const RomajiConversion conversion = romaji_to_hiragana(romaji);
    return decode(conversion, conversion.rest, max_paths);
}

}  // namespace japanese
