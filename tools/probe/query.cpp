// query: the candidate list that a scheme's provider gives for typed keys, over the data folder.
#include <filesystem>
#include <memory>
#include <ostream>

#include "app/data_paths.h"
#include "config/settings.h"
#include "engine/decoders/wubi_candidate_provider.h"
#include "engine/dictionaries/quanpin_engine.h"
#include "engine/dictionaries/sentence_sources.h"
#include "engine/japanese/candidate_provider.h"
#include "engine/japanese/romaji_scheme.h"
#include "engine/schemes/quanpin_scheme.h"
#include "engine/schemes/typed_keys.h"
#include "engine/schemes/wubi_scheme.h"
#include "engine/userdict/runtime_directories.h"
#include "tools/probe/probe.h"

namespace {

constexpr const char* kUsage = "query --scheme <romaji|quanpin|wubi> <keys>";

std::vector<schemes::WordItem> query_japanese(const app::DataPaths& data, schemes::QueryRequest request) {
    japanese::JapaneseCandidateProvider provider(data.main_dictionary(), data.japanese_dictionary());
    return provider.query(request);
}

std::vector<schemes::WordItem> query_wubi(const app::DataPaths& data, schemes::QueryRequest request) {
    decoders::WubiCandidateProvider provider(data.main_dictionary().string(),
                                             user_dictionary::RuntimeDirectories::defaults(data));
    return provider.query(request);
}

// The request completed as the session would with the default settings.
std::vector<schemes::WordItem> query_quanpin(const app::DataPaths& data, schemes::QueryRequest request) {
    schemes::apply_query_options(request, quanpin::quanpin_query_options(config::Settings{}, data));
    quanpin::QuanpinEngine engine(user_dictionary::RuntimeDirectories::defaults(data));
    return engine.query(request);
}

const std::string& item_key(const schemes::WordItem& item) { return item.key; }
const std::string& item_reading(const schemes::WordItem& item) { return item.pinyin.empty() ? item.key : item.pinyin; }

// One row per scheme: how to type into it, what answers it, and what its last column shows.
struct QueryScheme {
    const char* name;
    std::unique_ptr<schemes::IInputScheme> (*make_scheme)();
    std::vector<schemes::WordItem> (*query)(const app::DataPaths& data, schemes::QueryRequest request);
    const std::string& (*last_column)(const schemes::WordItem& item);
};

const QueryScheme kSchemes[] = {
    {"romaji", japanese::make_romaji_scheme, query_japanese, item_key},
    {"quanpin", schemes::make_quanpin_scheme, query_quanpin, item_reading},
    {"wubi", schemes::make_wubi_scheme, query_wubi, item_key},
};

// Keys are typed as on a US keyboard ({bs}, {enter} and {esc} stand for those keys). Prints one
// candidate a line: text, kind, weight and key (full pinyin: the reading), separated by tabs.
int query_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    std::string scheme_name;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--scheme" && i + 1 < args.size()) {
            scheme_name = args[++i];
        } else if (args[i].rfind("--scheme=", 0) == 0) {
            scheme_name = args[i].substr(9);
        } else {
            keys.push_back(args[i]);
        }
    }
    const QueryScheme* entry = nullptr;
    for (const QueryScheme& s : kSchemes)
        if (scheme_name == s.name) entry = &s;
    if (entry == nullptr || keys.size() != 1) {
        err << "usage: " << kUsage << '\n';
        return 2;
    }
    const std::unique_ptr<schemes::IInputScheme> scheme = entry->make_scheme();
    schemes::type_text(*scheme, keys[0]);
    for (const schemes::WordItem& item : entry->query(data, scheme->build_query()))
        out << item.text << '\t' << item.kind << '\t' << item.weight << '\t' << entry->last_column(item) << '\n';
    return 0;
}

}  // namespace

PROBE_COMMAND(query, kUsage, query_command);
