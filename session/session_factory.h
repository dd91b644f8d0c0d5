#pragma once
// Turns the settings into a ready input session: which backend and scheme they ask for, the
// name of that choice, and the session built for it.

#include <memory>
#include <string>

#include "app/data_paths.h"
#include "catalogues/scheme_type.h"
#include "session/input_session.h"

namespace session_factory {

// [input] session_backend with ASCII letters lower-cased.
std::string configured_backend();
// "engine-quanpin", "engine-shuangpin", "engine-wubi" or "engine-japanese-romaji" for the
// configured backend and the effective scheme.
std::string effective_backend();
// Throws std::runtime_error "Unsupported input session backend: <backend>" unless the backend
// is "", "legacy" or "engine" (all one engine), then "Unknown input scheme." for another type.
std::string effective_backend_name(const std::string& backend, schemes::SchemeType type);

// A session for the effective scheme (Japanese romaji while Japanese is the active language),
// after switching orvel.db to write-ahead logging. Double pinyin takes the layout of
// [input] shuangpin_schema, every other scheme the xiaohe layout. Each call opens the
// dictionaries anew; errors pass to the caller and no session is returned.
std::shared_ptr<session::IInputSession> create_session(const app::DataPaths& data);
// The Japanese romaji session of the R prefix mode; reads no scheme or backend settings.
std::shared_ptr<session::IInputSession> create_japanese_session(const app::DataPaths& data);

}  // namespace session_factory
