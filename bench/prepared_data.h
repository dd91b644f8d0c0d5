#pragma once
// Where the benches find the real data folder: CORVANE_PREPARED_DATA in the environment, else the
// folder the build prepared; empty when neither is known.

#include <cstdlib>
#include <filesystem>

namespace bench {

inline std::filesystem::path prepared_data_folder() {
    if (const char* env = std::getenv("CORVANE_PREPARED_DATA")) return env;
#ifdef CORVANE_PREPARED_DATA
    return CORVANE_PREPARED_DATA;
#else
    return {};
#endif
}

}  // namespace bench
