#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/neural/rerank_worker.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/safetensors_fixture.h"
#include "tests/support/shown_candidates.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;
using V = std::vector<std::string>;

using testsupport::Shown;
using testsupport::shown;

schemes::SentenceOptions lattice_options(bool show_next) {
    schemes::SentenceOptions o;
    o.sentence_wordlattice = true;
    o.sentence_show_next_on_duplicate = show_next;
    return o;
}

class QuanpinSeriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::build_main_dictionary(dir / "orvel.db", {
                                                                 {"ni", "你", 1000},
                                                                 {"ni", "泥", 500},
                                                                 {"hao", "好", 900},
                                                                 {"ni'hao", "你好", 2000},
                                                                 {"ni'hao", "拟好", 100},
                                                                 {"dia", "嗲", 50},
                                                                 {"di'a", "低啊", 10},
                                                             });
    }
    user_dictionary::RuntimeDirectories data() const {
        return user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()});
    }

    testsupport::TempDir dir;
};

TEST_F(QuanpinSeriesTest, WholeWordsThenPrefixWordsWithSentencesAfterTheFullCoverWords) {
    QuanpinDictionary dictionary("", data());
    dictionary.set_sentence_options(lattice_options(true));
    const std::vector<WordItem> series = dictionary.query_series("nihao", "ni'hao", {"ni", "hao"});
    // 你好 and 拟好 are words already, so the next decoded sentence is offered.
    EXPECT_EQ(shown(series), (std::vector<Shown>{{"你好", 0}, {"拟好", 0}, {"泥好", 8}, {"你", 0}, {"泥", 0}}));
    EXPECT_EQ(series[0].key, "ni'hao");
    EXPECT_EQ(series[3].key, "ni") << "prefix words are filed under the prefix";
    EXPECT_TRUE(series[2].from_decoder);
    EXPECT_EQ(series[2].pinyin, "ni'hao");

    dictionary.set_sentence_options(lattice_options(false));
    EXPECT_EQ(shown(dictionary.query_series("nihao", "ni'hao", {"ni", "hao"})),
              (std::vector<Shown>{{"你好", 0}, {"拟好", 0}, {"你", 0}, {"泥", 0}}))
        << "the best sentence is a word already";
}

TEST_F(QuanpinSeriesTest, OneSyllableOrAPartialOneGetsWordsOnly) {
    QuanpinDictionary dictionary("", data());
    dictionary.set_sentence_options(lattice_options(true));
    EXPECT_EQ(shown(dictionary.query_series("ni", "ni", {"ni"})), (std::vector<Shown>{{"你", 0}, {"泥", 0}}));
    for (const WordItem& item : dictionary.query_series("nih", "ni'h", {"ni", "h"}))
        EXPECT_FALSE(item.from_decoder) << item.text;
}

// Letters that split into no syllables have no key to look up: no words, and no sentence
// while the engine's is off.
TEST_F(QuanpinSeriesTest, NoSyllablesHaveNoWords) {
    QuanpinDictionary dictionary("", data());
    dictionary.set_sentence_options(lattice_options(true));
    EXPECT_EQ(shown(dictionary.query_series("nihaoi", "nihaoi", {})), (std::vector<Shown>{}));
    EXPECT_EQ(shown(dictionary.full_words("nihaoi", "", {})), (std::vector<Shown>{}));
    EXPECT_EQ(shown(dictionary.alternative_candidates("nihaoi", "nihaoi", {}, {{"ni", "hao"}}, {})),
              (std::vector<Shown>{{"你好", 0}, {"拟好", 0}}))
        << "the further reading's words, and none of the input's own";
}

TEST_F(QuanpinSeriesTest, APrefixWithoutWordsIsLookedUpOnce) {
    QuanpinDictionary dictionary("", data());
    EXPECT_EQ(shown(dictionary.query_series("maha", "ma'hao", {"ma", "hao"})), (std::vector<Shown>{}));
    testsupport::build_main_dictionary(dir / "orvel.db", {{"ma", "吗", 10}});
    EXPECT_EQ(shown(dictionary.query_series("maha", "ma'hao", {"ma", "hao"})), (std::vector<Shown>{}))
        << "remembered as empty";
    dictionary.clear_caches();
    EXPECT_EQ(shown(dictionary.query_series("maha", "ma'hao", {"ma", "hao"})), (std::vector<Shown>{{"吗", 0}}));
}

TEST_F(QuanpinSeriesTest, AnEngineSentenceOfAPrefixNeverEntersTheSeries) {
    QuanpinDictionary dictionary("", data());
    WordItem engine("ni", "腻", 1, CandidateKind::Sentence, "ni");
    engine.from_decoder = true;
    dictionary.word_cache.put("ni", {engine});
    WordItem whole("ni'hao", "逆号", 1, CandidateKind::Sentence, "ni'hao");
    whole.from_decoder = true;
    dictionary.word_cache.put("ni'hao", {whole});
    EXPECT_EQ(shown(dictionary.query_series("nihao", "ni'hao", {"ni", "hao"})), (std::vector<Shown>{{"逆号", 9}}));
}

TEST_F(QuanpinSeriesTest, AShortSeriesTakesTheAlternativeSplits) {
    QuanpinDictionary dictionary("", data());
    EXPECT_EQ(shown(dictionary.query_series("dia", "dia", {"dia"})), (std::vector<Shown>{{"嗲", 0}, {"低啊", 0}}));

    std::vector<testsupport::PinyinRow> many;
    for (int i = 0; i < 8; ++i) many.push_back({"dia", "嗲" + std::to_string(i), 40 - i});
    testsupport::build_main_dictionary(dir / "orvel.db", many);
    dictionary.clear_caches();
    const std::vector<WordItem> long_series = dictionary.query_series("dia", "dia", {"dia"});
    EXPECT_EQ(long_series.size(), 9u);
    for (const WordItem& item : long_series) EXPECT_NE(item.text, "低啊");
}

TEST_F(QuanpinSeriesTest, AppendUniqueTextsKeepsTheTargetAsItIs) {
    std::vector<WordItem> target = {WordItem("k", "甲", 1, 0, ""), WordItem("k", "甲", 2, 0, "")};
    append_unique_texts(target, {WordItem("k", "甲", 3, 0, ""), WordItem("k", "乙", 4, 0, ""), WordItem("k", "乙", 5, 0, "")});
    ASSERT_EQ(target.size(), 3u);
    EXPECT_EQ(target[1].weight, 2);
    EXPECT_EQ(target[2].weight, 4);
}

// The model prefers 她 and 塌 to 他; its one bigram (the loader wants two orders) is never met.
constexpr const char* kTaShuoModel =
    "\\data\\\n"
    "ngram 1=7\n"
    "ngram 2=1\n"
    "\n"
    "\\1-grams:\n"
    "-1.0\t<unk>\t0\n"
    "-0.5\t<s>\t0\n"
    "-1.0\t</s>\t0\n"
    "-0.7\t他\t0\n"
    "-0.5\t她\t0\n"
    "-0.4\t塌\t0\n"
    "-0.8\t说\t0\n"
    "\n"
    "\\2-grams:\n"
    "-0.1\t说 他\n"
    "\n"
    "\\end\\\n";

// Under a model, a word loses score only below a hundredth of its key's weight: 她 (about a
// seventeenth of ta) wins on the model's word, 塌 (under a hundredth) is held back by its share.
TEST(QuanpinDecoding, OnlyWordsBelowAHundredthOfTheirKeyArePenalised) {
    testsupport::TempDir dir;
    testsupport::build_main_dictionary(
        dir / "orvel.db",
        {{"ta", "他", 1000}, {"ta", "她", 60}, {"ta", "塌", 5}, {"shuo", "说", 1000}});
    testsupport::write_file(dir / "sc.lm", kTaShuoModel);
    QuanpinDictionary dictionary(
        "", user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()}));
    ASSERT_TRUE(dictionary.ngram_model()->loaded()) << dictionary.ngram_model()->error();
    dictionary.set_sentence_options(lattice_options(false));
    EXPECT_EQ(shown(dictionary.query_series("tashuo", "ta'shuo", {"ta", "shuo"})),
              (std::vector<Shown>{{"她说", 8}, {"他", 0}, {"她", 0}, {"塌", 0}}));
    const std::optional<LatticePath> best = dictionary.best_path({"ta", "shuo"});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->text, "她说");
}

// A model file broken when a dictionary is built (cut short, or half copied over) leaves that
// dictionary without a model; the next one built, once the file is whole, decodes with it.
TEST(QuanpinDecoding, ADictionaryBuiltOnceTheModelFileIsWholeAgainDecodesWithIt) {
    testsupport::TempDir dir;
    testsupport::build_main_dictionary(dir / "orvel.db", {{"ta", "他", 1000}, {"ta", "她", 60}, {"shuo", "说", 1000}});
    const auto folders = user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()});
    const auto best_sentence = [](QuanpinDictionary& dictionary) {
        dictionary.set_sentence_options(lattice_options(false));
        const std::optional<LatticePath> best = dictionary.best_path({"ta", "shuo"});
        return best ? best->text : std::string();
    };
    testsupport::write_file(dir / "sc.lm", std::string(kTaShuoModel).substr(0, 70));
    QuanpinDictionary broken("", folders);
    EXPECT_FALSE(broken.ngram_model()->loaded());
    EXPECT_EQ(best_sentence(broken), "他说");

    testsupport::write_file(dir / "sc.lm", kTaShuoModel);
    QuanpinDictionary mended("", folders);
    ASSERT_TRUE(mended.ngram_model()->loaded()) << mended.ngram_model()->error();
    EXPECT_EQ(best_sentence(mended), "她说");
}

// The keyboard sentence model raises the decoder's results to 12 and adds its own sentence once
// the worker has its order.
TEST_F(QuanpinSeriesTest, TheKeyboardModelReordersOnceItsOrderIsReady) {
    testsupport::SentenceModelShape shape;
    shape.vocab = {"<pad>", "<unk>", "<s>", "你", "好", "泥", "拟"};
    testsupport::write_file(dir / "sentence-model.safetensors", testsupport::random_sentence_model(shape).bytes());

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> sizes;
    std::size_t done = 0;
    neural::NeuralRerankWorker worker(
        [&](const neural::SentenceModel*, const std::string&, const std::vector<std::string>& texts,
            const std::vector<double>&, const neural::RerankOptions&) {
            const std::lock_guard lock(mutex);
            sizes.push_back(texts.size());
            neural::RerankOrder order;
            for (std::size_t i = texts.size(); i-- > 0;) order.push_back(i);
            return order;
        });
    worker.set_result_callback([&] {
        const std::lock_guard lock(mutex);
        ++done;
        changed.notify_all();
    });

    QuanpinDictionary dictionary("", data());
    dictionary.set_rerank_worker(&worker);
    schemes::SentenceOptions options = lattice_options(false);
    options.sentence_neural_keyboard = true;
    dictionary.set_sentence_options(options);
    const V syllables = {"ni", "hao"};
    EXPECT_EQ(shown(dictionary.query_series("nihao", "ni'hao", syllables)),
              (std::vector<Shown>{{"你好", 0}, {"拟好", 0}, {"你", 0}, {"泥", 0}}));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return done >= 1; }));
        EXPECT_GT(sizes.front(), 2u) << "more than one decoded path is asked for";
    }
    const std::vector<WordItem> again = dictionary.query_series("nihao", "ni'hao", syllables);
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(again[2].kind, CandidateKind::NeuralK);
    EXPECT_TRUE(again[2].from_decoder);
}

}  // namespace
}  // namespace quanpin
