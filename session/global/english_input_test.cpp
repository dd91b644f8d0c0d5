/*
 * Checks the slot and key worked out for an English candidate under different page sizes, learning
 * modes and inputs. The fixture gives each case its own data folder, so that slots written with
 * save_english_slot() are the ones the code under test reads back. Cases set the session's input
 * directly and then look at the resulting context.
 */
#include "session/global/english_input.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings.h"
#include "engine/userdict/slots.h"
#include "engine/userdict/user_database.h"
#include "session/global/candidate_build.h"
#include "session/global/prefix_modes.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/test_support.h"

namespace {

using schemes::WordItem;
namespace Kind = schemes::CandidateKind;

class EnglishSlot : public testsupport::GlobalStateTest {
protected:
    EnglishSlot() { testsupport::fresh_settings(data); }
    ~EnglishSlot() override {
        testsupport::fresh_settings();
        // Cached databases are dropped here, before the members and with them the temporary folder
        // are destroyed.
        user_dictionary::invalidate_user_databases();
    }

    testsupport::TempDir dir;
    app::DataPaths data{dir.path()};
    std::string user = user_dictionary::user_database_path(data);
    // The English entry is what makes the context look up a key and a slot; a list with the first
    // entry alone takes the early return.
    const std::vector<WordItem> with_english{WordItem("ni", "你", 9, Kind::Word, ""),
                                             WordItem("nice", "nice", 0, Kind::English, "")};
};

TEST_F(EnglishSlot, DefaultSlotIsTheLastPlaceOfTheFirstPage) {
    struct Case {
        int page_size;
        int slot;
    };
    for (const Case c : {Case{9, 8}, Case{5, 4}, Case{3, 2}}) {
        settings([&](config::Settings& s) { s.appearance.page_size = c.page_size; });
        EXPECT_EQ(Global::default_english_slot(), c.slot) << c.page_size;
        // The limit is one past the last slot, so it equals the page size in these rows.
        EXPECT_EQ(Global::resolve_english_slot({}).default_slot_limit, static_cast<std::uint64_t>(c.slot + 1));
    }
}

TEST_F(EnglishSlot, StoredSlotIsReadForTheInputAndLimitedToThePage) {
    struct Case {
        const char* name;
        int page_size;
        int stored;  // -1: nothing stored
        const char* learning;
        bool english_in_list;
        std::optional<std::uint64_t> slot;
        const char* key;
    };
    // In the first row a page of 5 has slot 4 as its last, so the stored 12 is cut to 4. The
    // second shows that 0 is a real slot and not taken for "nothing stored".
    const Case cases[] = {
        {"stored slot beyond the page", 5, 12, "promote", true, 4, "nice"},
        {"first place", 9, 0, "promote", true, 0, "nice"},
        {"nothing stored", 9, -1, "promote", true, std::nullopt, "nice"},
        {"learning off keeps key, drops slot", 9, 3, "disabled", true, std::nullopt, "nice"},
        {"no English word in the list", 9, 3, "promote", false, std::nullopt, ""},
    };
    // The capital shows that the look-up is made in lower case, since the slot is saved under
    // "nice".
    session->input = "Nice";
    session->reads_as_pinyin = false;
    for (const Case& c : cases) {
        user_dictionary::invalidate_user_databases();
        // Each row starts without a database, so a slot saved by the row before cannot be read.
        // The cache is dropped first, as it would otherwise still stand for the removed file.
        std::filesystem::remove(user);
        if (c.stored >= 0) {
            ASSERT_TRUE(user_dictionary::save_english_slot(user, "nice", c.stored));
        }
        settings([&](config::Settings& s) {
            s.appearance.page_size = c.page_size;
            s.frequency_adjustment.mode = c.learning;
        });
        const auto context =
            Global::resolve_english_slot(c.english_in_list ? with_english : std::vector<WordItem>{with_english[0]});
        EXPECT_EQ(context.stored_slot, c.slot) << c.name;
        EXPECT_EQ(context.english_key, c.key) << c.name;
        EXPECT_EQ(context.could_be_pinyin, false) << c.name;
    }
}

TEST_F(EnglishSlot, YModeInputIsReadWithoutItsY) {
    prefix_mode::flags().y_mode = true;
    session->input = "YHello";
    // Saved without the Y, so finding slot 2 proves that the prefix was dropped before the
    // look-up.
    ASSERT_TRUE(user_dictionary::save_english_slot(user, "hello", 2));
    EXPECT_EQ(Global::current_english_input(), "hello");
    EXPECT_EQ(Global::english_slot_key(), "english:hello");
    const auto context = Global::resolve_english_slot(with_english);
    EXPECT_EQ(context.stored_slot, 2u);
    EXPECT_TRUE(context.could_be_pinyin);

    prefix_mode::flags().y_mode = false;
    EXPECT_EQ(Global::current_english_input(), "yhello") << "a Y without the mode is typed text";
}

TEST_F(EnglishSlot, WithoutSessionOnlyTheDefaults) {
    Global::input_session().reset();
    // The first-page count comes from the settings before the session is checked, so it is filled
    // in here while the key stays empty.
    settings([](config::Settings& s) { s.general.cn_en_mixed_input_first_page_count = 3; });
    const auto context = Global::resolve_english_slot(with_english);
    EXPECT_EQ(context.english_key, "");
    EXPECT_EQ(context.first_page_english_count, 3u);
    EXPECT_EQ(Global::current_english_input(), "");
}

}  // namespace
