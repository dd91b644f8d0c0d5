#pragma once
// Wubi 86: a code of up to four letters a-y (32 with long codes, while a code may also be
// full pinyin). z is taken only in mixed-pinyin mode or as the wildcard key.

#include <memory>

#include "engine/schemes/input_scheme.h"

namespace schemes {

struct WordItem;

class WubiScheme final : public IInputScheme {
public:
    static constexpr std::size_t short_code_limit = 4;
    static constexpr std::size_t long_code_limit = 32;

    void reset() override;
    void on_key(std::uint32_t virtual_key, std::uint32_t key_state,
                std::uint16_t character) override;
    void set_text(const std::string& raw, const std::string& converted) override;
    QueryRequest build_query() const override;
    std::string composition() const override { return code_; }
    SchemeType scheme_type() const override { return SchemeType::Wubi; }

    void set_long_codes(bool on) { long_codes_ = on; }
    void set_mixed_pinyin(bool on) { mixed_pinyin_ = on; }
    void set_z_mode(bool on) { z_mode_ = on; }
    void set_keep_raw_text(bool on) { keep_raw_text_ = on; }
    bool long_codes() const { return long_codes_; }
    bool mixed_pinyin() const { return mixed_pinyin_; }
    bool z_mode() const { return z_mode_; }
    bool keep_raw_text() const { return keep_raw_text_; }
    const std::string& raw_text() const { return raw_text_; }

    // After a query of `code` (the request's letters): in mixed-pinyin mode a code that no Wubi
    // candidate is keyed by exactly may be full pinyin, so it may grow past four letters.
    // Pass the Wubi provider's own candidates, before any pinyin ones are merged in.
    void update_long_codes(const std::vector<WordItem>& wubi_candidates, const std::string& code);

    // The code letters of a text: letters only, a-y (and z when allowed), case kept, at most
    // `limit`.
    static std::string filter(const std::string& text, std::size_t limit, bool mixed_pinyin,
                              bool z_mode);

private:
    std::size_t code_limit() const { return long_codes_ ? long_code_limit : short_code_limit; }
    void recompute_code();

    std::string raw_text_;
    std::string code_;
    std::vector<SchemeKey> keys_;
    bool long_codes_ = false;
    bool mixed_pinyin_ = false;
    bool z_mode_ = false;
    bool keep_raw_text_ = false;
};

std::unique_ptr<IInputScheme> make_wubi_scheme();

}  // namespace schemes
