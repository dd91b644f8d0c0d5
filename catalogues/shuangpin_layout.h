#pragma once
// Double-pinyin layouts: the nine built-in ones and a registry of custom ones.

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shuangpin {

using KeyMap = std::unordered_map<std::string, std::string>;

struct ShuangpinLayout {
    std::string name;   // "xiaohe", or "custom/<name>"
    KeyMap initials;    // initial -> key; single-letter initials without an entry use their own letter
    KeyMap zero_initials;  // syllable without an initial -> its two-key code
    KeyMap finals;      // final -> key (a-z or ";"); several finals may share a key

    bool uses_semicolon_key() const;
};

const ShuangpinLayout& xiaohe_layout();  // also the default
const ShuangpinLayout& guobiao_layout();
const ShuangpinLayout& microsoft_layout();
const ShuangpinLayout& pinyinjiajia_layout();
const ShuangpinLayout& shoudao_layout();
const ShuangpinLayout& sogou_layout();
const ShuangpinLayout& zhinengabc_layout();
const ShuangpinLayout& ziguang_layout();
const ShuangpinLayout& ziranma_layout();

// Records are only appended and never move, so handed-out pointers stay valid for good.
struct CustomLayoutRegistry {
    std::mutex mutex;
    std::deque<ShuangpinLayout> layouts;
    std::unordered_map<std::string, const ShuangpinLayout*> by_name;  // newest record of each name
};

CustomLayoutRegistry& custom_layout_registry();
const ShuangpinLayout* find_custom_layout(std::string_view name);
// Same name and same maps: the stored record. Otherwise appends and re-points the name.
const ShuangpinLayout* register_custom_layout(ShuangpinLayout layout);

// The built-in names other than "xiaohe" first (byte-exact), then the registry, then "xiaohe".
// Never null.
const ShuangpinLayout* find_layout(std::string_view name);
// The names of the built-in layouts, "xiaohe" first.
std::vector<std::string_view> builtin_layout_names();

}  // namespace shuangpin
