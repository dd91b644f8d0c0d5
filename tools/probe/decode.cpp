// decode: the sentences the lattice decoder and the PinyinIME engine make of a syllable sequence,
// over the data folder's orvel.db, sc.lm and dict_pinyin.dat.
#include <fmt/format.h>

#include <memory>
#include <ostream>

#include "app/sqlite_db.h"
#include "app/text.h"
#include "engine/decoders/lattice_decoder.h"
#include "engine/decoders/pinyin_engine.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "tools/probe/probe.h"

namespace {

// decode [--no-model] <syllable>...: "lattice <score> <text> <key>" per path, best first, then
// "engine <text>" when the engine has a sentence.
int decode_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    bool use_model = true;
    std::vector<std::string> syllables;
    for (const std::string& arg : args) {
        if (arg == "--no-model") {
            use_model = false;
        } else {
            syllables.push_back(arg);
        }
    }
    if (syllables.empty()) {
        err << "usage: decode [--no-model] <syllable>...\n";
        return 2;
    }
    const auto database_path = data.main_dictionary();
    const app::sqlite::Connection db =
        database_path.empty() ? nullptr : app::sqlite::open(database_path, app::sqlite::OpenMode::read_only, 5000);
    if (!db) {
        err << "decode: cannot open orvel.db in the data folder\n";
        return 1;
    }
    app::sqlite::StatementCache statements;
    const quanpin::LatticeLookup lookup =
        quanpin::make_lattice_db_lookup(db.get(), statements, 32, tarnwick::FuzzyPinyinOptions{});

    quanpin::DecodeOptions options;
    std::shared_ptr<ngram::NgramModel> model;
    if (use_model) {
        model = ngram::NgramModel::get_shared(data.file("sc.lm"), data.folder);
        options.model = model.get();
        if (!options.model->loaded()) err << "decode: no n-gram model: " << options.model->error() << "\n";
    }
    const std::vector<quanpin::LatticePath> paths = quanpin::beam_search(syllables, lookup, options);
    if (!statements.database_failure().empty()) {
        err << "decode: cannot read " << database_path.string() << ": " << statements.database_failure() << "\n";
        return 1;
    }
    // An empty file reads as a database without tables, where every look-up finds nothing.
    if (app::sqlite::Statement tables(db.get(), "SELECT 1 FROM sqlite_master WHERE type='table' AND name GLOB 'tbl_*'");
        !tables.step_row()) {
        err << "decode: " << database_path.string() << " holds no pinyin tables\n";
        return 1;
    }
    for (const quanpin::LatticePath& path : paths)
        out << fmt::format("lattice {:.4f} {} {}\n", path.score, path.text, path.key);

    decoders::GooglePinyinEngineRef engine(data.file("dict_pinyin.dat"), data.file("user_dict.dat"));
    // A tool asks once: it waits for the engine, which keys never do.
    const std::string sentence =
        engine.open(std::chrono::seconds(30)) ? engine.decode(app::join_strings(syllables, "'"), {}) : std::string();
    if (!sentence.empty()) out << "engine " << sentence << "\n";
    return 0;
}

}  // namespace

PROBE_COMMAND(decode, "decode [--no-model] <syllable>...", decode_command);
