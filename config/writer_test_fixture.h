#pragma once
// Test fixture for the settings writers: a private configuration, data and runtime folder,
// a credential key home, a swallowed change broadcast, and the file's values read back.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/change_broadcast.h"
#include "config/config.h"
#include "config/credential_protection.h"
#include "config/key_writer.h"
#include "config/private_folders_test_support.h"
#include "tests/support/test_support.h"

namespace writertest {

class WriterTest : public testing::Test, protected configtest::PrivateFolders {
protected:
    WriterTest() {
        config::reset_for_testing();
        config::set_candidate_host_channel([this](unsigned, std::uintptr_t) {
            ++broadcasts_;
            return true;
        });
    }
    ~WriterTest() override {
        config::set_candidate_host_channel({});
        config::reset_for_testing();
    }

    std::filesystem::path config_file() const { return root_ / "config" / "config.toml"; }
    std::string file_text() const { return testsupport::read_file(config_file()); }

    void start_with(const std::string& text, config::ClipboardHistoryControl* clipboard = nullptr) {
        testsupport::write_file(config_file(), text);
        config::initialize(data_, {}, clipboard);
        ASSERT_TRUE(config::settings_loaded());
    }

    // The value text of section.key in the file, credentials opened and strings unquoted;
    // nullopt when the key is absent.
    std::optional<std::string> stored(const std::string& section, const std::string& key) const {
        const auto map = config::read_key_values(file_text());
        const auto it = map.find(config::composite_key(section, key));
        if (it == map.end()) return std::nullopt;
        std::string value = it->second;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
            if (credential::is_protected(value))
                value = credential::unprotect(value).value_or("<unopenable>");
        }
        return value;
    }

    int broadcasts_ = 0;
};

}  // namespace writertest
