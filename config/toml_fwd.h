#pragma once
// toml++'s node and table by name only, for headers that pass them by reference: their
// includers need not compile toml++. The .cpp files that use them include <toml++/toml.h>,
// whose declarations these must match (toml_reading.cpp checks the version).

namespace toml {
inline namespace v3 {
class node;
class table;
}  // namespace v3
}  // namespace toml
