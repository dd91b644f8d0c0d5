#pragma once
// Every key of config.toml, declared once: one list per table, in the order of the file.
//
//   KEY(T, key, type, default, api, check [, accessor])
//
//   key       the TOML key, and the name of its member in the table's record;
//   type      bool, int, double or text; flag: a bool that other threads poll, mirrored in an
//             atomic that its accessor reads; secret: a text that holds a credential; scheme:
//             a schemes::SchemeType written as its name;
//   default   the member's initialiser: what an absent key gives;
//   api       none: no accessor or setter of its own (the table's section reader and writers
//             serve the key); get: an accessor config::<accessor>(); set: also a generated
//             setter config::set_<accessor>(), which takes what `check` allows; own_set: an
//             accessor and a hand-written setter config::set_<accessor>();
//   check     any(), range(lo, hi) or one_of(texts...): what the loader keeps (anything else
//             becomes the default) and what setters take; not_empty(): the loader replaces an
//             empty text, setters refuse it; as_written(c): the loader keeps any value of
//             the type, setters take what c allows; special(c): the loader reads the key by a
//             rule of its own, setters take what c allows (anything without c); kept(c): as c,
//             and a re-base onto a changed template keeps the user's value even where it equals
//             the old template's (a choice the user made, not a default they never touched);
//   accessor  only where the accessor's name is not the key.
//
// T is (TOML table, member path in config::Settings); the helpers below take it apart.
// Each table's list lives in the header of its record, with the accessors of its keys, so that a
// new key rebuilds only the code that reads its table. settings_keys.h gathers every list for
// the code that needs all keys: the key table behind the loader, the setters' checks and the
// dump (settings_schema.h), the accessor definitions, the generated setters and the
// command-line names of all setters (setters.h). config.default.toml holds every key at its
// default; a test compares the two.
//
// Keys of a shape of their own are declared beside their record: the three toggle hotkeys
// (hotkey_table), the eleven fuzzy pairs (fuzzy_pair_keys), [appearance] fallback_fonts and
// the per-provider tokens, endpoints and models.

// Texts that several keys, or code outside the key table, take.
#define CONFIG_SURFACE_THEMES "light", "dark", "follow"
#define CONFIG_REASONING_EFFORTS "disabled", "low", "high", "max"
#define CONFIG_TRANSLATION_PROVIDERS "tencent", "niutrans", "custom", "ai"

// ---- taking an entry apart ----

// T = (table, path)
#define CONFIG_SECTION(T) CONFIG_SECTION_ T
#define CONFIG_SECTION_(table, path) #table
#define CONFIG_PATH(T) CONFIG_PATH_ T
#define CONFIG_PATH_(table, path) path

// The accessor's name: the optional last column, else the key.
#define CONFIG_ACCESSOR(key, ...) CONFIG_FIRST_(__VA_ARGS__ __VA_OPT__(, ) key)
#define CONFIG_FIRST_(first, ...) first
#define CONFIG_PASTE(a, b) CONFIG_PASTE_(a, b)
#define CONFIG_PASTE_(a, b) a##b

// The member's type; a generated setter's parameter type and the store_<kind> it calls.
#define CONFIG_TYPE(type) CONFIG_TYPE_##type
#define CONFIG_TYPE_bool bool
#define CONFIG_TYPE_flag bool
#define CONFIG_TYPE_int int
#define CONFIG_TYPE_double double
#define CONFIG_TYPE_text std::string
#define CONFIG_TYPE_secret std::string
#define CONFIG_TYPE_scheme schemes::SchemeType
#define CONFIG_PARAMETER(type) CONFIG_PARAMETER_##type
#define CONFIG_PARAMETER_bool bool
#define CONFIG_PARAMETER_flag bool
#define CONFIG_PARAMETER_int int
#define CONFIG_PARAMETER_text const std::string&
#define CONFIG_KIND(type) CONFIG_KIND_##type
#define CONFIG_KIND_bool bool
#define CONFIG_KIND_flag bool
#define CONFIG_KIND_int int
#define CONFIG_KIND_text text
#define CONFIG_KIND_secret text
#define CONFIG_IS_SECRET(type) CONFIG_IS_SECRET_##type
#define CONFIG_IS_SECRET_bool false
#define CONFIG_IS_SECRET_flag false
#define CONFIG_IS_SECRET_int false
#define CONFIG_IS_SECRET_double false
#define CONFIG_IS_SECRET_text false
#define CONFIG_IS_SECRET_secret true
#define CONFIG_IS_SECRET_scheme false

// The arguments after the first, or nothing.
#define CONFIG_IF_FLAG(type, ...) CONFIG_IF_FLAG_##type(__VA_ARGS__)
#define CONFIG_IF_FLAG_bool(...)
#define CONFIG_IF_FLAG_flag(...) __VA_ARGS__
#define CONFIG_IF_FLAG_int(...)
#define CONFIG_IF_FLAG_double(...)
#define CONFIG_IF_FLAG_text(...)
#define CONFIG_IF_FLAG_secret(...)
#define CONFIG_IF_FLAG_scheme(...)
#define CONFIG_UNLESS_FLAG(type, ...) CONFIG_UNLESS_FLAG_##type(__VA_ARGS__)
#define CONFIG_UNLESS_FLAG_bool(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_flag(...)
#define CONFIG_UNLESS_FLAG_int(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_double(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_text(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_secret(...) __VA_ARGS__
#define CONFIG_UNLESS_FLAG_scheme(...) __VA_ARGS__
#define CONFIG_IF_ACCESSOR(api, ...) CONFIG_IF_ACCESSOR_##api(__VA_ARGS__)
#define CONFIG_IF_ACCESSOR_none(...)
#define CONFIG_IF_ACCESSOR_get(...) __VA_ARGS__
#define CONFIG_IF_ACCESSOR_set(...) __VA_ARGS__
#define CONFIG_IF_ACCESSOR_own_set(...) __VA_ARGS__
// The setters that the lists generate.
#define CONFIG_IF_GENERATED_SETTER(api, ...) CONFIG_IF_GENERATED_SETTER_##api(__VA_ARGS__)
#define CONFIG_IF_GENERATED_SETTER_none(...)
#define CONFIG_IF_GENERATED_SETTER_get(...)
#define CONFIG_IF_GENERATED_SETTER_set(...) __VA_ARGS__
#define CONFIG_IF_GENERATED_SETTER_own_set(...)
// Every setter named set_<accessor>, generated or hand-written.
#define CONFIG_IF_SETTER(api, ...) CONFIG_IF_SETTER_##api(__VA_ARGS__)
#define CONFIG_IF_SETTER_none(...)
#define CONFIG_IF_SETTER_get(...)
#define CONFIG_IF_SETTER_set(...) __VA_ARGS__
#define CONFIG_IF_SETTER_own_set(...) __VA_ARGS__

// A record's member: CONFIG_<TABLE>_KEYS(CONFIG_DECLARE_MEMBER, _) inside the record.
#define CONFIG_DECLARE_MEMBER(T, key, type, default_, ...) CONFIG_TYPE(type) key = default_;

// One accessor per key, declared in its table's header. Numbers and switches by value; texts as
// copies, since a reload may replace the record at any time. Polled flags are read from their
// atomics with relaxed ordering.
#define CONFIG_DECLARE_ACCESSOR(T, key, type, default_, api, check, ...) \
    CONFIG_IF_ACCESSOR(api, CONFIG_TYPE(type) CONFIG_ACCESSOR(key, __VA_ARGS__)();)
