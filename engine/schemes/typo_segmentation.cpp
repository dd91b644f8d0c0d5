/*
 * Finds corrected syllable readings of mistyped pinyin with a beam search over input positions. A
 * column holds the partial readings that end at one position; valid syllables and typo-table
 * matches extend them to later columns, and a column is sorted, deduplicated and trimmed before
 * anything is extended from it. Back links from the last column then give whole readings as
 * segments. The public functions filter that list in different ways: the front reading, the first
 * with given leading syllables, or corrections to offer for an input that already splits into
 * syllables.
 */
#include "engine/schemes/typo_segmentation.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "app/text.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typo_table.h"

namespace pinyin {

namespace {

constexpr std::uint64_t kSearchWidth = 9;
constexpr std::uint32_t kShapeKinds =
    TypoKind::transposition | TypoKind::omission | TypoKind::extra_letter;

// One partial reading that ends at its column.
struct TypoLatticeState {
    std::uint64_t corrections = 0;
    std::int32_t penalty = 0;
    std::int64_t prev = -1;  // index in the column where the last step starts
    // Creation order, the last tie-break; std::sort is not stable, so without it equal readings
    // could come out in any order.
    std::uint64_t id = 0;
    bool uses_generated = false;
    std::uint64_t typed_length = 0;
    std::string_view syllable;
    bool corrected = false;
    bool generated = false;
    std::int32_t step_penalty = 0;
    // Covers the syllables from the start up to here but not where the input was cut, so two paths
    // with the same syllables and different cuts count as one reading.
    std::uint64_t path_hash = 0;
};

struct Step {
    std::uint64_t typed_length;
    std::string_view syllable;
    bool corrected;
    bool generated;
    std::int32_t penalty;
};

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::uint64_t combine_hash(std::uint64_t h, std::string_view syllable) {
    return h ^ (fnv1a(syllable) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

class TypoLattice {
public:
    TypoLattice(const std::string& input, std::uint32_t mask, std::uint64_t width)
        : input_(input),
          mask_(mask),
          width_(width),
          columns_(input.size() + 1),
          final_(input.size() + 1, false) {
        // The root: nothing read, no corrections, and prev at -1, which ends the walk in
        // reading_of.
        columns_[0].push_back(TypoLatticeState{});
    }

    std::vector<SyllableSegmentation> run() {
        const auto& syllables = syllable_set();
        const auto& table = typo_table();
        const std::size_t n = input_.size();
        const std::string_view text(input_);
        std::string piece;
        // Steps cover at least one letter, so they lead only to later columns; by the time b is
        // reached, its column has received all its states.
        for (std::size_t b = 0; b < n; ++b) {
            finalise(b);
            if (columns_[b].empty()) continue;
            for (std::size_t len = std::min(max_syllable_length, n - b); len >= 1; --len) {
                piece.assign(input_, b, len);
                if (syllables.contains(piece)) {
                    extend(b, Step{len, text.substr(b, len), false, false, 0});
                    continue;
                }
                auto found = table.find(text.substr(b, len));
                if (found == table.end()) continue;
                for (const auto& entry : found->second) {
                    const std::uint32_t shared = entry.kind & mask_;
                    // Must come before the penalty: min_typo_penalty(0) is the largest int32, and
                    // adding it to a path's penalty could overflow.
                    if (shared == 0) continue;
                    const std::int32_t penalty =
                        entry.generated ? generated_substitution_penalty : min_typo_penalty(shared);
                    extend(b, Step{len, entry.syllable, true, entry.generated, penalty});
                }
            }
        }
        finalise(n);
        auto& last = columns_[n];
        // Sorting puts readings without generated substitutions first, so the front alone tells
        // whether one exists; if so, the generated ones go.
        if (!last.empty() && !last.front().uses_generated)
            std::erase_if(last, [](const TypoLatticeState& s) { return s.uses_generated; });
        std::vector<SyllableSegmentation> readings;
        readings.reserve(last.size());
        for (const auto& state : last) readings.push_back(reading_of(state));
        return readings;
    }

private:
    // Appends a state to the column at b + typed_length for each state in column b that the step
    // may follow. Column b must be finalised already, since prev records an index into it. The two
    // columns are never the same one, so push_back cannot invalidate the state being read.
    void extend(std::size_t b, const Step& step) {
        const std::size_t e = b + step.typed_length;
        auto& from = columns_[b];
        auto& to = columns_[e];
        for (std::size_t i = 0; i < from.size(); ++i) {
            const auto& s = from[i];
            const std::uint64_t corrections = s.corrections + (step.corrected ? 1 : 0);
            // Drops paths with a fourth correction, and paths that reach the end of the input with
            // none: xian read as xi an needs no repair and is no result.
            if (corrections > max_typo_corrections || (e == input_.size() && corrections == 0))
                continue;
            TypoLatticeState next;
            next.corrections = corrections;
            next.penalty = s.penalty + step.penalty;
            next.prev = static_cast<std::int64_t>(i);
            next.id = ++counter_;
            next.uses_generated = s.uses_generated || step.generated;
            next.typed_length = step.typed_length;
            next.syllable = step.syllable;
            next.corrected = step.corrected;
            next.generated = step.generated;
            next.step_penalty = step.penalty;
            next.path_hash = combine_hash(s.path_hash, step.syllable);
            to.push_back(next);
        }
    }

    // Fixes a column's order and size once. States made later refer to this column by index, so
    // reordering it again would send their back links to the wrong states.
    void finalise(std::size_t column) {
        if (final_[column]) return;
        final_[column] = true;
        auto& states = columns_[column];
        if (states.size() < 2) return;
        std::sort(states.begin(), states.end(),
                  [](const TypoLatticeState& a, const TypoLatticeState& b) {
                      // Ranks by generated or not, then fewer corrections, then lower penalty: one
                      // correction at 13 goes before two at 20 in total.
                      if (a.uses_generated != b.uses_generated) return !a.uses_generated;
                      if (a.corrections != b.corrections) return a.corrections < b.corrections;
                      if (a.penalty != b.penalty) return a.penalty < b.penalty;
                      return a.id < b.id;
                  });
        // Runs on the sorted states, so the best of each syllable sequence survives, and before
        // the trim, so repeats take no place in the beam.
        std::unordered_set<std::uint64_t> seen;
        seen.reserve(states.size());
        std::erase_if(states,
                      [&](const TypoLatticeState& s) { return !seen.insert(s.path_hash).second; });
        if (states.size() > width_) states.resize(width_);
    }

    // Walks the back links from the end of the input to the root. For nihoa read as ni hao, column
    // 5 minus 3 typed letters gives offset 2, then 2 minus 2 gives 0, where prev is -1. Segments
    // are gathered last to first and then reversed; their strings are copies, so the result
    // outlives the lattice.
    SyllableSegmentation reading_of(const TypoLatticeState& final_state) const {
        SyllableSegmentation reading;
        reading.corrections = final_state.corrections;
        reading.penalty = final_state.penalty;
        reading.uses_generated = final_state.uses_generated;
        const TypoLatticeState* state = &final_state;
        std::size_t column = input_.size();
        while (state->prev >= 0) {
            const std::size_t start = column - state->typed_length;
            reading.segments.push_back(SyllableSegment{
                std::string(state->syllable), input_.substr(start, state->typed_length), start,
                state->corrected, state->step_penalty});
            column = start;
            state = &columns_[column][static_cast<std::size_t>(state->prev)];
        }
        std::reverse(reading.segments.begin(), reading.segments.end());
        return reading;
    }

    // Held by reference, and uncorrected steps hold views into it, so the string must outlive the
    // lattice.
    const std::string& input_;
    std::uint32_t mask_;
    std::uint64_t width_;
    std::vector<std::vector<TypoLatticeState>> columns_;
    std::vector<bool> final_;
    std::uint64_t counter_ = 0;
};

bool starts_with_syllables(const SyllableSegmentation& reading,
                           const std::vector<std::string>& syllables) {
    if (reading.segments.size() < syllables.size()) return false;
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        if (reading.segments[i].syllable != syllables[i]) return false;
    }
    return true;
}

std::optional<SyllableSegmentation> first_matching(const std::string& input,
                                                   const std::vector<std::string>& syllables,
                                                   std::uint32_t kind_mask) {
    for (auto& reading : typo_lattice_columns(input, kind_mask, kSearchWidth)) {
        if (starts_with_syllables(reading, syllables)) return std::move(reading);
    }
    return std::nullopt;
}

bool same_syllables(const SyllableSegmentation& a, const SyllableSegmentation& b) {
    return std::equal(a.segments.begin(), a.segments.end(), b.segments.begin(), b.segments.end(),
                      [](const SyllableSegment& x, const SyllableSegment& y) {
                          return x.syllable == y.syllable;
                      });
}

void append_unless_present(std::vector<SyllableSegmentation>& readings,
                           SyllableSegmentation reading) {
    for (const auto& existing : readings) {
        if (same_syllables(existing, reading)) return;
    }
    readings.push_back(std::move(reading));
}

bool is_zero_initial(const std::string& syllable) {
    return !syllable.empty() && (syllable[0] == 'a' || syllable[0] == 'o' || syllable[0] == 'e');
}

}  // namespace

std::vector<SyllableSegmentation> typo_lattice_columns(const std::string& input,
                                                       std::uint32_t kind_mask,
                                                       std::uint64_t beam_width) {
    if (beam_width == 0 || kind_mask == 0 || input.empty() ||
        input.size() > max_typo_input_length || input.find('\'') != std::string::npos)
        return {};
    return TypoLattice(input, kind_mask, beam_width).run();
}

SyllableSegmentation best_typo_segmentation(const std::string& input, std::uint32_t kind_mask) {
    // With one state per column, an uncorrected prefix pushes out its corrected rivals, so a wider
    // search can find a reading where this returns an empty one.
    auto readings = typo_lattice_columns(input, kind_mask, 1);
    if (readings.empty()) return {};
    return std::move(readings.front());
}

std::optional<SyllableSegmentation> typo_segmentation_matching(
    const std::string& input, const std::vector<std::string>& syllables, std::uint32_t kind_mask) {
    // An empty list would match the first reading, whatever it is.
    if (syllables.empty()) return std::nullopt;
    return first_matching(input, syllables, kind_mask);
}

std::optional<std::uint64_t> split_for_selection(const std::string& input,
                                                 const std::vector<std::string>& selected,
                                                 std::uint32_t kind_mask) {
    if (selected.empty()) return std::nullopt;
    const std::string joined = app::join_strings(selected, "");
    // The selection already lines up with well-formed input, so no correction is needed to place
    // it.
    if (input.starts_with(joined) && (is_valid_pinyin(input) || looks_like_pinyin(input)))
        return std::nullopt;
    const auto reading = first_matching(input, selected, kind_mask);
    if (!reading) return std::nullopt;
    // first_matching guarantees at least selected.size() segments. For zhognguo with zhong
    // selected, offset 0 plus 5 typed letters gives 5.
    const auto& last = reading->segments[selected.size() - 1];
    return last.offset + last.typed.size();
}

std::vector<SyllableSegmentation> typo_lattice_for_dictionary(
    const std::string& input, const std::vector<std::string>& syllables, std::uint32_t kind_mask,
    std::uint64_t limit) {
    std::vector<SyllableSegmentation> result;
    if (limit == 0 || (kind_mask & kShapeKinds) == 0 || syllables.empty() ||
        input.find('\'') != std::string::npos || !all_valid_syllables(syllables))
        return result;

    struct Span {
        std::uint64_t start, end;
    };
    std::vector<Span> spans;
    std::string joined;
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        // Marks where a later syllable starts with a, o or e: jioa as ji, o, a gives [2,3) and
        // [3,4).
        if (i > 0 && is_zero_initial(syllables[i]))
            spans.push_back(Span{joined.size(), joined.size() + syllables[i].size()});
        joined += syllables[i];
    }
    if (joined != input) return result;
    // Without the substitution bit, no generated entry can match either.
    const std::uint32_t mask = kind_mask & kShapeKinds;

    if (!spans.empty()) {
        // Searches at least nine wide even for a small limit, since the filter below throws
        // readings away.
        for (auto& reading : typo_lattice_columns(input, mask, std::max(limit, kSearchWidth))) {
            const bool touches_span = std::any_of(
                reading.segments.begin(), reading.segments.end(), [&](const SyllableSegment& s) {
                    if (!s.corrected) return false;
                    return std::any_of(spans.begin(), spans.end(), [&](const Span& span) {
                        return s.offset < span.end && span.start < s.offset + s.typed.size();
                    });
                });
            const auto& tail = reading.segments.back();
            // Refuses a last syllable completed by a letter that was not typed; the same repair
            // earlier in the input is kept, as with jio read as jiao before a.
            const bool clipped_tail = tail.corrected && tail.typed.size() < tail.syllable.size();
            if (touches_span && !clipped_tail && !reading.uses_generated &&
                reading.corrections <= 2)
                append_unless_present(result, std::move(reading));
        }
    }

    // The search leaves lia and dia alone because they are syllables themselves, so their swaps
    // are built here. One reading swaps all of them at once: dia lia becomes dai lai at 20, and
    // three swaps give no reading.
    if ((mask & TypoKind::transposition) && syllables.size() >= 2) {
        SyllableSegmentation swapped;
        std::uint64_t offset = 0;
        for (const auto& syllable : syllables) {
            SyllableSegment segment{syllable, syllable, offset, false, 0};
            if (syllable == "lia" || syllable == "dia") {
                segment.syllable = syllable == "lia" ? "lai" : "dai";
                segment.corrected = true;
                segment.penalty = typo_kind_penalty(TypoKind::transposition);
                ++swapped.corrections;
                swapped.penalty += segment.penalty;
            }
            offset += syllable.size();
            swapped.segments.push_back(std::move(segment));
        }
        if (swapped.corrections >= 1 && swapped.corrections <= 2)
            append_unless_present(result, std::move(swapped));
    }

    // The swapped reading is added last, so it is the first to be cut.
    if (result.size() > limit) result.resize(limit);
    return result;
}

}  // namespace pinyin
