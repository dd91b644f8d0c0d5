#pragma once
// The one record in which every source hands a candidate to every consumer.

#include <cstdint>
#include <string>
#include <utility>

#include "catalogues/scheme_type.h"

namespace schemes {

struct WordItem {
    std::string key;      // input it was found under, or a format id such as "date:ymd_cn"
    std::string pinyin;   // syllables joined with apostrophes; empty when there is no reading
    std::string text;     // what is shown and committed
    std::int64_t weight = 0;
    std::int32_t kind = 0;            // see CandidateKind
    SchemeType source_scheme = SchemeType::Quanpin;  // the scheme whose provider found it
    std::int32_t fixed_position = 0;  // 1-based slot the user pinned it to; 0 or less: not pinned
    bool fuzzy = false;               // found only through a fuzzy-pinyin equivalence
    std::string comment;              // the typed input when the word came from a corrected spelling
    bool from_decoder = false;        // a sentence built by a sentence decoder

    WordItem() = default;
    // Argument order is key, text, weight, kind, pinyin (not member order): call sites rely on it.
    WordItem(std::string key_, std::string text_, std::int64_t weight_, std::int32_t kind_, std::string pinyin_)
        : key(std::move(key_)), pinyin(std::move(pinyin_)), text(std::move(text_)), weight(weight_), kind(kind_) {}

    WordItem(const WordItem&) = default;
    WordItem& operator=(const WordItem&) = default;
    // Moves leave the source's strings empty, whatever the library's own moves do.
    WordItem(WordItem&& other) noexcept
        : key(std::exchange(other.key, {})),
          pinyin(std::exchange(other.pinyin, {})),
          text(std::exchange(other.text, {})),
          weight(other.weight),
          kind(other.kind),
          source_scheme(other.source_scheme),
          fixed_position(other.fixed_position),
          fuzzy(other.fuzzy),
          comment(std::exchange(other.comment, {})),
          from_decoder(other.from_decoder) {}
    WordItem& operator=(WordItem&& other) noexcept {
        if (this != &other) {
            key = std::exchange(other.key, {});
            pinyin = std::exchange(other.pinyin, {});
            text = std::exchange(other.text, {});
            weight = other.weight;
            kind = other.kind;
            source_scheme = other.source_scheme;
            fixed_position = other.fixed_position;
            fuzzy = other.fuzzy;
            comment = std::exchange(other.comment, {});
            from_decoder = other.from_decoder;
        }
        return *this;
    }
    ~WordItem() = default;

    bool is_pinned() const { return fixed_position > 0; }
    // A word of the dictionaries or decoders that stands where it was ranked: not pinned, and
    // not a cloud, AI, English, quick-phrase, emoji, kaomoji, local-mode or IPA-symbol candidate.
    static bool is_dictionary_candidate(const WordItem& item);
};

// Values of WordItem::kind.
namespace CandidateKind {
inline constexpr std::int32_t Word = 0;
inline constexpr std::int32_t WordSecondClass = 1;  // read exactly like Word
inline constexpr std::int32_t Cloud = 2;
inline constexpr std::int32_t Ai = 3;
inline constexpr std::int32_t English = 4;
inline constexpr std::int32_t QuickPhrase = 5;
inline constexpr std::int32_t Emoji = 6;
inline constexpr std::int32_t Kaomoji = 7;
inline constexpr std::int32_t Literal = 8;    // with from_decoder: an n-gram sentence ("Trigram")
inline constexpr std::int32_t Sentence = 9;   // with from_decoder: "Unigram"
inline constexpr std::int32_t NeuralD = 10;
inline constexpr std::int32_t NeuralK = 11;
inline constexpr std::int32_t LocalMode = 12;  // date/time/week results and "menu:" entries
inline constexpr std::int32_t Grammar = 13;
inline constexpr std::int32_t Symbol = 14;
// A word the dictionaries gave, of either class.
inline constexpr bool is_word(std::int32_t kind) { return kind == Word || kind == WordSecondClass; }
}  // namespace CandidateKind

inline bool WordItem::is_dictionary_candidate(const WordItem& item) {
    if (item.fixed_position >= 1) return false;
    switch (item.kind) {
        case CandidateKind::Cloud:
        case CandidateKind::Ai:
        case CandidateKind::English:
        case CandidateKind::QuickPhrase:
        case CandidateKind::Emoji:
        case CandidateKind::Kaomoji:
        case CandidateKind::LocalMode:
        case CandidateKind::Symbol: return false;
        default: return true;
    }
}

}  // namespace schemes
