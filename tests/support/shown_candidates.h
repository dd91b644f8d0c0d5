#pragma once
// Candidate lists compared as (text, kind) pairs, so a failing test prints both.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/schemes/word_item.h"

namespace testsupport {

struct Shown {
    std::string text;
    std::int32_t kind;
    friend bool operator==(const Shown&, const Shown&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Shown& s) { return out << s.text << "/" << s.kind; }

inline std::vector<Shown> shown(const std::vector<schemes::WordItem>& items) {
    std::vector<Shown> out;
    for (const schemes::WordItem& item : items) out.push_back({item.text, item.kind});
    return out;
}

}  // namespace testsupport
