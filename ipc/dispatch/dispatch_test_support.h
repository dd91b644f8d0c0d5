#pragma once
// Session makers for the dispatch tests: each new session is a fake of the scheme the settings
// ask for, counted, and the last one kept for the test to look at.

#include <memory>

#include "config/config.h"
#include "ipc/dispatch/language_switches.h"
#include "tests/support/fake_input_session.h"

namespace lifecycle {

class FakeSessionMakers final : public SessionMakers {
public:
    std::shared_ptr<session::IInputSession> create_session() override {
        made = std::make_shared<testsupport::FakeInputSession>();
        made->scheme = config::effective_schema();
        ++sessions_made;
        return made;
    }
    std::shared_ptr<session::IInputSession> create_japanese_session() override {
        made = std::make_shared<testsupport::FakeInputSession>();
        made->scheme = schemes::SchemeType::JapaneseRomaji;
        ++sessions_made;
        return made;
    }

    std::shared_ptr<testsupport::FakeInputSession> made;
    int sessions_made = 0;
};

}  // namespace lifecycle
