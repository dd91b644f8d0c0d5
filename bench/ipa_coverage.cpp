// corvane-ipa-coverage: how many pages typed key by key show a first candidate without its IPA.
// It types ordinary clauses (the benches' everyday sentences, then the heaviest phrases of four
// to seven syllables in the real dictionary) letter by letter in full and double pinyin, in this process on the real data
// folder, with IPA commits on (Caps Lock off), once the PinyinIME engine's helper has opened,
// and counts the pages whose first candidate shows no IPA and those that wait for a choice of
// reading. The pages of a syllable still being typed are the ones that count: a complete clause
// is one page of many.
//
//   corvane-ipa-coverage [--clauses N] [--examples K] [--data DIR]
//
// --clauses N types N clauses in all (300 by default); --examples prints the first K pages of
// each scheme whose first candidate shows no IPA or waits for a choice: the input and the text.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/data_paths.h"
#include "app/sqlite_db.h"
#include "app/text.h"
#include "bench/everyday_sentences.h"
#include "bench/prepared_data.h"
#include "catalogues/custom_layout_check.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/decoders/pinyin_engine.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/typed_keys.h"
#include "engine/userdict/journal.h"
#include "engine/userdict/runtime_directories.h"
#include "engine/userdict/user_database.h"
#include "session/engine_input_session.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/view/page_texts.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/quiet_sides.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::size_t clauses = 300;
    std::size_t examples = 0;
    fs::path data = bench::prepared_data_folder();
};

struct Scheme {
    const char* name;
    schemes::SchemeType type;
};
constexpr Scheme kSchemes[] = {{"quanpin", schemes::SchemeType::Quanpin},
                               {"shuangpin", schemes::SchemeType::Shuangpin}};

using Clause = std::vector<std::string>;  // syllables

bool typable(const Clause& clause) {
    return !clause.empty() && std::all_of(clause.begin(), clause.end(), [](const std::string& s) {
        return !custom_scheme::syllable_code(s, shuangpin::xiaohe_layout()).empty();
    });
}

// The everyday sentences, then the heaviest keys of four to seven syllables, heaviest first, each
// once, up to `count` in all: every syllable has a double-pinyin code under the default layout.
std::vector<Clause> load_clauses(const fs::path& database, std::size_t count) {
    std::vector<Clause> clauses;
    for (const char* sentence : bench::kEverydaySentences) {
        Clause clause = quanpin::segment_greedy(sentence, true);
        if (clauses.size() < count && typable(clause)) clauses.push_back(std::move(clause));
    }
    const auto db = app::sqlite::open(database, app::sqlite::OpenMode::read_only, 5000);
    std::vector<std::pair<std::int64_t, std::string>> keys;
    for (std::size_t syllables = 4; syllables <= 7; ++syllables) {
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            const std::string table = user_dictionary::pinyin_table_name(syllables, letter);
            app::sqlite::Statement rows(db.get(), "SELECT key, weight FROM " + app::sqlite::quote_identifier(table) +
                                                    " ORDER BY weight DESC LIMIT 200");
            while (rows && rows.step_row()) keys.emplace_back(rows.column_int64(1), rows.column_text(0));
        }
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto& [weight, key] : keys) {
        if (clauses.size() == count) break;
        Clause clause = app::split_at_apostrophes(key);
        if (typable(clause) && std::find(clauses.begin(), clauses.end(), clause) == clauses.end())
            clauses.push_back(std::move(clause));
    }
    return clauses;
}

std::string keys_of(const Clause& clause, const Scheme& scheme) {
    std::string keys;
    for (const std::string& syllable : clause)
        keys += scheme.type == schemes::SchemeType::Shuangpin
                    ? custom_scheme::syllable_code(syllable, shuangpin::xiaohe_layout())
                    : syllable;
    return keys;
}

struct Count {
    std::size_t pages = 0, without_ipa = 0, choice = 0, final_pages = 0, final_without_ipa = 0;
    std::size_t sentence_pages = 0, sentence_without_ipa = 0;  // of the everyday sentences
    std::vector<std::string> examples;
};

Count type_clauses(const Options& options, const Scheme& scheme, const std::vector<Clause>& clauses) {
    const app::DataPaths data(options.data);
    const candidate_view::PageViewServices view_services{data.ipa_folder()};
    const testsupport::QuietSessionSides quiet;
    testsupport::fresh_settings(data);
    user_dictionary::set_user_database_path(user_dictionary::user_database_path(data));
    Global::candidate_list().page_size = 9;
    Global::input_session() = std::make_shared<session::EngineInputSession>(scheme.type, data);
    Count count;
    const std::size_t sentences = std::size(bench::kEverydaySentences);
    for (std::size_t c = 0; c < clauses.size(); ++c) {
        const Clause& clause = clauses[c];
        const bool sentence = c < sentences;
        const std::string keys = keys_of(clause, scheme);
        std::string typed;
        for (const schemes::TypedKey& key : schemes::keys_for_text(keys)) {
            Global::input_session()->on_key(key.virtual_key, 0, key.character);
            typed += key.character;
            candidate_build::build_candidates(quiet.sides, 1, 1, u"");
            candidate_markup::build_page_texts(view_services);
            const auto& items = Global::candidate_list().page_items;
            if (items.empty()) continue;
            const bool last = typed.size() == keys.size();
            ++count.pages;
            if (last) ++count.final_pages;
            if (sentence) ++count.sentence_pages;
            if (items.front().needs_choice) {
                ++count.choice;
                if (count.examples.size() < options.examples)
                    count.examples.push_back("choice: " + typed + " " + items.front().text);
            } else if (items.front().ipa.empty()) {
                ++count.without_ipa;
                if (sentence) ++count.sentence_without_ipa;
                if (last) ++count.final_without_ipa;
                if (count.examples.size() < options.examples) count.examples.push_back("no IPA: " + typed + " " + items.front().text);
            }
        }
        Global::reset_composition_state(quiet.sides);
    }
    Global::input_session().reset();
    return count;
}

double percent(std::size_t part, std::size_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

int usage() {
    std::cerr << "usage: corvane-ipa-coverage [--clauses N] [--examples K] [--data DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (i + 1 >= argc) return usage();
            const std::string value = argv[++i];
            if (arg == "--clauses") options.clauses = std::stoul(value);
            else if (arg == "--examples") options.examples = std::stoul(value);
            else if (arg == "--data") options.data = value;
            else return usage();
        }
    } catch (const std::exception&) {
        return usage();
    }
    if (options.data.empty() || !fs::exists(options.data / "ipa") || !fs::exists(options.data / "orvel.db")) {
        std::cerr << "no prepared data folder: run tools/prepare-resources.py, or give --data\n";
        return 2;
    }
    options.data = fs::absolute(options.data);
    ::setenv("TARNWICK_IME_DATA_DIR", options.data.c_str(), 1);
    try {
        const std::vector<Clause> clauses = load_clauses(options.data / "orvel.db", options.clauses);
        // The sessions' engine is this one: open before the first key, so that every page has
        // the engine's sentence.
        const auto folders = user_dictionary::RuntimeDirectories::defaults(app::DataPaths{options.data});
        decoders::GooglePinyinEngineRef engine(folders.resource_path("dict_pinyin.dat"),
                                               folders.user_data_path("user_dict.dat"));
        if (!engine.open(std::chrono::seconds(60)))
            std::cerr << "the PinyinIME engine did not open: pages without its sentences\n";
        std::printf("ipa coverage: %zu clauses (everyday sentences, then phrases of 4 to 7 syllables), typed "
                    "key by key, data %s\n",
                    clauses.size(), options.data.c_str());
        for (const Scheme& scheme : kSchemes) {
            const Count count = type_clauses(options, scheme, clauses);
            std::printf("%s: %zu pages, first candidate without IPA on %zu (%.1f %%), waiting for a choice of "
                        "reading on %zu (%.1f %%); last pages without IPA %zu of %zu; the everyday sentences' "
                        "pages without IPA %zu of %zu (%.1f %%)\n",
                        scheme.name, count.pages, count.without_ipa, percent(count.without_ipa, count.pages),
                        count.choice, percent(count.choice, count.pages), count.final_without_ipa,
                        count.final_pages, count.sentence_without_ipa, count.sentence_pages,
                        percent(count.sentence_without_ipa, count.sentence_pages));
            for (const std::string& example : count.examples) std::printf("  %s\n", example.c_str());
        }
    } catch (const std::exception& e) {
        std::cerr << "corvane-ipa-coverage: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
