#pragma once
// The interface through which the input session drives one input scheme: keys in,
// composition and query request out.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/schemes/query_request.h"
#include "engine/schemes/virtual_keys.h"

namespace schemes {

class IInputScheme {
public:
    virtual ~IInputScheme() = default;

    // Empties the composition and the key list.
    virtual void reset() = 0;
    // Backspace drops the last character and key, Enter and Escape reset, keys the scheme
    // does not take change nothing. The caller rebuilds the query afterwards.
    virtual void on_key(std::uint32_t virtual_key, std::uint32_t key_state,
                        std::uint16_t character) = 0;
    // Replaces the composition with `converted`, or with `raw` when `converted` is empty,
    // and empties the key list.
    virtual void set_text(const std::string& raw, const std::string& converted) = 0;
    // A fresh request from the composition and keys alone; session-wide fields keep their defaults.
    virtual QueryRequest build_query() const = 0;
    virtual std::string composition() const = 0;
    virtual SchemeType scheme_type() const = 0;

protected:
    IInputScheme() = default;
    IInputScheme(const IInputScheme&) = default;
    IInputScheme& operator=(const IInputScheme&) = default;
};

// A scheme whose composition is the typed text, one key per character typed.
class ComposingScheme : public IInputScheme {
public:
    void reset() override;
    std::string composition() const override { return composition_; }

protected:
    // Backspace drops the last character and key; Enter and Escape reset. False for other keys.
    bool handle_edit_key(std::uint32_t virtual_key);
    void append(std::uint32_t virtual_key, std::uint32_t key_state, std::uint16_t character,
                char typed);

    std::string composition_;
    std::vector<SchemeKey> keys_;
};

}  // namespace schemes

namespace schemes::scheme_text {

// Removes the last UTF-8 character (not just its last byte); an empty text stays empty.
void pop_last_character(std::string& text);

inline bool is_ascii_letter(std::uint16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The letter a letter key types: the delivered character when it is an ASCII letter
// (its case kept), else the key's own lower-case letter.
inline char typed_letter(std::uint32_t virtual_key, std::uint16_t character) {
    if (is_ascii_letter(character)) return static_cast<char>(character);
    return schemes::vk::lower_letter(virtual_key);
}

}  // namespace schemes::scheme_text
