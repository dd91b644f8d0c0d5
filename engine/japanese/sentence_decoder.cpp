// Sentence conversion: a lattice over the kana characters, scored with word and connection
// costs, keeping the cheapest few partial sentences per position.
#include "engine/japanese/sentence_decoder.h"

#include <algorithm>
#include <cstdint>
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
// Plain-kana decoding keeps max(16, 4 x the paths asked for) states per position.
constexpr std::size_t kKanaStatesFloor = 16;
constexpr std::size_t kKanaStatesPerPath = 4;

constexpr std::uint32_t kTrailStart = 0xFFFFFFFF;

// A partial sentence ending at one position of the lattice. It does not carry its text: copying
// the text so far into every new state would make decoding grow with the square of the kana. It
// keeps its last piece (a word's surface or a passed-through kana) and a link to the state it
// extends.
struct DecodeState {
    std::int64_t cost = 0;
    std::uint16_t right_id = kBoundaryContext;
    std::uint32_t link = kTrailStart;  // into the SentenceTrail
    std::string_view piece;            // into the dictionary or the kana, both outliving the call
};

// The states that were final at their position, kept so that a sentence's text can be built
// once, from its last piece back to the start, for the few sentences that finish.
class SentenceTrail {
public:
    // Records a state whose list will not change any more; its successors link to the result.
    std::uint32_t keep(const DecodeState& state) {
        steps_.push_back(Step{state.link, state.piece});
        return static_cast<std::uint32_t>(steps_.size() - 1);
    }

    std::string text_of(const DecodeState& state) const {
        std::size_t size = state.piece.size();
        for (std::uint32_t at = state.link; at != kTrailStart; at = steps_[at].link) size += steps_[at].piece.size();
        std::string text(size, '\0');
        const auto put_before = [&](std::string_view piece) {
            size -= piece.size();
            piece.copy(text.data() + size, piece.size());
        };
        put_before(state.piece);
        for (std::uint32_t at = state.link; at != kTrailStart; at = steps_[at].link) put_before(steps_[at].piece);
        return text;
    }

private:
    struct Step {
        std::uint32_t link;
        std::string_view piece;
    };
    std::vector<Step> steps_;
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

// Keeps the cheapest `width` states, earlier states first among equal costs, in ascending cost.
void cut_to_beam(std::vector<DecodeState>& states, std::size_t width = kStatesPerPosition) {
    if (states.size() <= width) return;
    std::vector<std::size_t> order(states.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto kept_end = order.begin() + static_cast<std::ptrdiff_t>(width);
    std::partial_sort(order.begin(), kept_end, order.end(), [&](std::size_t a, std::size_t b) {
        return states[a].cost != states[b].cost ? states[a].cost < states[b].cost : a < b;
    });
    std::vector<DecodeState> kept;
    kept.reserve(width);
    for (auto it = order.begin(); it != kept_end; ++it) kept.push_back(std::move(states[*it]));
    states = std::move(kept);
}

// Each state of `here` (kept in the trail at `links`) followed by the word `w`, whose text is
// `surface`: into the states where the word ends.
void follow_with_word(const std::vector<DecodeState>& here, const std::vector<std::uint32_t>& links,
                      const JapaneseSentenceDecoder& decoder, const DictionaryEntry& w, std::string_view surface,
                      std::vector<DecodeState>& out) {
    for (std::size_t k = 0; k < here.size(); ++k) {
        const DecodeState& s = here[k];
        out.push_back(
            DecodeState{s.cost + w.cost + decoder.connection_cost(s.right_id, w.left_id), w.right_id, links[k], surface});
    }
}

// Each state of `here` followed by a kana no word covers, passed through as it is.
void follow_with_kana(const std::vector<DecodeState>& here, const std::vector<std::uint32_t>& links,
                      std::string_view character, std::vector<DecodeState>& out) {
    for (std::size_t k = 0; k < here.size(); ++k)
        out.push_back(DecodeState{here[k].cost + kPassThroughCost, kBoundaryContext, links[k], character});
}

// The whole sentences, each closed by its connection to the sentence end, cheapest first (earlier
// first among equal costs).
void close_sentences(std::vector<DecodeState>& finished, const JapaneseSentenceDecoder& decoder) {
    for (DecodeState& s : finished) s.cost += decoder.connection_cost(s.right_id, kBoundaryContext);
    std::stable_sort(finished.begin(), finished.end(),
                     [](const DecodeState& a, const DecodeState& b) { return a.cost < b.cost; });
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
    SentenceTrail trail;
    std::vector<std::uint32_t> links;
    // Prefixes of the kana longer than this begin no reading, so they are words of none.
    std::size_t longest_word_prefix = n;
    for (std::size_t i = 0; i < n; ++i) {
        // Nothing is appended to position i any more: its states are final.
        const std::vector<DecodeState>& here = lattice[i];
        links.clear();
        for (const DecodeState& s : here) links.push_back(trail.keep(s));
        const std::size_t last = std::min(i + kLongestWordCharacters, n);
        for (std::size_t j = i + 1; j <= last; ++j) {
            const std::string_view span(kana.data() + p[i], p[j] - p[i]);
            const std::vector<std::uint32_t> found = exact_entries(span, kWordsPerSpan);
            // No reading begins with this span, so none begins with a longer one.
            if (found.empty() && !has_prefix(span)) {
                if (i == 0) longest_word_prefix = j - 1;
                break;
            }
            for (const std::uint32_t index : found) {
                const DictionaryEntry w = entry(index);
                follow_with_word(here, links, *this, w, surface(w), lattice[j]);
            }
        }
        follow_with_kana(here, links, std::string_view(kana.data() + p[i], p[i + 1] - p[i]), lattice[i + 1]);
        for (std::size_t j = i + 1; j <= last; ++j) cut_to_beam(lattice[j]);
        if (i > 0) lattice[i] = {};  // no longer read
    }

    std::vector<DecodeState>& finished = lattice[n];
    close_sentences(finished, *this);

    result.add(trail.text_of(finished.front()), finished.front().cost, kana.size());
    if (!pending.empty()) {
        for (const std::string& candidate : candidates)
            for (const DictionaryWord& w : lookup_exact(kana + candidate, kPendingWordsAfterKana))
                result.add(w.surface, w.cost, 0);
        for (const DictionaryWord& w : lookup_continuations(conversion, candidates, kContinuationWords))
            result.add(w.surface, w.cost, 0);
    }
    for (std::size_t k = 1; k < finished.size(); ++k)
        result.add(trail.text_of(finished[k]), finished[k].cost, kana.size());
    for (std::size_t k = longest_word_prefix; k >= 1 && !result.full(); --k) {
        // A view, not a copy: copying every prefix of a long kana grows with its square.
        for (const DictionaryWord& w : words(exact_entries(std::string_view(kana).substr(0, p[k]), kKanaPrefixWords))) {
            result.add(w.surface, w.cost, p[k]);
            if (result.full()) break;
        }
    }
    return result.take();
}

std::vector<SentencePath> JapaneseSentenceDecoder::decode_kana(const std::string& kana, std::size_t max_paths) const {
    if (!loaded_ || max_paths == 0 || kana.empty()) return {};
    const std::size_t beam = std::max(kKanaStatesFloor, max_paths <= SIZE_MAX / kKanaStatesPerPath
                                                            ? max_paths * kKanaStatesPerPath
                                                            : SIZE_MAX);
    const std::vector<std::size_t> p = character_positions(kana);
    const std::size_t n = p.size() - 1;
    std::vector<std::vector<DecodeState>> lattice(n + 1);
    lattice[0].push_back(DecodeState{});
    SentenceTrail trail;
    std::vector<std::uint32_t> links;
    for (std::size_t i = 0; i < n; ++i) {
        // Nothing is appended to position i any more: its states are final.
        std::vector<DecodeState> here = std::move(lattice[i]);
        if (here.empty()) continue;  // no word ends here
        cut_to_beam(here, beam);
        links.clear();
        for (const DecodeState& s : here) links.push_back(trail.keep(s));
        bool word_starts = false;
        for (std::size_t j = i + 1; j <= n; ++j) {
            const std::string_view span(kana.data() + p[i], p[j] - p[i]);
            const std::vector<std::uint32_t> found = exact_entries(span, kWordsPerSpan);
            if (found.empty() && !has_prefix(span)) break;  // nor does a longer span
            for (const std::uint32_t index : found) {
                word_starts = true;
                const DictionaryEntry w = entry(index);
                follow_with_word(here, links, *this, w, surface(w), lattice[j]);
            }
        }
        if (!word_starts)
            follow_with_kana(here, links, std::string_view(kana.data() + p[i], p[i + 1] - p[i]), lattice[i + 1]);
    }

    std::vector<DecodeState>& finished = lattice[n];
    close_sentences(finished, *this);
    if (finished.size() > beam) finished.resize(beam);
    PathList result(max_paths);
    for (std::size_t k = 0; k < finished.size() && !result.full(); ++k)
        result.add(trail.text_of(finished[k]), finished[k].cost, kana.size());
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
