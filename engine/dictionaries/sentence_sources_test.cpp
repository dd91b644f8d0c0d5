/*
 * Checks the lazy model slot, the replacement of an options block and the lookup of model files,
 * using real files in temporary folders. Small generated models and an empty grammar stand in for
 * real data, and files are written partway through a test to show what is remembered and what is
 * looked up again. Order matters in the slot test, because the model cache outlives a single slot
 * and keeps failures too.
 */
#include "engine/dictionaries/sentence_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/settings.h"
#include "engine/ngram/gram_db.h"
#include "engine/neural/sentence_model.h"
#include "tests/support/safetensors_fixture.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

// A grammar file whose trie is empty: it opens and finds nothing.
std::string empty_grammar() {
    std::string bytes = "Rime::Grammar/";
    // The 14 characters of text are padded with zeros to 36 bytes; the two numbers that follow
    // bring the file to 44.
    bytes.resize(36, '\0');
    // Written low byte first whatever the host's byte order: 4 becomes the bytes 4, 0, 0, 0.
    for (const std::uint32_t value : {0u, 4u})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

TEST(SentenceModelSlot, LoadsOnceAndNeverRetries) {
    testsupport::TempDir dir;
    SentenceModelSlot none;
    // An empty path skips the loader yet still marks the slot as tried.
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_TRUE(none.tried);

    const std::string good = (dir / "good.safetensors").string();
    testsupport::write_file(good, testsupport::random_sentence_model({}).bytes());
    SentenceModelSlot slot{good};
    const neural::SentenceModel* model = slot.get();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(SentenceModelSlot{good}.get(), model) << "one model per path in the process";

    const std::string late = (dir / "late.safetensors").string();
    SentenceModelSlot failed{late};
    EXPECT_EQ(failed.get(), nullptr);
    // The file is now valid, but the slot answers from its tried flag. The fresh slot below gets
    // null as well, since the path already failed once in this process.
    testsupport::write_file(late, testsupport::random_sentence_model({}).bytes());
    EXPECT_EQ(failed.get(), nullptr);
    EXPECT_EQ(SentenceModelSlot{late}.get(), nullptr) << "the model cache keeps the failure";
}

TEST(SentenceOptionsBlock, AppliesOnlyAChangedBlock) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "g.gram", empty_grammar());
    schemes::SentenceOptions stored;
    std::shared_ptr<gram::GramDb> grammar;
    // Starts with an old path and tried already set, so both a replaced slot and an untouched one
    // can be told apart below.
    SentenceModelSlot desktop{"old", nullptr, true};

    EXPECT_FALSE(apply_sentence_options(schemes::SentenceOptions{}, stored, grammar, desktop));
    EXPECT_EQ(desktop.path, "old") << "an unchanged block touches nothing";

    schemes::SentenceOptions options;
    options.sentence_neural_desktop = true;
    // This file is never written. Applying the block still succeeds because it only stores the
    // path; nothing loads until get().
    options.neural_model_path = (dir / "desktop.safetensors").string();
    options.collocation_model_path = (dir / "g.gram").string();
    options.collocation_active = true;
    EXPECT_TRUE(apply_sentence_options(options, stored, grammar, desktop));
    EXPECT_EQ(stored, options);
    ASSERT_NE(grammar, nullptr);
    EXPECT_TRUE(grammar->is_open());
    EXPECT_EQ(desktop.path, options.neural_model_path);
    EXPECT_FALSE(desktop.tried) << "a fresh slot loads on first use";
    // The block now equals the stored one, so the second application reports no change.
    EXPECT_FALSE(apply_sentence_options(options, stored, grammar, desktop));

    struct Case {
        double weight;
        bool open;
        bool in_force;
    };
    // Negative zero compares equal to 0.0 and switches the scorer off, while NaN compares unequal
    // to everything and leaves it on. In the last row a null pointer takes the place of the
    // database.
    const Case cases[] = {
        {1.0, true, true},
        {0.0, true, false},
        {-0.0, true, false},
        {std::numeric_limits<double>::quiet_NaN(), true, true},
        {1.0, false, false},
    };
    for (const Case& c : cases) {
        options.collocation_weight = c.weight;
        EXPECT_EQ(collocation_scorer_in_force(options, c.open ? grammar.get() : nullptr), c.in_force) << c.weight;
    }
}

TEST(SentenceOptionsBlock, ModelPathsComeFromPlainIdsOfExistingFiles) {
    testsupport::TempDir dir;
    const app::DataPaths data{dir.path()};
    config::AssociationSettings settings;
    schemes::SentenceOptions options = sentence_options_from_settings(settings, data);
    EXPECT_TRUE(options.sentence_wordlattice && options.sentence_google && options.sentence_neural_keyboard);
    EXPECT_FALSE(options.sentence_neural_desktop || options.collocation_active);
    EXPECT_EQ(options.collocation_max_length, 6u);
    EXPECT_EQ(options.rear_penalty, -18.0);
    // Apart from the switches, the default settings give the options' own defaults.
    schemes::SentenceOptions defaults;
    defaults.sentence_wordlattice = defaults.sentence_google = defaults.sentence_neural_keyboard =
        true;
    EXPECT_TRUE(options == defaults);

    settings.sentence_neural_desktop = true;
    settings.sentence_collocation_enabled = true;
    settings.sentence_collocation_model = "octagram";
    options = sentence_options_from_settings(settings, data);
    EXPECT_TRUE(options.neural_model_path.empty()) << "no file, no path";
    EXPECT_TRUE(options.collocation_model_path.empty());
    EXPECT_FALSE(options.collocation_active);

    // One byte of content is enough, because the lookup checks that a regular file exists and does
    // not open it.
    testsupport::write_file(dir / "models/neural-desktop/sentence-model-desktop.safetensors", "x");
    testsupport::write_file(dir / "models/octagram/octagram.gram", "x");
    options = sentence_options_from_settings(settings, data);
    EXPECT_EQ(options.neural_model_path, (dir / "models/neural-desktop/sentence-model-desktop.safetensors").string());
    EXPECT_EQ(options.collocation_model_path, (dir / "models/octagram/octagram.gram").string());
    EXPECT_TRUE(options.collocation_active);

    // Both files are still on disk; turning the switches off is what empties the paths.
    settings.sentence_collocation_enabled = false;
    settings.sentence_neural_desktop = false;
    options = sentence_options_from_settings(settings, data);
    EXPECT_TRUE(options.collocation_model_path.empty() && options.neural_model_path.empty());
    EXPECT_FALSE(options.collocation_active);

    // Ids that would reach outside their own folder find nothing, even where a file waits.
    testsupport::write_file(dir / "...gram", "x");
    // Without the name check, "a/b" would join to exactly this file, and ".." would lead to the
    // "...gram" file written above. Empty results therefore come from the check, not from a
    // missing file.
    testsupport::write_file(dir / "models/a/b/a/b.gram", "x");
    testsupport::write_file(dir / "models/octagram/.hidden.gram", "x");
    for (const char* id : {"..", "a/b", "../models/octagram", ".hidden", "", "/abs"})
        EXPECT_TRUE(collocation_model_file(data, id).empty()) << id;
    std::filesystem::create_directories(dir / "models/folder/folder.gram");
    EXPECT_TRUE(collocation_model_file(data, "folder").empty()) << "a folder is no model";
    // The same id found its file above, so here the default-made data paths are what leaves the
    // result empty.
    EXPECT_TRUE(collocation_model_file(app::DataPaths{}, "octagram").empty());

    // A negative length must end as 0 rather than wrap around to a huge unsigned number.
    settings.sentence_collocation_max_length = -3;
    EXPECT_EQ(sentence_options_from_settings(settings, data).collocation_max_length, 0u);
}

}  // namespace
}  // namespace quanpin
