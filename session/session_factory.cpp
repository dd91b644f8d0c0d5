/*
 * Maps the configured backend name and the effective scheme to one of four engine names and builds
 * the session for the result. create_session checks the settings through effective_backend_name,
 * turns the name it gets back into a scheme, and then picks the layout for that scheme. Both
 * lookups walk the same table, so a name made by one is found by the other.
 */
#include "session/session_factory.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "config/config.h"
#include "catalogues/shuangpin_layout.h"
#include "config/sections/input.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/userdict/user_database.h"
#include "platform/ascii.h"
#include "session/engine_input_session.h"

namespace session_factory {

using schemes::SchemeType;

namespace {

struct Backend {
    SchemeType type;
    const char* name;
};

// Searched by type and by name, so both columns must stay free of duplicates: the first matching
// row wins. A scheme without a row here is refused as unknown.
constexpr std::array<Backend, 4> kBackends{{
    {SchemeType::Quanpin, "engine-quanpin"},
    {SchemeType::Shuangpin, "engine-shuangpin"},
    {SchemeType::Wubi, "engine-wubi"},
    {SchemeType::JapaneseRomaji, "engine-japanese-romaji"},
}};

SchemeType scheme_of_backend(const std::string& name) {
    for (const Backend& backend : kBackends)
        if (name == backend.name) return backend.type;
    throw std::runtime_error("Unsupported effective input session backend: " + name);
}

}  // namespace

std::string configured_backend() { return platform::ascii_lowercase_copy(config::session_backend()); }

std::string effective_backend() { return effective_backend_name(configured_backend(), config::effective_schema()); }

std::string effective_backend_name(const std::string& backend, SchemeType type) {
    // The backend is tested before the scheme, so a bad backend is the error reported even when
    // the scheme is unknown too.
    if (!backend.empty() && backend != "legacy" && backend != "engine")
        throw std::runtime_error("Unsupported input session backend: " + backend);
    for (const Backend& entry : kBackends)
        if (entry.type == type) return entry.name;
    throw std::runtime_error("Unknown input scheme.");
}

std::shared_ptr<session::IInputSession> create_session(const app::DataPaths& data) {
    // Before any provider opens it; a database that cannot switch keeps its journal mode.
    user_dictionary::ensure_wal(data.main_dictionary_text().string());
    // A refused backend or scheme throws here, after the journal switch but before any session
    // exists.
    const SchemeType type = scheme_of_backend(effective_backend_name(configured_backend(), config::effective_schema()));
    // The configured layout name is looked up for double pinyin alone, so the sessions of other
    // schemes do not depend on it.
    const shuangpin::ShuangpinLayout& layout = type == SchemeType::Shuangpin
                                                   ? *shuangpin::find_layout(config::shuangpin_schema())
                                                   : shuangpin::xiaohe_layout();
    return std::make_shared<session::EngineInputSession>(type, data, layout);
}

std::shared_ptr<session::IInputSession> create_japanese_session(const app::DataPaths& data) {
    return std::make_shared<session::EngineInputSession>(SchemeType::JapaneseRomaji, data, shuangpin::xiaohe_layout());
}

}  // namespace session_factory
