#include "config/layout_check.h"

#include "engine/schemes/shuangpin_layout.h"

namespace config {

bool shuangpin_layout_accepted(const std::string& name) {
    // The custom-layout file check (load, validate and register "custom/<name>") goes here.
    if (name.starts_with("custom/")) return false;
    return shuangpin::find_layout(name)->name == name;
}

}  // namespace config
