#pragma once
// Full pinyin: letters and apostrophes as typed, a trailing help code of one or two capitals,
// the rest cut into syllables.

#include <memory>

#include "engine/schemes/input_scheme.h"

namespace schemes {

class QuanpinScheme final : public ComposingScheme {
public:
    void on_key(std::uint32_t virtual_key, std::uint32_t key_state,
                std::uint16_t character) override;
    void set_text(const std::string& raw, const std::string& converted) override;
    QueryRequest build_query() const override;
    SchemeType scheme_type() const override { return SchemeType::Quanpin; }

    // Bit 0 swapped letters, bit 1 neighbouring keys: either turns repair of typed syllables on.
    // Returns the new switch.
    bool set_typo_correction(std::uint32_t option_bits);
    bool typo_correction() const { return typo_correction_; }
    // Whether trailing capitals may be a help code; off, they are letters like any other.
    void set_help_letters(bool on) { help_letters_ = on; }

private:
    bool typo_correction_ = false;
    bool help_letters_ = true;
};

std::unique_ptr<IInputScheme> make_quanpin_scheme();

}  // namespace schemes
