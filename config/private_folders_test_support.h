#pragma once
// For config tests: a private configuration, runtime, credential-key and local application data
// folder, pointed at through the environment for the life of the fixture, and a private data
// folder to pass to config::initialize.

#include <filesystem>

#include "app/data_paths.h"
#include "tests/support/test_support.h"

namespace configtest {

class PrivateFolders {
protected:
    PrivateFolders()
        : config_env_("TARNWICK_IME_CONFIG_DIR", (root_ / "config").string()),
          runtime_env_("XDG_RUNTIME_DIR", (root_ / "run").string()),
          home_env_("XDG_CONFIG_HOME", (root_ / "home").string()),
          local_env_("XDG_DATA_HOME", (root_ / "local").string()) {
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "run");
    }

    testsupport::TempDir root_;
    const app::DataPaths data_{root_ / "data"};

private:
    testsupport::ScopedEnv config_env_;
    testsupport::ScopedEnv runtime_env_;
    testsupport::ScopedEnv home_env_;
    testsupport::ScopedEnv local_env_;
};

}  // namespace configtest
