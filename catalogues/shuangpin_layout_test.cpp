/*
 * Checks the built-in layout tables, the reading of typed pairs and the custom layout registry.
 * The table tests walk the nine layouts from builtins() and compare their shape and the few keys
 * that set them apart. The registry is shared by the whole test process and nothing empties it, so
 * a registration outlives its test; the registry tests therefore each use names of their own.
 */
#include "catalogues/shuangpin_layout.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "catalogues/custom_layout_check.h"
#include "catalogues/shuangpin_text.h"

using shuangpin::ShuangpinLayout;

namespace {

// A new built-in layout has to be added to this list by hand before the table tests cover it.
const std::vector<const ShuangpinLayout*>& builtins() {
    static const std::vector<const ShuangpinLayout*> all = {
        &shuangpin::xiaohe_layout(),  &shuangpin::guobiao_layout(),    &shuangpin::microsoft_layout(),
        &shuangpin::pinyinjiajia_layout(), &shuangpin::shoudao_layout(), &shuangpin::sogou_layout(),
        &shuangpin::zhinengabc_layout(), &shuangpin::ziguang_layout(), &shuangpin::ziranma_layout()};
    return all;
}

// Works on a copy of xiaohe, whose key for ang is h: with ang_key "h" the maps stay equal to the
// built-in ones and only the name differs.
ShuangpinLayout custom(const std::string& name, const std::string& ang_key) {
    ShuangpinLayout layout = shuangpin::xiaohe_layout();
    layout.name = name;
    layout.finals["ang"] = ang_key;
    return layout;
}

}  // namespace

TEST(ShuangpinLayout, EveryNameYieldsALayout) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // The empty name, the capital X, the trailing space and the unregistered custom name match
    // nothing and end in the fallback. Comparing names and not addresses keeps this true after
    // another test has registered its own xiaohe.
    for (const Case& c : {Case{"xiaohe", "xiaohe"}, Case{"", "xiaohe"}, Case{"Xiaohe", "xiaohe"},
                          Case{"xiaohe ", "xiaohe"}, Case{"custom/none", "xiaohe"}, Case{"sogou", "sogou"},
                          Case{"ziguang", "ziguang"}, Case{"zhinengabc", "zhinengabc"}, Case{"guobiao", "guobiao"},
                          Case{"pinyinjiajia", "pinyinjiajia"}, Case{"ziranma", "ziranma"},
                          Case{"shoudao", "shoudao"}, Case{"microsoft", "microsoft"}}) {
        const ShuangpinLayout* layout = shuangpin::find_layout(c.name);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->name, c.expected) << "name: '" << c.name << "'";
    }
}

// In these three layouts the semicolon is the key of ing; the other six have it nowhere in their
// finals.
TEST(ShuangpinLayout, OnlyMicrosoftSogouAndZiguangUseTheSemicolon) {
    for (const ShuangpinLayout* layout : builtins()) {
        const bool expected = layout->name == "microsoft" || layout->name == "sogou" || layout->name == "ziguang";
        EXPECT_EQ(layout->uses_semicolon_key(), expected) << layout->name;
    }
}

// emplace ignores a name that is already present, so the exact sizes also show that no name is
// listed twice.
TEST(ShuangpinLayout, BuiltInTablesHaveTheirShape) {
    for (const ShuangpinLayout* layout : builtins()) {
        EXPECT_EQ(layout->initials.size(), 3u) << layout->name;
        EXPECT_EQ(layout->zero_initials.size(), 12u) << layout->name;
        EXPECT_EQ(layout->finals.size(), 33u) << layout->name;
        for (const auto& [syllable, code] : layout->zero_initials) EXPECT_EQ(code.size(), 2u) << syllable;
    }
    // microsoft and sogou differ in the key of ve alone.
    auto microsoft = shuangpin::microsoft_layout();
    auto sogou = shuangpin::sogou_layout();
    EXPECT_EQ(microsoft.finals.at("ve"), "v");
    EXPECT_EQ(sogou.finals.at("ve"), "t");
    // Both variables are copies, so this edit does not reach the shared layout. Once ve agrees,
    // equality of the whole maps shows that no other key differs.
    microsoft.finals["ve"] = "t";
    EXPECT_EQ(microsoft.finals, sogou.finals);
    EXPECT_EQ(microsoft.initials, sogou.initials);
    EXPECT_EQ(microsoft.zero_initials, sogou.zero_initials);

    for (const ShuangpinLayout* layout : builtins()) {
        // microsoft has ue on t and ve on v, shoudao has them on l and b; in the other seven one
        // key serves both.
        const bool split_ue = layout->name == "microsoft" || layout->name == "shoudao";
        EXPECT_EQ(layout->finals.at("ue") != layout->finals.at("ve"), split_ue) << layout->name;
        const bool v_on_y = layout->name == "microsoft" || layout->name == "sogou";
        EXPECT_EQ(layout->finals.at("v"), v_on_y ? "y" : "v") << layout->name;
    }
    const auto& shoudao = shuangpin::shoudao_layout();
    EXPECT_EQ(shoudao.initials.at("sh"), "e");
    EXPECT_EQ(shoudao.zero_initials.at("e"), "ue");
    EXPECT_EQ(shoudao.zero_initials.at("ei"), "ui");
    EXPECT_EQ(shoudao.zero_initials.at("eng"), "uf");
}

// A layout is usable when every syllable typed through it reads back as itself.
TEST(ShuangpinLayout, EveryBuiltInLayoutTypesEverySyllableUnambiguously) {
    for (const ShuangpinLayout* layout : builtins()) {
        std::vector<std::string> messages;
        custom_scheme::report_syllable_conflicts(*layout, messages);
        EXPECT_TRUE(messages.empty()) << layout->name << ": " << (messages.empty() ? "" : messages.front());
    }
}

TEST(ShuangpinLayout, DecodesPairsOfXiaohe) {
    const auto& xiaohe = shuangpin::xiaohe_layout();
    struct Case {
        const char* code;
        const char* syllable;
    };
    // vh is zh on v plus ang on h. Where a key carries several finals, the syllable set decides: s
    // is ong and iong, so ls gives long because liong does not exist, and js gives jiong because
    // jong does not. The last three give nothing: zh plus iu is no syllable, and the other two
    // codes are not two keys long.
    for (const Case& c : {Case{"vh", "zhang"}, Case{"aa", "a"}, Case{"ah", "ang"}, Case{"lv", "lv"},
                          Case{"jv", "ju"}, Case{"xt", "xue"}, Case{"ls", "long"}, Case{"js", "jiong"},
                          Case{"uo", "shuo"}, Case{"eg", "eng"}, Case{"oo", "o"}, Case{"dq", "diu"},
                          Case{"zz", "zou"}, Case{"qq", "qiu"}, Case{"vq", ""}, Case{"v", ""}, Case{"vhx", ""}}) {
        EXPECT_EQ(shuangpin_text::decode_pair(c.code, xiaohe), c.syllable) << c.code;
    }
}

TEST(ShuangpinLayout, DoublePinyinSyllableSetDropsTheUntypedSpellings) {
    const auto& set = shuangpin_text::syllable_set();
    for (const char* present : {"eng", "lv", "lve", "nv", "ju", "xue", "zhang"}) EXPECT_TRUE(set.count(present)) << present;
    // All twelve are in the inventory this set is copied from, so they are absent only because
    // they are removed.
    for (const char* absent : {"chua", "den", "fiao", "lo", "lue", "nou", "nue", "nun", "zhei", "jv", "qvan", "yvn"})
        EXPECT_FALSE(set.count(absent)) << absent;
}

TEST(CustomLayoutRegistry, SameContentKeepsOneRecordAndChangedContentRepointsTheName) {
    const ShuangpinLayout* first = shuangpin::register_custom_layout(custom("custom/reg-test", "h"));
    const ShuangpinLayout* again = shuangpin::register_custom_layout(custom("custom/reg-test", "h"));
    EXPECT_EQ(first, again);
    EXPECT_EQ(shuangpin::find_custom_layout("custom/reg-test"), first);
    EXPECT_EQ(shuangpin::find_layout("custom/reg-test"), first);

    const ShuangpinLayout* changed = shuangpin::register_custom_layout(custom("custom/reg-test", ";"));
    EXPECT_NE(changed, first);
    EXPECT_EQ(shuangpin::find_custom_layout("custom/reg-test"), changed);
    EXPECT_EQ(first->finals.at("ang"), "h");  // the old record still reads its old content
    EXPECT_TRUE(changed->uses_semicolon_key());
    EXPECT_EQ(shuangpin::find_custom_layout("custom/never-registered"), nullptr);
}

TEST(CustomLayoutRegistry, BuiltInNamesWinOverRegisteredOnesButXiaoheIsOnlyTheFallback) {
    // The name is accepted and stored, but find_layout meets the built-in one first, so this
    // record is reached only through its pointer or find_custom_layout.
    const ShuangpinLayout* fake_sogou = shuangpin::register_custom_layout(custom("sogou", "h"));
    EXPECT_EQ(shuangpin::find_layout("sogou"), &shuangpin::sogou_layout());
    EXPECT_NE(shuangpin::find_layout("sogou"), fake_sogou);

    // "xiaohe" is what an unknown name falls back to, not a name looked up before the registry.
    const ShuangpinLayout* own_xiaohe = shuangpin::register_custom_layout(custom("xiaohe", "h"));
    // Both layouts are named xiaohe and have equal maps, so only the address tells which one was
    // found.
    EXPECT_EQ(shuangpin::find_layout("xiaohe"), own_xiaohe);
    EXPECT_EQ(shuangpin::find_layout("nosuch"), &shuangpin::xiaohe_layout());
}

TEST(CustomLayoutRegistry, ConcurrentRegistrationsOfOneContentStoreOneRecord) {
    std::vector<const ShuangpinLayout*> results(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that is not resized, so the results need no
    // lock.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = shuangpin::register_custom_layout(custom("custom/race", "y")); });
    for (auto& t : threads) t.join();
    // Whichever thread locks first appends the record and the others find it; with separate locks
    // for lookup and append, two threads could both append.
    for (const ShuangpinLayout* result : results) EXPECT_EQ(result, results.front());
}
