#pragma once
// Double pinyin: two keys per syllable under a layout, with help codes typed behind "`" or
// "|", behind a capital at a pair boundary, or behind "/" in direct help-code mode.

#include <memory>

#include "catalogues/shuangpin_layout.h"
#include "engine/schemes/input_scheme.h"
#include "engine/schemes/shuangpin_composition.h"

namespace schemes {

// The help-code settings that steer the scheme's switches; the session reads them.
struct ShuangpinHelpcodeSettings {
    bool shuangpin_helpcode = false;
    bool shuangpin_helpcode_direct = false;
    bool uppercase_trigger_active = false;  // the upper-case trigger of the end-of-input code
    bool shuangpin_direct_helpcode = false;
    bool shuangpin_mid_sentence_helpcode = false;
    bool shuangpin_mid_sentence_helpcode_uppercase = false;
};

class ShuangpinScheme final : public ComposingScheme {
public:
    explicit ShuangpinScheme(const shuangpin::ShuangpinLayout& layout);

    void on_key(std::uint32_t virtual_key, std::uint32_t key_state,
                std::uint16_t character) override;
    void set_text(const std::string& raw, const std::string& converted) override;
    QueryRequest build_query() const override;
    SchemeType scheme_type() const override { return SchemeType::Shuangpin; }

    void set_direct_helpcode(bool on) { direct_helpcode_ = on; }
    void set_uppercase_mid_sentence(bool on) { uppercase_mid_sentence_ = on; }
    void set_uppercase_end_of_input(bool on) { uppercase_end_of_input_ = on; }
    bool direct_helpcode() const { return direct_helpcode_; }
    bool uppercase_mid_sentence() const { return uppercase_mid_sentence_; }
    bool uppercase_end_of_input() const { return uppercase_end_of_input_; }
    // Sets the three switches from the settings; returns the end-of-input switch.
    bool apply_helpcode_settings(const ShuangpinHelpcodeSettings& settings);

    shuangpin_text::UppercaseTriggers triggers() const;
    const shuangpin::ShuangpinLayout& layout() const { return layout_; }

private:
    bool semicolon_is_key(std::uint32_t virtual_key, std::uint16_t character) const;

    shuangpin::ShuangpinLayout layout_;
    bool direct_helpcode_ = false;
    bool uppercase_mid_sentence_ = false;
    bool uppercase_end_of_input_ = false;
};

std::unique_ptr<IInputScheme> make_shuangpin_scheme(const shuangpin::ShuangpinLayout& layout);

}  // namespace schemes
