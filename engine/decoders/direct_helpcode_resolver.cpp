/*
 * Reads double pinyin in which help letters may follow a syllable's keys, and rewrites the request
 * when that reading differs from the plain one. resolve builds a lattice of readings, takes its
 * single path or lets the decoder choose one, stores the outcome under the typed text and passes
 * the segments to rewrite_request. The Resolver caches look-ups, words, scores and results.
 * resolve itself notices a new table or new flags; a changed lookup, scorer or other option needs
 * clear_caches first.
 */
#include "engine/decoders/direct_helpcode_resolver.h"

#include <algorithm>

#include "app/text.h"
#include "app/utf8_walk.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/query_request.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/typed_pinyin.h"
#include "platform/ascii.h"

namespace direct_helpcode {
namespace {

// The code "hc" sets the letter h and the pair "hc"; a one-letter code sets its letter alone, and
// letters after the second are ignored.
void record_code(SyllableHelpInfo& info, const std::string& code) {
    if (code.empty()) return;
    if (code[0] >= 'a' && code[0] <= 'z') info.first_letters[static_cast<std::size_t>(code[0] - 'a')] = true;
    if (code.size() >= 2) info.pairs.insert(code.substr(0, 2));
}

// An empty code counts as no code. The pointer leads into the table and lasts no longer than the
// table's entry.
const std::string* code_of(const helpcode::HelpcodeMap& table, const std::string& character) {
    const auto found = table.find(character);
    return found == table.end() || found->second.empty() ? nullptr : &found->second;
}

// Exactly one well-formed character.
bool is_one_character(const std::string& text) {
    return !text.empty() && app::utf8_walk::announced_length(static_cast<unsigned char>(text[0])) == text.size();
}

}  // namespace

Resolver::Resolver(const shuangpin::ShuangpinLayout& layout) : layout_(layout) {}

// last_sentence_ points into results_, so it has to be reset together with that map.
void Resolver::clear_caches() {
    lexemes_.clear();
    words_.clear();
    scores_.clear();
    results_.clear();
    last_sentence_ = nullptr;
}

bool Resolver::resolve(schemes::QueryRequest& request, const ResolveContext& context) {
    // The raw text keeps the case that the uppercase variant reads.
    const std::string input = request.typed();
    if (input.empty()) return false;
    last_sentence_ = nullptr;

    // clear_caches leaves the syllable index in place, so a new table has to drop it here; the
    // next help-code test builds it again.
    if (context.helpcode_table != table_in_use_) {
        clear_caches();
        syllable_index_.clear();
        index_built_ = false;
        table_in_use_ = context.helpcode_table;
    }
    const HelpFlags flags{request.direct_helpcode_slash, request.direct_helpcode_uppercase};
    // Results are stored under the text alone, yet "nihc/" is one segment with the slash variant
    // and two without it, so entries made under other flags cannot be reused.
    if (flags != flags_in_use_) {
        results_.clear();
        flags_in_use_ = flags;
    }

    auto entry = results_.find(input);
    if (entry == results_.end()) {
        const HelpLattice lattice = make_lattice(
            input, layout_,
            [&](const std::string& syllable, char first, char second) {
                return syllable_has_helpcode(context, syllable, first, second);
            },
            flags_in_use_);
        ResolvedEntry resolved;
        // A single path needs no decoding, so such an input has segments but no sentence.
        if (!lattice.empty() && !unique_path(lattice, resolved.segments)) {
            // The decoder fills words_ during its run, so the limit is checked before it and one
            // run may exceed it.
            if (words_.size() >= kWordCacheLimit) words_.clear();
            // options is a copy because its scorer is replaced below. cached_score calls the
            // scorer in context.options; if the wrapper were stored there, it would call itself.
            DecodeOptions options = context.options;
            if (options.scorer && options.scorer_weight > 0)
                options.scorer = [&](std::string_view context_text, std::string_view word, bool at_end) {
                    return cached_score(context, context_text, word, at_end);
                };
            const helpcode::HelpcodeMap* table = context.helpcode_table.get();
            std::optional<DecodeResult> decoded = decode_lattice(
                lattice,
                [&](const std::vector<std::string>& syllables, bool wide) {
                    return lookup_lexemes(context, syllables, wide);
                },
                [table](const std::string& character, char first, char second) {
                    return helpcode::character_matches(table, character, first, second);
                },
                options, &words_);
            if (decoded) {
                // The path is copied before the result is moved away, and it is kept even when the
                // reading has no sentence.
                resolved.segments = decoded->path;
                if (decoded->all_words && !decoded->text.empty()) resolved.sentence = std::move(decoded);
            }
        }
        // Clearing destroys the stored sentences; last_sentence_ was set to null above, so it does
        // not dangle. Unreadable inputs are stored too, with no segments, and are not decoded
        // again.
        if (results_.size() >= kResultCacheLimit) results_.clear();
        entry = results_.emplace(input, std::move(resolved)).first;
    }

    const ResolvedEntry& resolved = entry->second;
    if (resolved.segments.empty()) return false;
    // This comes before the plain check, so a call that returns false can still leave a sentence.
    if (resolved.sentence) last_sentence_ = &*resolved.sentence;

    const bool all_plain = std::all_of(resolved.segments.begin(), resolved.segments.end(),
                                       [](const LatticeEdge& edge) { return edge.is_plain(); });
    // For "nihc" the segments join to "ni'hc", which is also the plain split, so the request stays
    // as it was. A plain path that is split differently still needs the rewrite.
    if (all_plain) {
        std::vector<std::string> keys;
        for (const LatticeEdge& edge : resolved.segments) keys.push_back(edge.keys);
        if (app::join_strings(keys, "'") == shuangpin_text::split_into_pairs(platform::ascii_lowercase_copy(input), layout_))
            return false;
    }
    rewrite_request(request, input, resolved.segments, layout_);
    return true;
}

// A second letter of 0 asks about the first letter alone. Without a table the answer is false, so
// the lattice gets no help-letter readings.
bool Resolver::syllable_has_helpcode(const ResolveContext& context, const std::string& syllable, char first,
                                     char second) {
    const helpcode::HelpcodeMap* table = context.helpcode_table.get();
    if (table == nullptr || first < 'a' || first > 'z') return false;
    if (!index_built_) build_syllable_index(context);
    auto found = syllable_index_.find(syllable);
    // The index holds only syllables for which a coded entry was found. Others are looked up once,
    // and the outcome is stored even if empty so that the look-up is not repeated.
    if (found == syllable_index_.end()) {
        SyllableHelpInfo info;
        for (const quanpin::LatticeLexeme& lexeme : lookup_lexemes(context, {syllable}, true)) {
            if (!is_one_character(lexeme.value)) continue;
            if (const std::string* code = code_of(*table, lexeme.value)) record_code(info, *code);
        }
        found = syllable_index_.emplace(syllable, std::move(info)).first;
    }
    if (second == 0) return found->second.first_letters[static_cast<std::size_t>(first - 'a')];
    return found->second.pairs.count(std::string{first, second}) > 0;
}

void Resolver::build_syllable_index(const ResolveContext& context) {
    // Set before the early return, so a context without entries is not tried again for every
    // syllable.
    index_built_ = true;
    const helpcode::HelpcodeMap* table = context.helpcode_table.get();
    if (!context.all_entries || table == nullptr) return;
    for (const auto& [key, value] : context.all_entries())
        if (const std::string* code = code_of(*table, value)) record_code(syllable_index_[key], *code);
}

// The reference holds until a later miss finds the cache full or the caches are cleared. The
// lambda that resolve gives the decoder returns a copy, so the decoder is not bound by this.
const std::vector<quanpin::LatticeLexeme>& Resolver::lookup_lexemes(const ResolveContext& context,
                                                                    const std::vector<std::string>& syllables,
                                                                    bool wide) {
    std::string key = quanpin::join_syllables(syllables);
    // The mark keeps the wide and the narrow answer for the same syllables apart, as "ni#" and
    // "ni".
    if (wide) key += '#';
    auto found = lexemes_.find(key);
    if (found != lexemes_.end()) return found->second;
    if (lexemes_.size() >= kLexemeCacheLimit) lexemes_.clear();
    std::vector<quanpin::LatticeLexeme> lexemes;
    if (context.lookup) lexemes = context.lookup(syllables, wide);
    return lexemes_.emplace(std::move(key), std::move(lexemes)).first->second;
}

double Resolver::cached_score(const ResolveContext& context, std::string_view context_text, std::string_view word,
                              bool at_end) {
    // The key is built in a member so that its buffer is reused between calls. The separator keeps
    // the context "ab" with the word "c" apart from "a" with "bc".
    score_key_.assign(context_text);
    score_key_ += '\x1f';
    score_key_ += word;
    score_key_ += at_end ? '1' : '0';
    if (const auto found = scores_.find(score_key_); found != scores_.end()) return found->second;
    if (scores_.size() >= kScoreCacheLimit) scores_.clear();
    const double score = context.options.scorer(context_text, word, at_end);
    scores_.emplace(score_key_, score);
    return score;
}

// Example: "nihcd" read as ni and hc with the help letter d gives the keys "nihc", the offsets 0,
// 1, 2, 3, 5, and the letter d and the text "d" for segment 1.
void rewrite_request(schemes::QueryRequest& request, const std::string& input,
                     const std::vector<LatticeEdge>& segments, const shuangpin::ShuangpinLayout& layout) {
    std::string keys;
    std::vector<std::uint64_t> offsets;
    std::vector<schemes::HelpLetterFilter> help_letters;
    std::vector<schemes::SegmentMark> help_texts;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const LatticeEdge& segment = segments[i];
        if (i > 0) {
            const LatticeEdge& before = segments[i - 1];
            // Two plain key pairs that follow each other directly read as one run.
            const bool joined = before.is_plain() && before.kind != EdgeKind::single_key &&
                                segment.kind != EdgeKind::single_key && segment.start == before.end;
            if (!joined) {
                keys += '\'';
                // The added apostrophe maps to the position just after the previous segment's
                // keys, where its help letters or a typed separator begin.
                offsets.push_back(before.start + before.keys.size());
            }
        }
        for (std::size_t j = 0; j < segment.keys.size(); ++j) {
            keys += segment.keys[j];
            offsets.push_back(segment.start + j);
        }
        const std::uint64_t after_keys = segment.start + segment.keys.size();
        // The text is cut from the typed input, so it keeps the case and a closing slash: "hC" or
        // "hc/", where the filter holds the letters h and c.
        if (after_keys < segment.end) help_texts.push_back({i, input.substr(after_keys, segment.end - after_keys)});
        if (segment.help1 != 0) help_letters.push_back({i, segment.help1, segment.help2});
    }
    // One more offset for the end of the input makes the list one longer than the keys, so a
    // position after the last key can be mapped as well.
    offsets.push_back(input.size());

    request.shuangpin_text = input;
    request.input = keys;
    request.raw_input = keys;
    request.position_filters = std::move(help_letters);
    request.source_offsets = std::move(offsets);
    request.segment_marks = std::move(help_texts);
    request.mid_sentence_helpcode = true;
    request.trailing_helpcode = false;
    request.shuangpin_analyzed = true;
    request.has_input = !keys.empty();
    // Without keys the display and pinyin fields below keep their earlier values.
    if (keys.empty()) return;
    // The split runs on the rewritten keys, from which the help letters are gone, so none of them
    // can be paired up as a key.
    const std::string pairs = shuangpin_text::split_into_pairs(keys, layout);
    request.display_text = pairs;
    request.pinyin = shuangpin_text::to_quanpin(pairs, layout);
    request.query_pinyin = request.pinyin;
    request.letters = pinyin::strip_apostrophes(shuangpin_text::pairs_to_quanpin(pairs, layout));
}

}  // namespace direct_helpcode
