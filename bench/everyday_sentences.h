/*
 * Supplies one fixed list of clauses that the typing benches put ahead of the phrases they draw
 * from the real dictionary, so that ordinary sentences are covered whatever the dictionary holds.
 */
#pragma once
// Everyday sentences as typed in full pinyin, the letters alone: clauses the benches type key
// by key.

namespace bench {

// Entries are bare letters, without spaces or apostrophes, because they are typed as they stand.
// Each must split into syllables that have a double-pinyin code: the IPA coverage tool drops those
// that do not, yet takes the first clauses, as many as this array has, for the everyday ones.
// Adding an entry leaves room for one dictionary phrase fewer, as the total is capped.
inline constexpr const char* kEverydaySentences[] = {
    "womenyiqiquchiwanfanba",           "jintiantianqifeichanghao",
    "tazaidaxuelixuexijisuanjikexue",   "qingnimingtianzaoshangbawenjianfageiwo",
    "zhegewentiwomenxuyaozaitaolunyixia", "woxiangzaizhelimaiyitaofangzi",
    "nizhidaozuijindehuochezhanzainalima", "zhongguodejingjifazhandehenkuai",
    "tameitianzaoshangdouqugongyuanpaobu", "womengongsizhengzaizhaopinxinyuangong",
    "zhebenshudeneirongfeichangyouyisi", "qingzhuyianquanbuyaozaizhelixiyan",
    "ruguomingtianxiayuwomenjiubuqule", "tadezhongwenshuodebiwohaoduole",
    "woyijingbazuoyexiewanle",          "youshenmewentikeyisuishilianxiwo",
    "zhejiacantingdecaiyouhaochiyoupianyi", "womenyinggaibaohuhuanjingjieyueziyuan",
    "xueshengmenzhengzaijiaoshilikaoshi", "tabashoujiwangzaichuzucheshangle",
    "xiageyuewoyaoqubeijingchuchai",    "yishengjianyitaduoxiuxijitian",
    "zhecihuiyidezhuyaomudishijiejuewenti", "woconglaimeiyoujianguozhemepiaoliangdefengjing",
    "ninengbangwobazhexiedongxibanshanglouma", "tamenzaizhoumochangchangyiqiqukandianying",
    "kexuejiafaxianleyizhongxindecailiao", "wodepengyouzhuzaishanghaideyigexiaoquli",
    "zhetiaolushangchetaiduolewomenhuanyitiaoba", "taxiwangjianglainengchengweiyiminglvshi",
    "xianzaihenduorenxihuanzaiwangshanggouwu", "womendemubiaoshitigaochanpindezhiliang",
    "bamamadeshengriliwucangzaichuangxiamian", "qingbachuanghuguanshangwaimianguafengle",
    "takaichedeshihouconglaibudadianhua", "zhexiangjishukeyidadatigaogongzuoxiaolv",
    "womenxuyaogengduodeshijianlaiwanchengzhegexiangmu", "chuntianlailegongyuanlidehuadoukaile",
    "nijuedezhejianyifudeyansezenmeyang", "yinweijiaotongdusewochidaolebangexiaoshi",
};

}  // namespace bench
