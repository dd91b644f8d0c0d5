/*
 * Holds the full-pinyin syllables as rows of text and derives the list, the set and the prefix set
 * from them, so the rows are the one place to edit. Each container is built on first use and then
 * shared read-only; the sets ask for the list themselves, so callers need no order of calls. Two
 * further functions handle the spellings with v and ue, by looking at the text alone and not at
 * the inventory.
 */
#include "catalogues/syllable_inventory.h"

#include "app/text.h"

namespace pinyin {

namespace {

// One line per first letter; the list order is the byte order of the syllables.
constexpr const char* kSyllableRows[] = {
    "a ai an ang ao",
    "ba bai ban bang bao bei ben beng bi bian biang biao bie bin bing bo bu",
    "ca cai can cang cao ce cen ceng cha chai chan chang chao che chen cheng chi chong chou chu "
    "chua chuai chuan chuang chui chun chuo ci cong cou cu cuan cui cun cuo",
    "da dai dan dang dao de dei den deng di dia dian diao die ding diu dong dou du duan dui dun "
    "duo",
    "e ei en er",
    "fa fan fang fei fen feng fiao fo fou fu",
    "ga gai gan gang gao ge gei gen geng gong gou gu gua guai guan guang gui gun guo",
    "ha hai han hang hao he hei hen heng hong hou hu hua huai huan huang hui hun huo",
    "ji jia jian jiang jiao jie jin jing jiong jiu ju juan jue jun jv jvan jve jvn",
    "ka kai kan kang kao ke kei ken keng kong kou ku kua kuai kuan kuang kui kun kuo",
    "la lai lan lang lao le lei leng li lia lian liang liao lie lin ling liu lo long lou lu luan "
    "lue lun luo lv lve",
    "ma mai man mang mao me mei men meng mi mian miao mie min ming miu mo mou mu",
    "na nai nan nang nao ne nei nen neng ni nian niang niao nie nin ning niu nong nou nu nuan "
    "nue nun nuo nv nve",
    "o ou",
    "pa pai pan pang pao pei pen peng pi pian piao pie pin ping po pou pu",
    "qi qia qian qiang qiao qie qin qing qiong qiu qu quan que qun qv qvan qve qvn",
    "ran rang rao re ren reng ri rong rou ru ruan rui run ruo",
    "sa sai san sang sao se sen seng sha shai shan shang shao she shei shen sheng shi shou shu "
    "shua shuai shuan shuang shui shun shuo si song sou su suan sui sun suo",
    "ta tai tan tang tao te teng ti tian tiao tie ting tong tou tu tuan tui tun tuo",
    "wa wai wan wang wei wen weng wo wu",
    "xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun xv xvan xve xvn",
    "ya yan yang yao ye yi yin ying yo yong you yu yuan yue yun yv yvan yve yvn",
    "za zai zan zang zao ze zei zen zeng zha zhai zhan zhang zhao zhe zhei zhen zheng zhi zhong "
    "zhou zhu zhua zhuai zhuan zhuang zhui zhun zhuo zi zong zou zu zuan zui zun zuo",
};

std::vector<std::string> build_syllable_list() {
    std::vector<std::string> list;
    // Matches the number of syllables in the rows. It only saves reallocations, so a changed
    // inventory still gives a right list.
    list.reserve(429);
    for (const char* row : kSyllableRows) {
        for (auto& piece : app::split_on_char(row, ' ')) {
            // Skipping empty pieces keeps a doubled space in a row from adding an empty syllable,
            // which would also shift the later indices.
            if (!piece.empty()) list.push_back(std::move(piece));
        }
    }
    return list;
}

}  // namespace

// The order comes straight from the rows and is not sorted here, so a new syllable must go in at
// its byte-order place; it moves the index of each one after it.
const std::vector<std::string>& syllable_list() {
    static const std::vector<std::string> list = build_syllable_list();
    return list;
}

const std::unordered_set<std::string>& syllable_set() {
    static const std::unordered_set<std::string> set(syllable_list().begin(),
                                                     syllable_list().end());
    return set;
}

const std::unordered_set<std::string>& syllable_prefix_set() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> prefixes;
        // zhang adds z, zh, zha, zhan and zhang; the set merges the prefixes it shares with zhao
        // or zhe.
        for (const auto& syllable : syllable_list()) {
            for (std::size_t len = 1; len <= syllable.size(); ++len)
                prefixes.insert(syllable.substr(0, len));
        }
        return prefixes;
    }();
    return set;
}

bool is_jqxy_v_form(const std::string& syllable) {
    // The length test must come first, since an empty or one-letter text has no second letter to
    // read. lv and nv fail on the first letter.
    if (syllable.size() < 2 || syllable[1] != 'v') return false;
    const char first = syllable[0];
    return first == 'j' || first == 'q' || first == 'x' || first == 'y';
}

// The two rules run in opposite directions: after j, q, x or y the v becomes u, so qvan gives
// quan, while exactly nue and lue change their u to v. Other text, the empty string included,
// comes back unchanged, and a second call changes nothing more.
std::string alternate_ue_spelling(std::string syllable) {
    if (is_jqxy_v_form(syllable)) {
        syllable[1] = 'u';
    } else if (syllable == "nue") {
        syllable = "nve";
    } else if (syllable == "lue") {
        syllable = "lve";
    }
    return syllable;
}

}  // namespace pinyin
