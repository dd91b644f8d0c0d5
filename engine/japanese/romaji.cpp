/*
 * Converts typed Latin syllables to hiragana and back, with both directions fed by one row list.
 * Two tables are built from it on first use and only read afterwards: a hash map keyed by romaji,
 * and a list ordered so that a scan meets the longest kana first. The forward pass goes left to
 * right over a lower-cased copy, settles n and doubled consonants before consulting the map, and
 * stops at the first byte it cannot convert. The reverse pass folds katakana into hiragana, then
 * scans the ordered list at each position and skips what has no reading.
 */
#include "engine/japanese/romaji.h"

#include <utf8.h>
#include <algorithm>
#include <array>
#include <iterator>

#include "app/utf8_walk.h"
#include "platform/ascii.h"

namespace japanese {

namespace {

struct RomajiRow {
    std::string_view romaji;
    std::string_view kana;
};

// Declaration order also decides which of two equally long spellings kana_to_romaji uses.
constexpr std::array<RomajiRow, 165> kRows = {{
    {"a", "あ"},     {"i", "い"},     {"u", "う"},     {"e", "え"},     {"o", "お"},
    {"ka", "か"},    {"ki", "き"},    {"ku", "く"},    {"ke", "け"},    {"ko", "こ"},
    {"ga", "が"},    {"gi", "ぎ"},    {"gu", "ぐ"},    {"ge", "げ"},    {"go", "ご"},
    {"sa", "さ"},    {"shi", "し"},   {"si", "し"},    {"su", "す"},    {"se", "せ"},
    {"so", "そ"},    {"za", "ざ"},    {"ji", "じ"},    {"zi", "じ"},    {"zu", "ず"},
    {"ze", "ぜ"},    {"zo", "ぞ"},    {"ta", "た"},    {"chi", "ち"},   {"ti", "ち"},
    {"tsu", "つ"},   {"tu", "つ"},    {"te", "て"},    {"to", "と"},    {"da", "だ"},
    {"di", "ぢ"},    {"du", "づ"},    {"de", "で"},    {"do", "ど"},    {"na", "な"},
    {"ni", "に"},    {"nu", "ぬ"},    {"ne", "ね"},    {"no", "の"},    {"ha", "は"},
    {"hi", "ひ"},    {"fu", "ふ"},    {"hu", "ふ"},    {"he", "へ"},    {"ho", "ほ"},
    {"ba", "ば"},    {"bi", "び"},    {"bu", "ぶ"},    {"be", "べ"},    {"bo", "ぼ"},
    {"pa", "ぱ"},    {"pi", "ぴ"},    {"pu", "ぷ"},    {"pe", "ぺ"},    {"po", "ぽ"},
    {"ma", "ま"},    {"mi", "み"},    {"mu", "む"},    {"me", "め"},    {"mo", "も"},
    {"ya", "や"},    {"yu", "ゆ"},    {"yo", "よ"},    {"ra", "ら"},    {"ri", "り"},
    {"ru", "る"},    {"re", "れ"},    {"ro", "ろ"},    {"wa", "わ"},    {"wo", "を"},
    {"nn", "ん"},    {"kya", "きゃ"}, {"kyu", "きゅ"}, {"kyo", "きょ"}, {"gya", "ぎゃ"},
    {"gyu", "ぎゅ"}, {"gyo", "ぎょ"}, {"sha", "しゃ"}, {"shu", "しゅ"}, {"sho", "しょ"},
    {"sya", "しゃ"}, {"syu", "しゅ"}, {"syo", "しょ"}, {"ja", "じゃ"},  {"ju", "じゅ"},
    {"jo", "じょ"},  {"jya", "じゃ"}, {"jyu", "じゅ"}, {"jyo", "じょ"}, {"cha", "ちゃ"},
    {"chu", "ちゅ"}, {"cho", "ちょ"}, {"cya", "ちゃ"}, {"cyu", "ちゅ"}, {"cyo", "ちょ"},
    {"tya", "ちゃ"}, {"tyu", "ちゅ"}, {"tyo", "ちょ"}, {"nya", "にゃ"}, {"nyu", "にゅ"},
    {"nyo", "にょ"}, {"hya", "ひゃ"}, {"hyu", "ひゅ"}, {"hyo", "ひょ"}, {"bya", "びゃ"},
    {"byu", "びゅ"}, {"byo", "びょ"}, {"pya", "ぴゃ"}, {"pyu", "ぴゅ"}, {"pyo", "ぴょ"},
    {"mya", "みゃ"}, {"myu", "みゅ"}, {"myo", "みょ"}, {"rya", "りゃ"}, {"ryu", "りゅ"},
    {"ryo", "りょ"}, {"fa", "ふぁ"},  {"fi", "ふぃ"},  {"fe", "ふぇ"},  {"fo", "ふぉ"},
    {"va", "ゔぁ"},  {"vi", "ゔぃ"},  {"vu", "ゔ"},    {"ve", "ゔぇ"},  {"vo", "ゔぉ"},
    {"wi", "うぃ"},  {"we", "うぇ"},  {"she", "しぇ"}, {"je", "じぇ"},  {"che", "ちぇ"},
    {"tsa", "つぁ"}, {"tsi", "つぃ"}, {"tse", "つぇ"}, {"tso", "つぉ"}, {"thi", "てぃ"},
    {"dhi", "でぃ"}, {"twu", "とぅ"}, {"dwu", "どぅ"}, {"kwa", "くぁ"}, {"gwa", "ぐぁ"},
    {"xa", "ぁ"},    {"xi", "ぃ"},    {"xu", "ぅ"},    {"xe", "ぇ"},    {"xo", "ぉ"},
    {"la", "ぁ"},    {"li", "ぃ"},    {"lu", "ぅ"},    {"le", "ぇ"},    {"lo", "ぉ"},
    {"xya", "ゃ"},   {"xyu", "ゅ"},   {"xyo", "ょ"},   {"lya", "ゃ"},   {"lyu", "ゅ"},
    {"lyo", "ょ"},   {"xtsu", "っ"},  {"ltsu", "っ"},  {"xwa", "ゎ"},   {"-", "ー"},
}};

constexpr std::string_view kN = "ん";
constexpr std::string_view kSmallTsu = "っ";

// Knows lower-case letters only, so callers pass lower-cased input or table keys. y counts as a
// consonant here; the n rules test for it separately.
bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// Adds `delta` to every code point in [first, last].
std::string shift_range(std::string_view text, char32_t first, char32_t last, int delta) {
    std::u32string points = utf8::utf8to32(text);
    for (char32_t& cp : points)
        if (cp >= first && cp <= last) cp = static_cast<char32_t>(static_cast<int>(cp) + delta);
    return utf8::utf32to8(points);
}

// ぁ to ゖ. Adding 0x60 gives 0x30A1 to 0x30F6, ァ to ヶ. The long vowel mark ー (0x30FC) lies outside
// both ranges, so it survives a shift in either direction.
constexpr char32_t kHiraganaFirst = 0x3041;
constexpr char32_t kHiraganaLast = 0x3096;
constexpr int kKatakanaShift = 0x60;

}  // namespace

const std::unordered_map<std::string, std::string>& romaji_table() {
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> map;
        // emplace keeps the first value of a key, so a romaji repeated in kRows would be dropped
        // without notice.
        for (const RomajiRow& row : kRows) map.emplace(row.romaji, row.kana);
        return map;
    }();
    return table;
}

const std::vector<std::pair<std::string, std::string>>& kana_romaji_table() {
    static const std::vector<std::pair<std::string, std::string>> table = [] {
        romaji_table();
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const RomajiRow& row : kRows) pairs.emplace_back(row.kana, row.romaji);
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
            // きゃ (6 bytes) has to come before き (3 bytes), or kana_to_romaji would read it as き
            // plus a small ゃ. Within one kana the longer romaji leads, so じゃ gets jya rather than
            // ja; ties such as cha, cya and tya keep their row order, which is why the sort must
            // be stable.
            if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
            return a.second.size() > b.second.size();
        });
        std::vector<std::pair<std::string, std::string>> unique;
        // After the sort the first pair of a kana holds its preferred spelling, so later ones are
        // dropped.
        for (auto& pair : pairs) {
            const bool seen = std::any_of(unique.begin(), unique.end(), [&](const auto& kept) {
                return kept.first == pair.first;
            });
            if (!seen) unique.push_back(std::move(pair));
        }
        return unique;
    }();
    return table;
}

RomajiConversion romaji_to_hiragana(std::string_view romaji) {
    const std::string input = platform::ascii_lowercase_copy(romaji);
    const auto& table = romaji_table();
    RomajiConversion result;
    const std::size_t length = input.size();
    std::size_t i = 0;
    // Each turn consumes `step` bytes; a step still at 0 means that no rule has matched yet. A
    // vowel or y after n leaves it at 0, so that the table can read na or nya.
    while (i < length) {
        const char c = input[i];
        std::size_t step = 0;
        if (c == 'n') {
            // A final n is taken as ん at once, though the same n followed by a would read な.
            if (i + 1 == length) {
                result.kana += kN;
                step = 1;
            } else {
                const char next = input[i + 1];
                // Both bytes are used up, so a vowel after them starts its own kana: nna gives んあ,
                // not んな.
                if (next == '\'' || next == 'n') {
                    result.kana += kN;
                    step = 2;
                } else if (next == '-' || (platform::is_ascii_lower(next) && !is_vowel(next) && next != 'y')) {
                    result.kana += kN;
                    step = 1;
                }
            }
        } else if (i + 1 < length && input[i + 1] == c && platform::is_ascii_lower(c) && !is_vowel(c)) {
            // Only the first of the two letters is consumed; the second begins the next step, so
            // kka gives っ then か, and kk alone gives っ with k left in rest.
            result.kana += kSmallTsu;
            step = 1;
        }
        if (step == 0) {
            // The longest keys have 4 bytes (xtsu, ltsu), and the minimum keeps k within the
            // input. No key is currently a prefix of another, so at most one length can hit; if
            // that changes, the longest wins.
            for (std::size_t k = std::min<std::size_t>(4, length - i); k >= 1; --k) {
                const auto hit = table.find(input.substr(i, k));
                if (hit != table.end()) {
                    result.kana += hit->second;
                    step = k;
                    break;
                }
            }
        }
        if (step == 0) {
            // The whole tail is left over, even where a later part could convert: tchi stops at t
            // although chi is a key.
            result.rest = input.substr(i);
            break;
        }
        i += step;
        // Recorded after the kana is appended, and each step appends some, so no two entries share
        // a kana length and none has length 0.
        result.boundaries.emplace_back(i, result.kana.size());
    }
    result.complete = !result.kana.empty() && result.rest.empty();
    return result;
}

bool RomajiConversion::is_single_hiragana() const {
    if (!complete || kana.empty()) return false;
    const std::u32string points = utf8::utf8to32(kana);
    return points.size() == 1 && points[0] >= kHiraganaFirst && points[0] <= kHiraganaLast;
}

std::optional<std::size_t> RomajiConversion::romaji_length_for_kana(std::size_t kana_bytes) const {
    // A length that falls inside a step has no entry: for kya only 6 matches, not the 3 bytes of
    // き.
    for (const auto& [input_bytes, kana_length] : boundaries)
        if (kana_length == kana_bytes) return input_bytes;
    return std::nullopt;
}

std::string to_katakana(std::string_view kana) {
    return shift_range(kana, kHiraganaFirst, kHiraganaLast, kKatakanaShift);
}

std::vector<std::string> romaji_completions(std::string_view prefix) {
    std::vector<std::string> result;
    if (prefix.empty()) return result;
    const std::string lowered = platform::ascii_lowercase_copy(prefix);
    for (const auto& [romaji, kana] : romaji_table())
        if (romaji.size() >= lowered.size() && romaji.compare(0, lowered.size(), lowered) == 0)
            result.push_back(kana);
    // The map iterates in no fixed order, so sorting makes the result repeatable. It also brings
    // equal kana together for unique: the prefix j finds じゃ through both ja and jya.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

std::string kana_to_romaji(std::string_view kana) {
    const std::string text = shift_range(kana, kHiraganaFirst + kKatakanaShift,
                                         kHiraganaLast + kKatakanaShift, -kKatakanaShift);
    const auto& pairs = kana_romaji_table();
    // Returns the first, and so longest, kana that starts at `pos`, or null. `pos` may equal the
    // text's length, as after a final っ or ん; nothing matches there.
    const auto match_at = [&](std::size_t pos) -> const std::pair<std::string, std::string>* {
        for (const auto& pair : pairs)
            if (text.compare(pos, pair.first.size(), pair.first) == 0) return &pair;
        return nullptr;
    };
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
        // っ and ん have table rows too, so they must be caught before the general lookup, which
        // would write them as xtsu and nn everywhere.
        if (text.compare(i, kSmallTsu.size(), kSmallTsu) == 0) {
            const auto* next = match_at(i + kSmallTsu.size());
            // っこ becomes k plus ko. At the end of the text, or before a vowel or ー, there is no
            // consonant to double, so っ is spelled out: っあ gives xtsua, where aa would read as ああ.
            if (next && platform::is_ascii_lower(next->second[0]) && !is_vowel(next->second[0]))
                result += next->second[0];
            else
                result += "xtsu";
            i += kSmallTsu.size();
        } else if (text.compare(i, kN.size(), kN) == 0) {
            // A lone n before a vowel, y or n would read as the start of the next kana (かんい is
            // not kani), so it is doubled there.
            const auto* next = match_at(i + kN.size());
            const char lead = next ? next->second[0] : '\0';
            result += next && (is_vowel(lead) || lead == 'y' || lead == 'n') ? "nn" : "n";
            i += kN.size();
        } else if (const auto* pair = match_at(i)) {
            result += pair->second;
            i += pair->first.size();
        } else {
            i += app::utf8_walk::piece_at(text, i).length;
        }
    }
    return result;
}

}  // namespace japanese
