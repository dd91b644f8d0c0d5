// query: the candidate list that a scheme's provider gives for typed keys, over the data folder.
#include <filesystem>
#include <memory>
#include <ostream>

#include "app/data_paths.h"
#include "config/config.h"
#include "config/settings.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/decoders/wubi_candidate_provider.h"
#include "engine/dictionaries/pinyin_candidate_provider.h"
#include "engine/dictionaries/quanpin_engine.h"
#include "engine/dictionaries/sentence_sources.h"
#include "engine/japanese/candidate_provider.h"
#include "engine/japanese/romaji_scheme.h"
#include "engine/schemes/quanpin_scheme.h"
#include "engine/schemes/shuangpin_scheme.h"
#include "engine/schemes/typed_keys.h"
#include "engine/schemes/wubi_scheme.h"
#include "engine/userdict/runtime_directories.h"
#include "tools/probe/probe.h"

namespace {

// Types keys into an input scheme, takes the request the scheme builds from them and hands it to
// the provider for that scheme. The rows of kSchemes join the parts: a maker for the scheme, a
// query function and the choice of the last printed column. The command and
// probe::query_candidates both find a row, load the settings, type and query, in that order. The
// settings have to come first because the two pinyin queries read config::current_settings().
constexpr const char* kQueryUsage = "query --scheme <romaji|quanpin|shuangpin|wubi> [--layout <name>] <keys>";

// What a query needs besides the request.
struct QueryContext {
    // Both references are borrowed for one query call, so the data paths and the layout must
    // outlive it.
    const app::DataPaths& data;
    const shuangpin::ShuangpinLayout& layout;
};

std::vector<schemes::WordItem> query_japanese(const QueryContext& context, schemes::QueryRequest request) {
    // Empty paths: the data folder's own files.
    japanese::JapaneseCandidateProvider provider({}, {}, context.data);
    return provider.query(request);
}

// The request goes to the provider as the scheme built it; unlike the pinyin queries, no settings
// are applied.
std::vector<schemes::WordItem> query_wubi(const QueryContext& context, schemes::QueryRequest request) {
    decoders::WubiCandidateProvider provider(context.data.main_dictionary().string(),
                                             user_dictionary::RuntimeDirectories::defaults(context.data));
    return provider.query(request);
}

// The request completed as the session would with the settings in force.
std::vector<schemes::WordItem> query_quanpin(const QueryContext& context, schemes::QueryRequest request) {
    // The request is this function's own copy, so completing it here changes nothing for the
    // caller.
    schemes::apply_query_options(request, quanpin::quanpin_query_options(*config::current_settings(), context.data));
    quanpin::QuanpinEngine engine(user_dictionary::RuntimeDirectories::defaults(context.data));
    return engine.query(request);
}

std::vector<schemes::WordItem> query_shuangpin(const QueryContext& context, schemes::QueryRequest request) {
    schemes::apply_query_options(request, quanpin::shuangpin_query_options(*config::current_settings(), context.data));
    quanpin::PinyinCandidateProvider provider(context.layout,
                                              user_dictionary::RuntimeDirectories::defaults(context.data));
    // Comes after the options are applied and before the query, on the same provider, so that the
    // query can build on what is resolved here.
    if (request.direct_helpcode) provider.resolve_direct_helpcode(request);
    return provider.query(request);
}

// The table needs one signature for its makers, so each takes a layout, though only this one uses
// it.
std::unique_ptr<schemes::IInputScheme> make_shuangpin(const shuangpin::ShuangpinLayout& layout) {
    return schemes::make_shuangpin_scheme(layout);
}
std::unique_ptr<schemes::IInputScheme> make_quanpin(const shuangpin::ShuangpinLayout&) {
    return schemes::make_quanpin_scheme();
}
std::unique_ptr<schemes::IInputScheme> make_wubi(const shuangpin::ShuangpinLayout&) {
    return schemes::make_wubi_scheme();
}
std::unique_ptr<schemes::IInputScheme> make_romaji(const shuangpin::ShuangpinLayout&) {
    return japanese::make_romaji_scheme();
}

const std::string& item_key(const schemes::WordItem& item) { return item.key; }
// An item without a reading shows its key instead. The result refers into the item, so the item
// must live as long as the result is used.
const std::string& item_reading(const schemes::WordItem& item) { return item.pinyin.empty() ? item.key : item.pinyin; }

// One row per scheme: how to type into it, what answers it, and what its last column shows.
struct QueryScheme {
    const char* name;
    std::unique_ptr<schemes::IInputScheme> (*make_scheme)(const shuangpin::ShuangpinLayout& layout);
    std::vector<schemes::WordItem> (*query)(const QueryContext& context, schemes::QueryRequest request);
    const std::string& (*last_column)(const schemes::WordItem& item);
};

const QueryScheme kSchemes[] = {
    {"romaji", make_romaji, query_japanese, item_key},
    {"quanpin", make_quanpin, query_quanpin, item_reading},
    {"shuangpin", make_shuangpin, query_shuangpin, item_reading},
    {"wubi", make_wubi, query_wubi, item_key},
};

// Names match exactly, case included. The pointer is to a row of the static table, so it stays
// valid; null means no such scheme.
const QueryScheme* find_scheme(const std::string& name) {
    for (const QueryScheme& s : kSchemes)
        if (name == s.name) return &s;
    return nullptr;
}

// Keys are typed as on a US keyboard ({bs}, {enter} and {esc} stand for those keys). Prints one
// candidate a line: text, kind, weight and key (full and double pinyin: the reading), separated
// by tabs. Double pinyin types under --layout (xiaohe when none is given).
int query_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    std::string scheme_name;
    std::string layout_name = shuangpin::xiaohe_layout().name;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--scheme" && i + 1 < args.size()) {
            scheme_name = args[++i];
        } else if (args[i].rfind("--scheme=", 0) == 0) {
            // "--scheme=" and "--layout=" are both 9 characters long, so "--scheme=wubi" leaves
            // "wubi".
            scheme_name = args[i].substr(9);
        } else if (args[i] == "--layout" && i + 1 < args.size()) {
            layout_name = args[++i];
        } else if (args[i].rfind("--layout=", 0) == 0) {
            layout_name = args[i].substr(9);
        } else {
            // Everything else counts as keys, even an option that stands last without its value.
            keys.push_back(args[i]);
        }
    }
    // Without --scheme the name is empty and matches no row, so a missing scheme and an unknown
    // one both end in the usage text.
    const QueryScheme* entry = find_scheme(scheme_name);
    if (entry == nullptr || keys.size() != 1) {
        err << "usage: " << kQueryUsage << '\n';
        return 2;
    }
    // An unknown layout is told by the name of the layout that comes back, not by a null pointer.
    // The check is made for every scheme, also for those that take no layout.
    const shuangpin::ShuangpinLayout* layout = shuangpin::find_layout(layout_name);
    if (layout->name != layout_name) {
        err << "unknown layout " << layout_name << '\n';
        return 2;
    }
    probe::load_settings(data);
    const std::unique_ptr<schemes::IInputScheme> scheme = entry->make_scheme(*layout);
    schemes::type_text(*scheme, keys[0]);
    // The query's result is a temporary that the loop keeps alive to its end, so the references
    // last_column returns stay valid while a line is printed.
    for (const schemes::WordItem& item : entry->query(QueryContext{data, *layout}, scheme->build_query()))
        out << item.text << '\t' << item.kind << '\t' << item.weight << '\t' << entry->last_column(item) << '\n';
    return 0;
}

}  // namespace

// The same path as the command without its parsing and printing. An unknown scheme gives nullopt,
// while a known one that finds nothing gives an empty list, so callers can tell the two apart.
std::optional<std::vector<schemes::WordItem>> probe::query_candidates(const std::string& scheme_name,
                                                                      const std::string& keys,
                                                                      const app::DataPaths& data) {
    const QueryScheme* entry = find_scheme(scheme_name);
    if (entry == nullptr) return std::nullopt;
    // Double pinyin types under the default layout.
    const shuangpin::ShuangpinLayout& layout = shuangpin::xiaohe_layout();
    // Repeated calls are cheap: the settings are loaded once per process, from the data paths of
    // the first call.
    probe::load_settings(data);
    const std::unique_ptr<schemes::IInputScheme> scheme = entry->make_scheme(layout);
    schemes::type_text(*scheme, keys);
    return entry->query(QueryContext{data, layout}, scheme->build_query());
}

PROBE_COMMAND(query, kQueryUsage, query_command);
