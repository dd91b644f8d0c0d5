#pragma once
// Grouping double-pinyin keys into pairs, judging them, and reading them as full pinyin.
// Pair-split text: every piece a decodable pair or a single key, pieces joined by one "'".

#include <cstddef>
#include <string>
#include <vector>

namespace shuangpin {
struct ShuangpinLayout;
}

namespace shuangpin_text {

bool is_valid_pair(const std::string& pair, const shuangpin::ShuangpinLayout& layout);
// A pair that does not decode is retried one key later: "bvh" gives b'vh.
std::string split_segment_into_pairs(const std::string& segment,
                                     const shuangpin::ShuangpinLayout& layout);
std::string split_into_pairs(const std::string& text, const shuangpin::ShuangpinLayout& layout);
// The segment is whole decodable pairs, judged from its pair-split text.
bool pairs_are_aligned(const std::string& segment, const std::string& split);
bool is_valid_shuangpin(const std::string& text, const shuangpin::ShuangpinLayout& layout);
// Pair-split text that is not empty and whose every piece is exactly two keys.
bool all_pieces_are_pairs(const std::string& split);

// A lone key reads as its initial: vh'v gives zhang'zh under xiaohe.
std::string pairs_to_quanpin(const std::string& split, const shuangpin::ShuangpinLayout& layout);
std::string to_quanpin(const std::string& split, const shuangpin::ShuangpinLayout& layout);
std::string to_quanpin_display(const std::string& text, const shuangpin::ShuangpinLayout& layout);
std::string to_quanpin_letters(const std::string& text, const shuangpin::ShuangpinLayout& layout);

// A two-letter help code typed straight after the last pair, with at least one capital.
// The last two bytes lower-cased, swapped when the first was a capital ("Ab" gives "ba").
std::string trailing_helpcode_pair(const std::string& text);
bool has_trailing_helpcode(const std::string& text, const shuangpin::ShuangpinLayout& layout);
// 2 when the input ends in such a help code after valid double pinyin, else 0.
int trailing_helpcode_length(const std::string& input, const std::string& raw,
                             const shuangpin::ShuangpinLayout& layout);

}  // namespace shuangpin_text

namespace pinyin {

// Piece boundaries of a double-pinyin composition: vhgo gives 0, 2, 4; vh'g gives 0, 2, 3, 4.
std::vector<std::size_t> segment_offsets(const std::string& composition,
                                         const shuangpin::ShuangpinLayout& layout);

}  // namespace pinyin
