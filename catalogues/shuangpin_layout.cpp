/*
 * Builds the nine built-in double-pinyin layouts from compact string columns and finds a layout by
 * name, built-in or registered. Each accessor builds its layout on the first call and returns the
 * same object from then on, so callers may keep and compare addresses. Registered layouts live in
 * one process-wide registry, and both functions that search or extend it hold its mutex while they
 * do so.
 */
#include "catalogues/shuangpin_layout.h"

#include <array>
#include <cstddef>
#include <span>

namespace shuangpin {
namespace {

constexpr std::array<const char*, 3> kInitialNames = {"zh", "ch", "sh"};
constexpr std::array<const char*, 12> kZeroInitialNames = {"a", "ai", "an", "ang", "ao", "e",
                                                           "ei", "en", "eng", "er", "o", "ou"};
constexpr std::array<const char*, 33> kFinalNames = {
    "a",  "o",  "e",   "i",   "u",   "v",   "ai",   "ei",   "ui", "ao", "ou",
    "iu", "ie", "ue",  "ve",  "an",  "en",  "in",   "un",   "ang", "eng", "ing",
    "ong", "ia", "iao", "ian", "iang", "iong", "ua", "uo", "uai", "uan", "uang"};

// One built-in layout as columns: the keys of zh ch sh, the codes of the twelve
// zero-initial syllables, and one key character per final, all in the name orders above.
struct LayoutColumns {
    const char* name;
    std::array<const char*, 3> initials;
    std::array<const char*, 12> zero_initials;
    const char* finals;  // 33 characters
};

// Pairs each column with its name list by position, so a reordered name list would silently change
// all nine layouts. The finals string needs one character for each entry of kFinalNames, because
// the loop indexes it without looking at its length. Each character becomes a one-letter key
// string, the form that uses_semicolon_key and decode_pair compare.
ShuangpinLayout build(const LayoutColumns& c) {
    ShuangpinLayout layout;
    layout.name = c.name;
    for (std::size_t i = 0; i < kInitialNames.size(); ++i) layout.initials.emplace(kInitialNames[i], c.initials[i]);
    for (std::size_t i = 0; i < kZeroInitialNames.size(); ++i)
        layout.zero_initials.emplace(kZeroInitialNames[i], c.zero_initials[i]);
    for (std::size_t i = 0; i < kFinalNames.size(); ++i)
        layout.finals.emplace(kFinalNames[i], std::string(1, c.finals[i]));
    return layout;
}

constexpr std::array<const char*, 12> kAaZero = {"aa", "ai", "an", "ah", "ao", "ee",
                                                 "ei", "en", "eg", "er", "oo", "ou"};
constexpr std::array<const char*, 12> kOaZero = {"oa", "ol", "oj", "oh", "ok", "oe",
                                                 "oz", "of", "og", "or", "oo", "ob"};

}  // namespace

bool ShuangpinLayout::uses_semicolon_key() const {
    for (const auto& [final_name, key] : finals)
        if (key == ";") return true;
    return false;
}

// Reads as zh on v, ch on i and sh on u; the seventh character of the finals, d, is the key of ai,
// the seventh final name. The local static is initialised once even when several threads make the
// first call together.
const ShuangpinLayout& xiaohe_layout() {
    static const ShuangpinLayout layout =
        build({"xiaohe", {"v", "i", "u"}, kAaZero, "aoeiuvdwvczqpttjfbyhgksxnmlsxokrl"});
    return layout;
}

const ShuangpinLayout& guobiao_layout() {
    static const ShuangpinLayout layout =
        build({"guobiao",
               {"v", "i", "u"},
               {"aa", "ak", "af", "ag", "ac", "ae", "ab", "ar", "ah", "al", "ao", "ap"},
               "aoeiuvkbvcpytxxfrlzghjsqmdnsqoywn"});
    return layout;
}

const ShuangpinLayout& microsoft_layout() {
    static const ShuangpinLayout layout =
        build({"microsoft", {"v", "i", "u"}, kOaZero, "aoeiuylzvkbqxtvjfnphg;swcmdswoyrd"});
    return layout;
}

const ShuangpinLayout& pinyinjiajia_layout() {
    static const ShuangpinLayout layout =
        build({"pinyinjiajia",
               {"v", "u", "i"},
               {"aa", "as", "af", "ag", "ad", "ee", "ew", "er", "et", "eq", "oo", "op"},
               "aoeiuvswvdpnmxxfrlzgtqybkjhyboxch"});
    return layout;
}

// sh is typed with e here, so the codes of e, ei and eng start with u: ee, ei and ef already mean
// she, shi and sheng, and a zero-initial code with the same keys would hide them.
const ShuangpinLayout& shoudao_layout() {
    static const ShuangpinLayout layout =
        build({"shoudao",
               {"v", "i", "e"},
               {"aa", "ai", "an", "ay", "ao", "ue", "ui", "en", "uf", "er", "oo", "ou"},
               "aoeiuvlmvdsqrlbjkczyfghkpnxhwogtx"});
    return layout;
}

const ShuangpinLayout& sogou_layout() {
    static const ShuangpinLayout layout =
        build({"sogou", {"v", "i", "u"}, kOaZero, "aoeiuylzvkbqxttjfnphg;swcmdswoyrd"});
    return layout;
}

// zh is on a and ch on e, so aa reads as zha here; the zero-initial codes all start with o and
// stay clear of both.
const ShuangpinLayout& zhinengabc_layout() {
    static const ShuangpinLayout layout =
        build({"zhinengabc",
               {"a", "e", "v"},
               {"oa", "ol", "oj", "oh", "ok", "oe", "oq", "of", "og", "or", "oo", "ob"},
               "aoeiuvlqmkbrxmmjfcnhgysdzwtsdocpt"});
    return layout;
}

const ShuangpinLayout& ziguang_layout() {
    static const ShuangpinLayout layout =
        build({"ziguang",
               {"u", "a", "i"},
               {"oa", "op", "or", "os", "oq", "oe", "ok", "ow", "ot", "oj", "oo", "oz"},
               "aoeiuvpknqzjdnnrwymst;hxbfghxoylg"});
    return layout;
}

const ShuangpinLayout& ziranma_layout() {
    static const ShuangpinLayout layout =
        build({"ziranma", {"v", "i", "u"}, kAaZero, "aoeiuvlzvkbqxttjfnphgyswcmdswoyrd"});
    return layout;
}

CustomLayoutRegistry& custom_layout_registry() {
    static CustomLayoutRegistry registry;
    return registry;
}

// The lock covers the lookup only, and the record stays readable after it is released. The mutex
// is not recursive, so a caller that already holds it must not call this function or
// register_custom_layout.
const ShuangpinLayout* find_custom_layout(std::string_view name) {
    auto& registry = custom_layout_registry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.by_name.find(std::string(name));
    return it == registry.by_name.end() ? nullptr : it->second;
}

// Compares the new maps with the newest record of that name only: registering content A, then B,
// then A again stores three records. The lookup and the append share one lock, so two threads that
// register the same content cannot both append it.
const ShuangpinLayout* register_custom_layout(ShuangpinLayout layout) {
    auto& registry = custom_layout_registry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.by_name.find(layout.name);
    if (it != registry.by_name.end()) {
        const ShuangpinLayout& known = *it->second;
        if (known.initials == layout.initials && known.zero_initials == layout.zero_initials &&
            known.finals == layout.finals)
            return it->second;
    }
    const ShuangpinLayout* stored = &registry.layouts.emplace_back(std::move(layout));
    // Uses the stored name because the parameter has been moved from; the assignment adds a new
    // name or replaces the pointer of a known one.
    registry.by_name[stored->name] = stored;
    return stored;
}

namespace {

using LayoutAccessor = const ShuangpinLayout& (*)();
// "xiaohe" first; the others are found by name before the registry.
constexpr std::array<std::pair<std::string_view, LayoutAccessor>, 9> kBuiltIns = {{
    {"xiaohe", xiaohe_layout},
    {"sogou", sogou_layout},
    {"ziguang", ziguang_layout},
    {"zhinengabc", zhinengabc_layout},
    {"guobiao", guobiao_layout},
    {"pinyinjiajia", pinyinjiajia_layout},
    {"ziranma", ziranma_layout},
    {"shoudao", shoudao_layout},
    {"microsoft", microsoft_layout},
}};

}  // namespace

// Skips the first entry of kBuiltIns by position, so "xiaohe" must stay at index 0. An accessor
// runs only when its name matches, so a lookup builds no other layout.
const ShuangpinLayout* find_layout(std::string_view name) {
    // "xiaohe" is not looked up by name: it is what the lookup ends in, after the registry.
    for (const auto& [builtin_name, accessor] : std::span(kBuiltIns).subspan(1))
        if (name == builtin_name) return &accessor();
    // Called without the registry mutex held, since find_custom_layout takes it itself.
    if (const ShuangpinLayout* custom = find_custom_layout(name)) return custom;
    return &xiaohe_layout();
}

// The views point at string literals, so they outlive the returned vector.
std::vector<std::string_view> builtin_layout_names() {
    std::vector<std::string_view> names;
    for (const auto& [name, accessor] : kBuiltIns) names.push_back(name);
    return names;
}

}  // namespace shuangpin
