#pragma once
// Whether a double-pinyin layout name may stand in [input] shuangpin_schema.

#include <string>

namespace config {

// True for a built-in layout name. Custom layouts ("custom/<name>") are accepted once their
// file can be loaded and registered; that check plugs in here.
bool shuangpin_layout_accepted(const std::string& name);

}  // namespace config
