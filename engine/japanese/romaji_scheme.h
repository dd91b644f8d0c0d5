#pragma once
// Japanese romaji: letters, "-" and apostrophes as typed; the query reads them as kana.

#include <memory>

#include "engine/schemes/input_scheme.h"

namespace japanese {

class JapaneseRomajiScheme final : public schemes::ComposingScheme {
public:
    void on_key(std::uint32_t virtual_key, std::uint32_t key_state,
                std::uint16_t character) override;
    // Keeps only ASCII letters, apostrophes and "-".
    void set_text(const std::string& raw, const std::string& converted) override;
    schemes::QueryRequest build_query() const override;
    schemes::SchemeType scheme_type() const override { return schemes::SchemeType::JapaneseRomaji; }
};

std::unique_ptr<schemes::IInputScheme> make_romaji_scheme();

}  // namespace japanese
