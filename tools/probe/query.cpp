// query: the candidate list that a scheme's provider gives for typed keys, over the data folder.
#include <filesystem>
#include <memory>
#include <ostream>

#include "app/data_paths.h"
#include "engine/decoders/candidate_provider.h"
#include "engine/decoders/wubi_candidate_provider.h"
#include "engine/japanese/candidate_provider.h"
#include "engine/japanese/romaji_scheme.h"
#include "engine/schemes/typed_keys.h"
#include "engine/schemes/wubi_scheme.h"
#include "engine/userdict/runtime_directories.h"
#include "tools/probe/probe.h"

namespace {

constexpr const char* kUsage = "query --scheme <romaji|wubi> <keys>";

std::unique_ptr<decoders::ICandidateProvider> make_japanese_provider(const app::DataPaths& data) {
    return std::make_unique<japanese::JapaneseCandidateProvider>(data.main_dictionary(), data.japanese_dictionary());
}

std::unique_ptr<decoders::ICandidateProvider> make_wubi_provider(const app::DataPaths& data) {
    return std::make_unique<decoders::WubiCandidateProvider>(data.main_dictionary().string(),
                                                             user_dictionary::RuntimeDirectories::defaults(data));
}

// One row per scheme: how to type into it and which provider answers it.
struct QueryScheme {
    const char* name;
    std::unique_ptr<schemes::IInputScheme> (*make_scheme)();
    std::unique_ptr<decoders::ICandidateProvider> (*make_provider)(const app::DataPaths& data);
};

const QueryScheme kSchemes[] = {
    {"romaji", japanese::make_romaji_scheme, make_japanese_provider},
    {"wubi", schemes::make_wubi_scheme, make_wubi_provider},
};

// Keys are typed as on a US keyboard ({bs}, {enter} and {esc} stand for those keys). Prints one
// candidate a line: text, kind, weight and key, separated by tabs.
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
    const std::unique_ptr<decoders::ICandidateProvider> provider = entry->make_provider(data);
    for (const schemes::WordItem& item : provider->query(scheme->build_query()))
        out << item.text << '\t' << item.kind << '\t' << item.weight << '\t' << item.key << '\n';
    return 0;
}

}  // namespace

PROBE_COMMAND(query, kUsage, query_command);
