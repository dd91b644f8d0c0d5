#pragma once
// Test fixture for the settings writers: a private configuration, data and runtime folder,
// a credential key home, a recorded change broadcast, and the file's values read back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/change_broadcast.h"
#include "config/config.h"
#include "config/credential_protection.h"
#include "config/key_writer.h"
#include "config/private_folders_test_support.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/test_support.h"

namespace writertest {

// A candidate host window that takes every post while it exists.
class RecordingCandidateHost final : public config::CandidateHost {
public:
    bool exists() const override { return present; }
    bool post(unsigned message, std::uintptr_t wparam) override {
        posts.emplace_back(message, wparam);
        return true;
    }

    bool present = true;
    std::vector<std::pair<unsigned, std::uintptr_t>> posts;
};

class WriterTest : public testing::Test, protected configtest::PrivateFolders {
protected:
    WriterTest() { testsupport::fresh_settings(); }
    ~WriterTest() override { testsupport::fresh_settings(); }

    std::filesystem::path config_file() const { return root_ / "config" / "config.toml"; }
    std::string file_text() const { return testsupport::read_file(config_file()); }

    void start_with(const std::string& text, config::ClipboardHistoryControl* clipboard = nullptr) {
        testsupport::write_file(config_file(), text);
        config::initialize(data_, {}, clipboard, &candidate_host_);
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

    RecordingCandidateHost candidate_host_;
};

}  // namespace writertest
