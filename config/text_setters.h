#pragma once
// Every setting by its "section.key" name with a value as typed on a command line, through the
// writer that owns the key: the setters, and the writers of the AI assistant, voice input,
// translation and network tables, coupled keys and batches included. Keys that no program writes
// are named too, with the reason. One table serves setting, refusing and suggesting names.

#include <string>
#include <string_view>
#include <vector>

namespace config {

struct TextSetResult {
    bool known = false;     // a setting of that name exists
    bool writable = false;  // a writer takes it; false: see unwritten_reason
    bool accepted = false;  // written, and the record holds it
};
// Parses the value for the key's writer: "true"/"false", a decimal number, text, or for
// fallback_fonts a comma-separated list; a value that does not parse is refused.
TextSetResult set_setting_from_text(std::string_view name, const std::string& value);
// What set_setting_from_text finds of the name alone, before any value is at hand; `accepted`
// stays false.
TextSetResult check_setting_name(std::string_view name);

// Why no program writes the setting (another key's writer keeps it, or it is only edited by
// hand); empty for a setting with a writer and for a name that is no setting.
std::string unwritten_reason(std::string_view name);

// What exists above the settings, for the refusals that name it.
struct InstalledChoices {
    std::vector<std::string> skin_ids;  // the candidate skins here
};
// Why such a value is refused: for a value of the wrong form, "takes " and what the key takes
// (its range, its choices, its type or form); for a well-formed value, the rule between keys
// that refused it, or what is missing (a layout or help-code file). Empty only for a name that
// has no writer.
std::string refusal_reason(std::string_view name, const std::string& value,
                           const InstalledChoices& installed = {});

// The setting names closest to one that is none, nearest first.
std::vector<std::string> nearest_setting_names(std::string_view name);

}  // namespace config
