/*
 * Checks the mapping from settings to sessions at two levels. The first test calls the pure name
 * function with backend and scheme pairs, while the fixture tests write the settings, create
 * sessions in a temporary folder and inspect their scheme and layout. The settings outlive a
 * single test, so the fixture renews them on both sides of each one.
 */
#include "session/session_factory.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "config/config.h"
#include "config/settings.h"
#include "session/engine_input_session.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/test_support.h"

namespace session_factory {
namespace {

using schemes::SchemeType;

// Turns a std::runtime_error into its message so that refusals compare as strings. An exception of
// another type passes through and fails the test.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<no error>";
}

TEST(SessionFactory, BackendNamesAndTheirRefusals) {
    struct Case {
        const char* backend;
        SchemeType type;
        const char* name;
    };
    // The value 9 has no row in the backend table. Paired with "fcitx" it shows that the backend
    // is refused first, and paired with "engine" that the scheme is refused next. The trailing
    // space in "engine " makes it a different, unsupported name.
    for (const Case c : {Case{"", SchemeType::Quanpin, "engine-quanpin"},
                         Case{"legacy", SchemeType::Shuangpin, "engine-shuangpin"},
                         Case{"engine", SchemeType::Wubi, "engine-wubi"},
                         Case{"engine", SchemeType::JapaneseRomaji, "engine-japanese-romaji"},
                         Case{"engine ", SchemeType::Quanpin, "Unsupported input session backend: engine "},
                         Case{"fcitx", static_cast<SchemeType>(9), "Unsupported input session backend: fcitx"},
                         Case{"engine", static_cast<SchemeType>(9), "Unknown input scheme."}}) {
        // Stays empty when the call throws, so the one expected column holds either the engine
        // name or the error message.
        std::string name;
        const std::string error = error_of([&] { name = effective_backend_name(c.backend, c.type); });
        EXPECT_EQ(name.empty() ? error : name, c.name) << c.backend;
    }
}

class SessionFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::fresh_settings(); }
    void TearDown() override { testsupport::fresh_settings(); }
    testsupport::TempDir dir;
};

TEST_F(SessionFactoryTest, TheConfiguredBackendIsReadInLowerCase) {
    for (const char* backend : {"ENGINE", "Legacy", ""}) {
        config::update_settings([&](config::Settings& s) { s.input.session_backend = backend; });
        EXPECT_NO_THROW(effective_backend()) << backend;
    }
    config::update_settings([](config::Settings& s) { s.input.session_backend = "Engine"; });
    EXPECT_EQ(configured_backend(), "engine");
    // Lower-casing does not trim, so the space survives into the error message. The refusal comes
    // from create_session itself, before a session is returned.
    config::update_settings([](config::Settings& s) { s.input.session_backend = "Engine "; });
    EXPECT_EQ(error_of([&] { create_session(app::DataPaths{dir.path()}); }),
              "Unsupported input session backend: engine ");
}

TEST_F(SessionFactoryTest, SessionsFollowTheSchemeAndLayoutOfTheSettings) {
    config::update_settings([](config::Settings& s) {
        s.input.schema = SchemeType::Shuangpin;
        s.input.shuangpin_schema = "ziranma";
    });
    const auto shuangpin = create_session(app::DataPaths{dir.path()});
    EXPECT_EQ(shuangpin->scheme_type(), SchemeType::Shuangpin);
    // The cast to a reference throws std::bad_cast if the factory returns another session class,
    // which fails the test instead of reading a wrong object.
    auto& engine_session = dynamic_cast<session::EngineInputSession&>(*shuangpin).engine_session();
    EXPECT_EQ(engine_session.resources().layout().name, "ziranma");

    // The double-pinyin layout setting is still "ziranma" here, so finding xiaohe below proves
    // that Wubi ignores it.
    config::update_settings([](config::Settings& s) { s.input.schema = SchemeType::Wubi; });
    const auto wubi = create_session(app::DataPaths{dir.path()});
    EXPECT_EQ(dynamic_cast<session::EngineInputSession&>(*wubi).engine_session().resources().layout().name, "xiaohe");

    // The schema setting is still Wubi; the active language overrides it.
    config::set_language_state(2);  // Japanese
    EXPECT_EQ(create_session(app::DataPaths{dir.path()})->scheme_type(), SchemeType::JapaneseRomaji);
    EXPECT_EQ(create_japanese_session(app::DataPaths{dir.path()})->scheme_type(), SchemeType::JapaneseRomaji);
}

}  // namespace
}  // namespace session_factory
