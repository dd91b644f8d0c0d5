/*
 * Plays bytes as the actions of a text client against the server's key path, on the calling
 * thread. `KeyPath::State` resets the global state, builds the worker's host and a fake client,
 * and `act` turns a byte into a key or an `Action`. Once an action has sent a packet or posted a
 * task, `run_queued` empties the lifecycle queue and reads what the client was sent, so the next
 * action meets its finished result. Recent actions and escaped exceptions are recorded for the
 * report. Settings, session and client registry are process-wide, so two `KeyPath` objects must
 * not live at once.
 */
#include "tests/support/key_fuzzer/key_path_fuzzer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include "app/data_paths.h"
#include "app/server_running.h"
#include "config/config.h"
#include "config/settings.h"
#include "engine/decoders/pinyin_engine.h"
#include "engine/japanese/sentence_decoder.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_keys.h"
#include "engine/schemes/virtual_keys.h"
#include "engine/userdict/runtime_directories.h"
#include "ipc/clients/client_registry.h"
#include "ipc/dispatch/language_switches.h"
#include "ipc/dispatch/page_session_tasks.h"
#include "ipc/dispatch/request_dispatch.h"
#include "ipc/lifecycle/global_sources.h"
#include "ipc/lifecycle/global_worker_host.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/lifecycle/session_replies.h"
#include "ipc/pipes/pipe_threads.h"
#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/shared_input.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"
#include "server/session_wiring.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/input_session.h"
#include "session/keys/key_request.h"
#include "session/results/late_results.h"
#include "session/session_factory.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/fake_tsf_client.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/inline_learning_jobs.h"
#include "tests/support/japanese_dictionary_fixture.h"
#include "tests/support/lifecycle_queue_drain.h"
#include "tests/support/quiet_sides.h"
#include "tests/support/test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
// The feature tests sit in an #if of their own because a compiler without `__has_feature` could
// not parse them on the same line as the `defined` check.
#define CORVANE_KEY_FUZZ_DEATH_CALLBACK 1
#endif
#endif
#if !defined(CORVANE_KEY_FUZZ_DEATH_CALLBACK) && defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro. The branch is skipped when the test above has
// already defined the callback macro, so it is never defined twice.
#define CORVANE_KEY_FUZZ_DEATH_CALLBACK 1
#endif
#ifdef CORVANE_KEY_FUZZ_DEATH_CALLBACK
#include <sanitizer/common_interface_defs.h>
#endif

namespace testsupport::key_fuzz {
namespace {

namespace fs = std::filesystem;
namespace vk = schemes::vk;

// The modifier bits of a key packet's flags. Together they fill the low three bits, which is why
// `any_key` can mask its argument with 7 to get any combination of them.
constexpr std::uint32_t kShift = 1;
constexpr std::uint32_t kCtrl = 2;
constexpr std::uint32_t kAlt = 4;
constexpr std::uint32_t kCapsLockKey = 20;
// A task that queues tasks that queue tasks without end would hold the worker; this many after
// one action counts as that.
constexpr int kTasksPerAction = 2000;
// How many actions the record holds. It bounds both the text printed when the process dies and the
// text added to an escaped exception.
constexpr std::size_t kRecentActions = 48;

// ---- the record printed when a sanitizer ends the process ----

// Written by the one thread that plays the actions.
struct FlightRecord {
    // What is being played, as given to `describe_run_on_death`; empty until that is called.
    std::string run;
    std::deque<std::string> recent;
    // Follows the key count of the current `KeyPath`, which starts from zero with each new one.
    std::atomic<std::uint64_t> keys{0};
};

// The sanitizer's callback takes no arguments, so the record has to be reachable without an
// object. It is deliberately never deleted, which keeps static destruction from taking it away
// before the callback runs.
FlightRecord& flight_record() {
    static FlightRecord* record = new FlightRecord;  // still there while the process dies
    return *record;
}

// Must be called before the action is sent: if the action ends the process, it is then the last
// one in the printed list. Once 48 are held, the oldest is dropped for each new one.
void note_action(std::string text) {
    FlightRecord& r = flight_record();
    r.recent.push_back(std::move(text));
    if (r.recent.size() > kRecentActions) r.recent.pop_front();
}

std::string recent_actions() {
    const FlightRecord& r = flight_record();
    std::string text;
    for (const std::string& action : r.recent) text += action + " ";
    return text;
}

// Nothing calls this in a build without a sanitizer callback, hence the attribute. It prints item
// by item instead of calling `recent_actions`, so it builds no new string while the process is
// dying.
[[maybe_unused]] void print_flight_record() {
    FlightRecord& r = flight_record();
    std::fprintf(stderr,
                 "key fuzzer: the process ended in %s, at key %llu\nkey fuzzer: the last actions: ",
                 r.run.c_str(), static_cast<unsigned long long>(r.keys.load()));
    for (const std::string& action : r.recent) std::fprintf(stderr, "%s ", action.c_str());
    std::fprintf(stderr, "\n");
}

// ---- the fixtures ----

// clang-format off
std::vector<testsupport::PinyinRow> fixture_pinyin() {
    // Syllables in a key are separated by an apostrophe. Some rows are there to compete: 你, 泥 and
    // 呢 share "ni", 中国 and 种果 share a key with weights 2000 and 10, and the letters "xian" can be
    // read as one syllable or as "xi'an".
    return {{"ni", "你", 1000},          {"ni", "泥", 900},           {"ni", "呢", 800},          {"hao", "好", 2000},
            {"hao", "号", 900},          {"ni'hao", "你好", 1000},    {"zhong", "中", 3000},      {"zhong", "种", 900},
            {"guo", "国", 2000},         {"zhong'guo", "中国", 2000}, {"zhong'guo", "种果", 10},  {"wo", "我", 5000},
            {"men", "们", 3000},         {"wo'men", "我们", 4000},    {"shi", "是", 6000},        {"shi", "时", 3000},
            {"jie", "界", 900},          {"shi'jie", "世界", 2000},   {"de", "的", 9000},         {"le", "了", 8000},
            {"a", "啊", 700},            {"e", "饿", 600},            {"ai", "爱", 1500},         {"an", "安", 1200},
            {"xian", "先", 900},         {"xi'an", "西安", 800},      {"xi", "西", 700},          {"lv", "绿", 600},
            {"nv", "女", 900},           {"lve", "略", 300},          {"er", "二", 1100},         {"ou", "欧", 200},
            {"zhong'guo'ren", "中国人", 900}, {"ren", "人", 4000},    {"da", "大", 3000},         {"jia", "家", 2500},
            {"da'jia", "大家", 2200},    {"hao'de", "好的", 1900},    {"ri'qi", "日期", 500},     {"shi'jian", "时间", 800}};
}

std::vector<testsupport::CodeRow> fixture_wubi() {
    // Codes run from one to four letters. 王 and 你 are reachable by a short and a full code, so a
    // word can turn up again as more letters are typed, and "vbg" holds two words.
    return {{"g", "一", 9000},   {"gg", "王", 800},   {"ggg", "王", 700}, {"gggg", "王", 600}, {"wq", "你", 900},
            {"wqiy", "你", 800}, {"vbg", "好", 900},  {"vbg", "妈", 10},  {"khk", "中", 900},  {"khkg", "中", 800},
            {"lgyi", "国", 900}, {"trnt", "我", 900}, {"wu", "们", 900},  {"jg", "是", 900},   {"a", "工", 900},
            {"aaaa", "工", 800}, {"zzzz", "乙", 10},  {"ypl", "这", 100}};
}

std::vector<testsupport::CodeRow> fixture_quick_phrases() {
    return {{"dz", "地址", 10}, {"yx", "邮箱", 9}, {"sj", "手机", 8}};
}
// clang-format on

void write_fixture_folder(const fs::path& data) {
    // Creating "ipa" also creates the data folder above it, so this has to come before the
    // databases are written.
    fs::create_directories(data / "ipa");
    testsupport::build_main_dictionary(data / "orvel.db", fixture_pinyin(), fixture_wubi(),
                                       fixture_quick_phrases());
    testsupport::build_english_dictionary(data / "english.db", {{"hello", "hello", 900},
                                                                {"help", "help", 800},
                                                                {"world", "world", 700},
                                                                {"nice", "nice", 600},
                                                                {"ni", "Ni", 10}});
    testsupport::build_others_database(
        data / "others.db", {{"😀", "xiao", 1}, {"❤", "ai", 2}, {"🐱", "mao", 3}},
        {{"(^_^)", "xiao", "x", 1}, {"(T_T)", "ku", "k", 2}},
        {{"→", "jt", false, 1}, {"★", "xx", true, 2}, {"①", "1", false, 3}});
    // All words use context id 0 and the context count is 1, so the matrix is a single zero cell
    // and connections add no cost. The rows are in byte order of their readings, which the file
    // needs in order to load; a new row has to keep that order.
    testsupport::write_japanese_dictionary(data / "dict_japanese.dat",
                                           {{"あ", "亜", 0, 0, 3000},
                                            {"あい", "愛", 0, 0, 2000},
                                            {"か", "蚊", 0, 0, 3000},
                                            {"かな", "仮名", 0, 0, 2500},
                                            {"に", "に", 0, 0, 1000},
                                            {"にほん", "日本", 0, 0, 1500},
                                            {"ほん", "本", 0, 0, 2000},
                                            {"わたし", "私", 0, 0, 1800}},
                                           1);
    // The IPA tables we author: the CIN table with its tone letters and hotkeys, and the rules.
    const fs::path authored = CORVANE_SOURCE_DATA;
    for (const char* name : {"ipa.cin", "hanzi-rules.tsv"}) {
        // The error code is not looked at: a table that can't be copied is simply absent from the
        // folder, and the run goes on without it.
        std::error_code ec;
        fs::copy_file(authored / "ipa" / name, data / "ipa" / name, ec);
    }
}

// A file the key path writes (the databases, the transcription rule selection) or a small one is
// copied; the large read-only ones (models, the Japanese dictionary, fonts) are linked.
constexpr std::uintmax_t kLinkedFromBytes = 512 * 1024;

// Mirrors the folder recursively. Directories are always made anew and never linked, so a file
// created later lands in the copy and not in the prepared folder.
void copy_prepared(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        // Only the last part of the path is taken, as the recursion has already built the folders
        // above it.
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory()) {
            copy_prepared(entry.path(), target);
        } else if (entry.path().extension() == ".db" || entry.file_size() < kLinkedFromBytes) {
            // The extension is tested first so that a database is copied whatever its size. A
            // write through a link would change the prepared data for later runs.
            fs::copy_file(entry.path(), target);
        } else {
            // The target is made absolute because a relative link is resolved from the folder that
            // holds the link, not from the working directory.
            fs::create_symlink(fs::absolute(entry.path()), target);
        }
    }
}

// ---- what the actions change ----

struct SettingsChange {
    // Appears in the action record as "{settings name}".
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing;
    // that lets the whole table be constexpr.
    void (*change)(config::Settings& s);
};

// Each flips a setting the key path reads (or cycles a choice); applying one twice undoes it.
constexpr SettingsChange kSettingsChanges[] = {
    {"fuzzy",
     [](config::Settings& s) {
         s.input.fuzzy_pinyin = !s.input.fuzzy_pinyin;
         // The mask is derived from the flag's new value, so the two are always on or off together
         // after this change.
         s.input.fuzzy_mask = s.input.fuzzy_pinyin ? 0x7FFu : 0u;
     }},
    {"autocorrect",
     [](config::Settings& s) {
         s.quanpin.autocorrect_transposition = !s.quanpin.autocorrect_transposition;
         // Copies the value just flipped instead of flipping its own. Whatever the neighbour
         // setting was before, the two agree from here on, and the order of these lines matters.
         // Several entries below couple their settings in the same way.
         s.quanpin.autocorrect_neighbor = s.quanpin.autocorrect_transposition;
     }},
    {"help codes",
     [](config::Settings& s) {
         s.helpcode.quanpin_helpcode = !s.helpcode.quanpin_helpcode;
         s.helpcode.shuangpin_helpcode_trigger_uppercase =
             !s.helpcode.shuangpin_helpcode_trigger_uppercase;
         s.helpcode.shuangpin_mid_sentence_helpcode = !s.helpcode.shuangpin_mid_sentence_helpcode;
         s.helpcode.shuangpin_direct_helpcode = !s.helpcode.shuangpin_direct_helpcode;
     }},
    {"page size",
     [](config::Settings& s) { s.appearance.page_size = s.appearance.page_size == 9 ? 3 : 9; }},
    {"sentences",
     [](config::Settings& s) {
         s.association.sentence_wordlattice = !s.association.sentence_wordlattice;
         // Set to the opposite of the new value, so exactly one of these two settings is on after
         // the change.
         s.association.sentence_show_next_on_duplicate = !s.association.sentence_wordlattice;
     }},
    {"prefix modes",
     [](config::Settings& s) {
         s.utility.emoji_mode = !s.utility.emoji_mode;
         s.utility.kaomoji_mode = s.utility.emoji_mode;
         s.utility.date_time_candidates = s.utility.emoji_mode;
     }},
    {"mixed input",
     [](config::Settings& s) {
         s.general.cn_en_mixed_input = !s.general.cn_en_mixed_input;
         s.general.emoji_mixed_input = s.general.cn_en_mixed_input;
         s.general.symbol_mixed_input = s.general.cn_en_mixed_input;
         s.utility.quick_phrase_candidates = s.general.cn_en_mixed_input;
     }},
    {"word to character",
     [](config::Settings& s) {
         s.input.word_to_character = !s.input.word_to_character;
         // The key choice moves with the switch: "minus_equal" goes with the feature on and
         // "brackets" with it off.
         s.input.word_to_character_keys = s.input.word_to_character ? "minus_equal" : "brackets";
     }},
    {"smart punctuation",
     [](config::Settings& s) {
         s.input.smart_punctuation = !s.input.smart_punctuation;
         s.input.smart_punctuation_space_convert = s.input.smart_punctuation;
         s.input.smart_punctuation_direct_digit = s.input.smart_punctuation;
     }},
    {"paging keys",
     [](config::Settings& s) {
         s.general.paging_comma_period = !s.general.paging_comma_period;
         s.general.paging_brackets = s.general.paging_comma_period;
         s.general.paging_tab = s.general.paging_comma_period;
         s.general.candidate_horizontal_arrow_navigation = s.general.paging_comma_period;
     }},
    {"wubi",
     [](config::Settings& s) {
         s.input.wubi_mixed_pinyin = !s.input.wubi_mixed_pinyin;
         // The opposite of the mixed setting, so four-code commit is played only while pinyin is
         // not mixed in. The z mode below follows the mixed setting too, which leaves two
         // combinations of the three.
         s.input.wubi_four_code_auto_commit = !s.input.wubi_mixed_pinyin;
         s.input.wubi_z_mode = s.input.wubi_mixed_pinyin ? "wildcard" : "off";
     }},
    {"preedit",
     [](config::Settings& s) {
         s.appearance.tsf_preedit_style =
             s.appearance.tsf_preedit_style == "raw" ? "pinyin" : "raw";
         s.appearance.candidate_window_preedit_shuangpin_quanpin =
             !s.appearance.candidate_window_preedit_shuangpin_quanpin;
     }},
    {"character set",
     [](config::Settings& s) {
         s.input.character_set =
             s.input.character_set == "simplified" ? "traditional" : "simplified";
     }},
    {"escape and enter",
     [](config::Settings& s) {
         s.input.escape_keeps_selected_word = !s.input.escape_keeps_selected_word;
         s.input.enter_learns_english_word = !s.input.enter_learns_english_word;
     }},
    {"mode scope",
     [](config::Settings& s) {
         s.input.ime_mode_scope = s.input.ime_mode_scope == "app" ? "global" : "app";
         s.keybindings.trilingual_cycle = !s.keybindings.trilingual_cycle;
     }},
    {"v mode",
     [](config::Settings& s) {
         s.utility.v_mode = !s.utility.v_mode;
         s.utility.r_mode = s.utility.v_mode;
     }},
};

// One scheme as the settings describe it. Japanese is told apart by `mode` alone, since its
// `schema` is the same as that of quanpin.
struct SchemeChoice {
    const char* name;
    schemes::SchemeType schema;
    // Filled in for the other schemes as well, so choosing one of them also puts the layout back
    // to xiaohe.
    const char* layout;  // of double pinyin
    const char* mode;    // "chinese" or "japanese"
};

// The order is relied on twice: `start_settings` picks entries 0, 1, 6 and 7 by index, and the
// scheme action picks by argument modulo the table's size. A new entry in the middle would change
// both; one at the end changes only what arguments select.
constexpr SchemeChoice kSchemeChoices[] = {
    {"quanpin", schemes::SchemeType::Quanpin, "xiaohe", "chinese"},
    {"shuangpin xiaohe", schemes::SchemeType::Shuangpin, "xiaohe", "chinese"},
    {"shuangpin ziranma", schemes::SchemeType::Shuangpin, "ziranma", "chinese"},
    {"shuangpin microsoft", schemes::SchemeType::Shuangpin, "microsoft", "chinese"},
    {"shuangpin sogou", schemes::SchemeType::Shuangpin, "sogou", "chinese"},
    {"shuangpin zhinengabc", schemes::SchemeType::Shuangpin, "zhinengabc", "chinese"},
    {"wubi", schemes::SchemeType::Wubi, "xiaohe", "chinese"},
    {"japanese", schemes::SchemeType::Quanpin, "xiaohe", "japanese"},
};

// Writes all three scheme fields each time, so nothing of the previous choice is left. Other
// settings are not touched.
void choose_scheme(config::Settings& s, const SchemeChoice& choice) {
    s.input.schema = choice.schema;
    s.input.shuangpin_schema = choice.layout;
    s.input.mode = choice.mode;
}

// Changes only what the start needs and expects default settings otherwise; `go_home` therefore
// assigns a fresh `Settings` before calling it.
void start_settings(config::Settings& s, Start start) {
    switch (start) {
        case Start::quanpin:
            choose_scheme(s, kSchemeChoices[0]);
            break;
        case Start::shuangpin:
            choose_scheme(s, kSchemeChoices[1]);
            break;
        case Start::wubi:
            choose_scheme(s, kSchemeChoices[6]);
            break;
        case Start::japanese:
            choose_scheme(s, kSchemeChoices[7]);
            break;
        case Start::english:
            // English is no scheme of its own: it is quanpin beneath, with the start mode set to
            // English and mixed input on.
            choose_scheme(s, kSchemeChoices[0]);
            s.input.default_ime_mode = "english";
            s.general.cn_en_mixed_input = true;
            break;
    }
}

// Characters a client may send with no key of a US keyboard.
constexpr char16_t kOtherCharacters[] = {u'é',      u'ü',   u'中', u'ə',  u'\u0301',
                                         u'\u3000', 0xD83D, u'ー', u'、', u'\uFFFD'};

// Printable ASCII that a US keyboard types with Shift.
bool shifted(char c) {
    // The argument must be printable ASCII. Lowercase letters, digits, space and the unshifted
    // punctuation give false, so 'a' and '1' are typed plain while 'A' and '!' get the Shift bit.
    return (c >= 'A' && c <= 'Z') ||
           std::string_view("~!@#$%^&*()_+{}|:\"<>?").find(c) != std::string_view::npos;
}

// The actions of the bytes that are no printable character and none of the five named keys.
enum class Action : std::uint8_t {
    // A byte selects an action by its position here, so adding or moving one changes what existing
    // inputs play. There are 45: byte 0x80 is `left`, 0x91 (17) is `caps_lock`, and 0xAD (45)
    // wraps round to `left` again.
    left,
    right,
    up,
    down,
    home,
    end,
    page_up,
    page_down,
    shift_enter,
    ctrl_enter,
    ctrl_shift_enter,
    ctrl_key,
    ctrl_shift_key,
    alt_key,
    any_key,
    lone_shift,
    shift_key,
    caps_lock,
    other_character,
    toggle_ipa_request,
    ctrl_shift_e,
    ctrl_shift_i,
    show,
    hide,
    caret_moved,
    input_state,
    reactivate,
    indicator,
    hide_indicator,
    activation,
    deactivation,
    suspended,
    window_action,
    page_turn,
    select_text,
    load_more,
    repage,
    toolbar_ipa,
    leave_ipa,
    rule_changed,
    maintenance,
    settings,
    scheme,
    uiless,
    horizontal_highlight,
    // Must stay last, as the number of actions is taken from it.
    count
};
constexpr std::size_t kActionCount = static_cast<std::size_t>(Action::count);

// Marks the actions that the random source draws less often. It has no effect on bytes played
// directly.
bool expensive(Action action) {
    return action == Action::rule_changed || action == Action::scheme || action == Action::settings;
}

// Kept from one key path to the next on the same folder, as in a server whose sessions come and
// go: the Japanese dictionary stays loaded, and the PinyinIME engine open in its helper.
void keep_engines(const fs::path& data) {
    // Both statics outlive the key path that set them, and each call replaces them for its own
    // folder. The helper program has to be named before the call, as the constructor of `State`
    // does.
    static std::shared_ptr<const japanese::JapaneseSentenceDecoder> japanese_decoder;
    static std::unique_ptr<decoders::GooglePinyinEngineRef> pinyin_engine;
    const auto folders = user_dictionary::RuntimeDirectories::defaults(app::DataPaths{data});
    // The new decoder is obtained before the assignment lets go of the old one, so the old one is
    // still held while the new one is being made.
    japanese_decoder = japanese::make_shared_decoder(folders.resource_path("dict_japanese.dat"));
    // The new reference first, so that the engine is not closed in between.
    auto engine = std::make_unique<decoders::GooglePinyinEngineRef>(
        folders.resource_path("dict_pinyin.dat"), folders.user_data_path("user_dict.dat"));
    engine->open(std::chrono::seconds(30));  // so that every run meets the same sentences
    pinyin_engine = std::move(engine);
}

}  // namespace

// The key path's state holds these two, so they have the linkage it has.

// What the server is told about the desktop: the Caps Lock state the worker tracks, and a
// client that owns the foreground.
class FuzzDesktop final : public tsf_clients::ClientDesktop {
public:
    // Keeps a reference to the host that owns this object, so it is valid for as long as the
    // object itself. Nothing is asked of the host during construction, when the host is not yet
    // complete.
    explicit FuzzDesktop(lifecycle::WorkerHost& host) : host_(host) {}
    bool caps_lock_active() override { return host_.caps_lock_active(); }
    // The answer is the same for any client, so no real window or focus is needed to type.
    bool owns_foreground_focus(std::uint64_t) override { return true; }

private:
    lifecycle::WorkerHost& host_;
};

// Selections learn at once on the worker's thread, so that a replay learns the same; learning
// asks for session maintenance through the lifecycle queue, as in the server.
class FuzzSelection final : public lifecycle::DispatchSelection {
public:
    FuzzSelection(tsf_clients::ClientDesktop& desktop, lifecycle::NavigationSide& pages,
                  const Global::SessionSides& sides)
        : DispatchSelection(desktop, pages, sides) {}
    // Hands out the queue that runs a job inside the call, and not on a thread of its own, so that
    // what was learned is there before the next task.
    lifecycle::LearningJobQueue* learning_jobs() override { return &learning_; }

private:
    // Declared ahead of `learning_`, which is given its address: members are built in this order
    // and destroyed in reverse. The learning clock stands at its initial 10000 ms, as nothing here
    // moves it, so time does not vary between replays.
    lifecycle::QueuedMaintenance maintenance_;
    testsupport::InlineLearningJobs learning_{&maintenance_};
};

// The names appear in the action record and in the description of a run.
const char* start_name(Start start) {
    switch (start) {
        case Start::quanpin:
            return "quanpin";
        case Start::shuangpin:
            return "shuangpin";
        case Start::wubi:
            return "wubi";
        case Start::japanese:
            return "japanese";
        case Start::english:
            return "english";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

FuzzData FuzzData::fixtures() {
    FuzzData data;
    write_fixture_folder(data.path());
    return data;
}

// A folder counts as prepared when it holds a regular file "orvel.db"; otherwise the caller gets
// no value and can turn to the fixtures. The check uses an error code, so a path that can't be
// read also gives no value, whereas a failure during the copy itself throws.
std::optional<FuzzData> FuzzData::copy_of(const fs::path& prepared) {
    std::error_code ec;
    if (prepared.empty() || !fs::is_regular_file(prepared / "orvel.db", ec)) return std::nullopt;
    FuzzData data;
    copy_prepared(prepared, data.path());
    return data;
}

// ---- the key path ----

struct KeyPath::State {
    // The lifecycle worker's host as the server builds it: keys go to request dispatch, the page
    // and session tasks to their handlers. Whatever leaves one of them as an exception is noted
    // before the worker takes it.
    class Host final : public lifecycle::GlobalWorkerHost {
    public:
        // `escaped` belongs to the enclosing `State`, which declares it before the host so that it
        // is there for the host's whole life.
        Host(const Global::SessionSides& sides, std::vector<std::string>& escaped)
            : GlobalWorkerHost(sides), escaped_(escaped) {}
        void dispatch_request(std::uint64_t client, std::uint64_t epoch,
                              const ipc::ClientRequestPacket& request) override {
            guarded("key", [&] { lifecycle::dispatch_request(client, epoch, request, sides_); });
        }
        void run_page_or_session_task(lifecycle::LifecycleTask& task) override {
            guarded("page or session task",
                    [&] { lifecycle::run_page_or_session_task(task, sides_, request_text()); });
        }
        // The base class does the work here and for candidate builds; the override exists only to
        // put the guard around it.
        void run_result_task(lifecycle::LifecycleTask& task) override {
            guarded("result task", [&] { GlobalWorkerHost::run_result_task(task); });
        }
        void build_candidates(std::uint64_t client, std::uint64_t epoch,
                              std::u16string_view request_text) override {
            guarded("candidate build",
                    [&] { GlobalWorkerHost::build_candidates(client, epoch, request_text); });
        }
        tsf_clients::ClientDesktop& desktop() { return desktop_; }

    private:
        // Runs the callable, and if it throws, notes which kind of task it was, the message and
        // the recent actions. The exception is then thrown on unchanged, so the worker deals with
        // it as it would without the guard and the note doesn't alter the behaviour under test.
        template <typename F>
        void guarded(const char* what, F&& run) {
            try {
                run();
            } catch (const std::exception& e) {
                escaped_.push_back(std::string(what) + ": " + e.what() + " after " +
                                   recent_actions());
                throw;
            } catch (...) {
                // Something thrown that is not a `std::exception` carries no text, so only the
                // kind of task and the actions can be told.
                escaped_.push_back(std::string(what) + ": an exception of no known type after " +
                                   recent_actions());
                throw;
            }
        }

        std::vector<std::string>& escaped_;
        // The order of the members from here to `sides_` is needed: the selection is built from
        // the desktop and the pages, and `sides_` from all of them, so each must be declared after
        // those it uses.
        lifecycle::FactorySessionMakers sessions_;
        server::PageNavigation pages_{session_sides()};
        FuzzDesktop desktop_{*this};
        FuzzSelection selection_{desktop_, pages_, session_sides()};
        const lifecycle::DispatchSides sides_{sessions_, pages_, worker_state, selection_,
                                              session_sides()};
    };

    State(const fs::path& data, Start start, const fs::path& helper);
    ~State();

    void play(std::span<const std::uint8_t> bytes);
    void go_home();
    void act(std::uint8_t byte);
    void perform(Action action);
    std::uint8_t argument();
    // Runs the queue until it is empty and then collects what the client received. Whatever posts
    // a task must call this afterwards, or the task is left for the next action.
    void run_queued();

    // ---- what a client sends ----
    ipc::ClientRequestPacket request(std::int32_t type);
    ipc::ClientRequestPacket state_report(std::int32_t type);
    void send(const ipc::ClientRequestPacket& packet);
    void activate();
    void key(std::uint32_t virtual_key, char16_t character, std::uint32_t modifiers,
             std::string name);
    // A printable character's key as a US keyboard types it, Shift added where it needs one.
    void printable(char c, std::uint32_t modifiers = 0, const std::string& chord = "");

    // ---- the settings program ----
    void change_settings(const std::function<void(config::Settings&)>& change, bool scheme);

    // Kept after construction so that `go_home` can choose the same start again.
    const Start start;
    // Points at the parameter of the running `play` and is null outside it. That is how `argument`
    // knows there is nothing to read when an action is performed directly.
    const std::span<const std::uint8_t>* bytes = nullptr;
    // The next unread byte, moved on by `play` for actions and by `argument` for their arguments.
    std::size_t at = 0;

    // The process-wide flag as it was before this key path, put back by the destructor.
    bool saved_running = false;
    std::vector<std::string> escaped;
    // These members are built in this order and depend on one another: the window takes the client
    // side, the page view and the workers, and the host takes the window's sides. Reordering them
    // would hand out objects not yet built.
    testsupport::QuietWorkers workers;
    lifecycle::PipeClientSide client_side;
    lifecycle::ResultPageView page_view;
    lifecycle::PublishingWindowSide window;
    Host host;
    // Made in the constructor's body, after the registry has been emptied. The id holds the
    // process id in its upper 32 bits and 1 in the lower, so fuzzers running side by side have
    // different ids.
    std::unique_ptr<testsupport::FakeTsfClient> client;
    std::uint64_t request_id = 0;
    // Activations are numbered apart from other requests. The counter is raised before use, so the
    // first activation carries 5.
    std::uint64_t activation_key = 4;
    // Counts the calls of `key`, whatever became of the packet.
    std::uint64_t keys = 0;
    std::uint32_t context = 0;  // the context bits the client adds to every key
    bool uiless = false;
    bool refocus = false;  // the client activates itself before its next key
    // The lock as the client believes it to be. `perform` flips it, so it changes only together
    // with the key and the report that tell the server.
    bool caps_lock = false;
    std::vector<std::string> commits;
    std::int32_t caret_x = 400;
    std::int32_t caret_y = 300;
};

KeyPath::State::State(const fs::path& data, Start start, const fs::path& helper)
    : start(start),
      page_view(app::DataPaths{data}.ipa_folder()),
      window(client_side, page_view, workers),
      host(window.sides(), escaped) {
    // Everything process-wide is put into a known state first: settings, records, registry, queue
    // and input state. What an earlier key path or test left there would otherwise make the same
    // bytes play differently.
    testsupport::fresh_settings(app::DataPaths{data});
    testsupport::fresh_global_records();
    client_registry::disconnect_all();
    testsupport::empty_lifecycle_queue();
    // A default section loaded with all fields overwrites every part of the input state, not only
    // those a client would report.
    input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
    decoders::GooglePinyinEngineRef::set_helper_program(helper);
    // `exchange` sets the flag and returns the earlier value in one step for the destructor to
    // restore.
    saved_running = app::server_running().exchange(true);

    // Has to come before the session is created: `create_session` is given the folder but no
    // scheme, so the choice must already be in the settings.
    config::update_settings([start](config::Settings& s) { start_settings(s, start); });
    // The candidate list holds a page size of its own, so it is copied here; later changes arrive
    // through the refresh task in `change_settings`.
    Global::candidate_list().page_size = config::current_settings()->appearance.page_size;
    Global::input_session() = session_factory::create_session(app::DataPaths{data});
    keep_engines(data);

    // A client of today, with every feature, activated as the client does it.
    client = std::make_unique<testsupport::FakeTsfClient>(
        (static_cast<std::uint64_t>(::getpid()) << 32) | 1u);
    activate();
    // The other starts send no report here. A bare state report stands for English, so nothing
    // needs to be filled in.
    if (start == Start::english) send(state_report(platform::kRequestInputState));
    run_queued();
}

// Returns to the starting scheme and mode without building a new key path. Uiless mode, highlight
// direction, caret position, counters and collected commits keep their values.
void KeyPath::State::go_home() {
    // A client that gave up the focus has to be active again before it reports its state.
    if (refocus) activate();
    note_action(std::string("{home ") + start_name(start) + "}");
    config::set_language_state(0);
    change_settings(
        [this](config::Settings& s) {
            // Assigning a fresh object undoes whatever settings actions came before, including
            // those that don't restore the default when applied again.
            s = config::Settings{};
            start_settings(s, start);
        },
        false);
    ipc::ClientRequestPacket report = state_report(platform::kRequestInputState);
    // The field is 0 for English and 1 for the four other starts, Japanese included.
    report.body.key_code = start == Start::english ? 0 : 1;
    send(report);
    // The action is a toggle, so it is performed only when the lock is on, and thus always ends
    // with it off.
    if (caps_lock) perform(Action::caps_lock);
}

KeyPath::State::~State() {
    // Waiting tasks go first, so that none is left to run once the client and the session are
    // gone. The registry is emptied before the client object is destroyed for the same reason: no
    // entry should outlast what it refers to.
    testsupport::empty_lifecycle_queue();
    client_registry::disconnect_all();
    client.reset();
    Global::input_session() = nullptr;
    testsupport::fresh_global_records();
    // Prefix flags and input modes are process-wide too and are no part of the session object, so
    // dropping the session is not enough to clear them.
    prefix_mode::flags() = {};
    Global::input_modes().clear();
    input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
    testsupport::fresh_settings();
    decoders::GooglePinyinEngineRef::set_helper_program({});
    app::server_running().store(saved_running);
}

// Takes the next byte of the input, or 0 when the input has ended or none is being played. An
// action cut off at the end therefore still runs: the bytes 0x8E 0x41 play `any_key` with virtual
// key 65 and no modifiers.
std::uint8_t KeyPath::State::argument() {
    return bytes != nullptr && at < bytes->size() ? (*bytes)[at++] : 0;
}

ipc::ClientRequestPacket KeyPath::State::request(std::int32_t type) {
    ipc::ClientRequestPacket packet = ipc::made_up_packet(type, client->id);
    // Raised for every packet built, including activations, which then replace the number with
    // their own.
    packet.request_id = ++request_id;
    packet.body.caret_x = caret_x;
    packet.body.caret_y = caret_y;
    // Every request made here carries the flag while the client draws its own candidates;
    // `state_report` clears it again because its flags mean something else.
    if (uiless) packet.body.flags |= ipc::kFlagUilessComposition;
    // The client's own copy of the composition: what the server last said it is.
    ipc::set_body_text(packet.body, platform::utf8_to_utf16(Global::composition().raw_input));
    return packet;
}

ipc::ClientRequestPacket KeyPath::State::state_report(std::int32_t type) {
    // English, half width, no Chinese punctuation: the fields a report sets come after.
    ipc::ClientRequestPacket packet = request(type);
    // Flags and text are emptied because a report uses these fields as switches. Callers must set
    // theirs after this, or they would be lost.
    packet.body.flags = 0;
    ipc::set_body_text(packet.body, u"");
    return packet;
}

// Delivers a packet and works through all that follows from it before returning. A packet that
// fails the check is dropped without a note, yet a key dropped this way has already been counted
// and recorded.
void KeyPath::State::send(const ipc::ClientRequestPacket& packet) {
    // The main pipe reads only records that pass its checks.
    if (!ipc::packet_is_valid(packet)) return;
    main_pipe::take_request(packet, client->main_token, host.desktop());
    run_queued();
}

// Stands in for the worker's loop. It ends when the queue is empty or, if tasks keep queuing
// others, after 2000 of them.
void KeyPath::State::run_queued() {
    // The worker's stop flag, constant here because nothing stops the worker in the middle of an
    // action.
    const std::atomic<bool> running{true};
    int tasks = 0;
    while (lifecycle::queued_count() > 0) {
        // Exactly 2000 tasks may run; if one more is still waiting, the action is recorded among
        // the escaped exceptions and the queue is thrown away, so that the run can go on.
        if (++tasks > kTasksPerAction) {
            escaped.push_back("the tasks of one action never ended, after " + recent_actions());
            testsupport::empty_lifecycle_queue();
            break;
        }
        lifecycle::run_next_task(host, running);
    }
    // What the client reads, so that no pipe fills; the commits are kept.
    for (const ipc::TsfPush& push : client->pushes()) {
        // Only commits are kept; other pushes are read and dropped. One with a count loses
        // everything up to and including its first tab, so "5", a tab and "你好" is kept as "你好". A
        // plain commit keeps any tab it contains.
        if (push.kind != platform::kPushCommitText && push.kind != platform::kPushCommitWithCount) continue;
        std::u16string text = testsupport::push_text(push);
        // A commit with a count gives the consumed length first.
        if (const auto tab = text.find(u'\t'); push.kind == platform::kPushCommitWithCount && tab != std::u16string::npos)
            text.erase(0, tab + 1);
        commits.push_back(platform::utf16_to_utf8(text));
    }
    // The deadline is the present moment, so the loop takes the replies already there and ends
    // without waiting for more. As pushes are read first, their commits stand before those of
    // replies from the same action.
    ipc::TsfReply reply{};
    while (client->reply.read_message(&reply, sizeof reply, std::chrono::steady_clock::now()).status ==
           platform::PipeStatus::ok) {
        if (reply.kind != platform::kReplyCommitText && reply.kind != platform::kReplyCommitTextAndKey) continue;
        std::u16string text;
        // The text is an array of fixed size: it ends at the first zero, or at the array's end if
        // there is none.
        for (const char16_t c : reply.text) {
            if (c == 0) break;
            text += c;
        }
        commits.push_back(platform::utf16_to_utf8(text));
    }
}

void KeyPath::State::activate() {
    note_action("{activate}");
    // Cleared before anything is sent, so that the next key does not activate the client a second
    // time.
    refocus = false;
    ipc::ClientRequestPacket activation = request(platform::kRequestActivation);
    // Replaces the number from `request` with the activation's own, so the ordinary numbers have a
    // gap after each activation.
    activation.request_id = ++activation_key;
    send(activation);
}

// Sends one key event with the modifiers of this key and the standing `context` bits. `name` is
// only for the record. The activation, if one is due, goes out first and is noted as an action of
// its own.
void KeyPath::State::key(std::uint32_t virtual_key, char16_t character, std::uint32_t modifiers,
                         std::string name) {
    if (refocus) activate();
    note_action(std::move(name));
    ipc::ClientRequestPacket packet = request(platform::kRequestKeyEvent);
    packet.body.key_code = virtual_key;
    packet.body.character = character;
    // Of the flags set by `request` only the uiless one is kept; the rest of the field is built
    // here from modifiers and context.
    packet.body.flags = (packet.body.flags & ipc::kFlagUilessComposition) | modifiers | context;
    ++keys;
    // Stored before sending, so the printed count includes the key that ended the process. Relaxed
    // order is enough for a lone number that guards no other data.
    flight_record().keys.store(keys, std::memory_order_relaxed);
    send(packet);
}

// Takes one printable ASCII character, for which a key must exist because the first result is used
// unchecked. The packet carries the character itself even with Ctrl or Alt: '!' in a Ctrl chord is
// sent as '!' with flags 2 | 1 = 3 and noted as "ctrl+!".
void KeyPath::State::printable(char c, std::uint32_t modifiers, const std::string& chord) {
    const schemes::TypedKey typed = schemes::keys_for_text(std::string_view(&c, 1)).front();
    key(typed.virtual_key, static_cast<char16_t>(c), modifiers | (shifted(c) ? kShift : 0),
        chord + c);
}

// Applies a change and then queues what follows from it, so the change is in force before the
// first task runs. With `scheme` set, a rebuild of the session is queued in any case, even when
// the chosen scheme is the current one.
void KeyPath::State::change_settings(const std::function<void(config::Settings&)>& change,
                                     bool scheme) {
    config::update_settings(change);
    // As the settings' window does after the settings program announces a change.
    lifecycle::post_refresh_page_size();
    if (scheme) lifecycle::post_recreate_session();
    lifecycle::post_recreate_session_if_scheme_changed();
    run_queued();
}

void KeyPath::State::play(std::span<const std::uint8_t> input) {
    // The address of the parameter, good only until this call returns; it is therefore set back to
    // null at the end.
    bytes = &input;
    at = 0;
    while (at < input.size()) act(input[at++]);
    bytes = nullptr;
}

// Turns one byte into one action. Line feed, backspace, tab, escape and delete are keys by
// themselves, 0x20 to 0x7E are typed as characters, and the rest select an `Action`, which may
// read further bytes. Plain text is thus a valid input that types itself.
void KeyPath::State::act(std::uint8_t byte) {
    switch (byte) {
        case '\n':
            key(vk::enter, u'\r', 0, "{enter}");
            return;
        case '\b':
            key(vk::back, 8, 0, "{bs}");
            return;
        case '\t':
            key(vk::tab, u'\t', 0, "{tab}");
            return;
        case 0x1B:
            key(vk::escape, 0x1B, 0, "{esc}");
            return;
        case 0x7F:
            key(vk::delete_key, 0, 0, "{del}");
            return;
        default:
            break;
    }
    if (byte >= 0x20 && byte < 0x7F) {
        printable(static_cast<char>(byte));
        return;
    }
    // Both the low control bytes and those from 0x80 count from zero, so 0x01 and 0x81 are both
    // `right`. Carriage return is not among the named keys: as 13 it plays `alt_key` and takes an
    // argument.
    perform(static_cast<Action>((byte >= 0x80 ? byte - 0x80 : byte) % kActionCount));
}

// Reads at most two argument bytes per action, and `ActionSource` supplies exactly that many. An
// action that needed a third would take it from the action that follows.
void KeyPath::State::perform(Action action) {
    // A printable argument: a key with a chord.
    const auto chord = [this](std::uint32_t modifiers, const char* name) {
        // Maps the argument onto the 94 characters from '!' to '~', leaving out the space: 65
        // gives 0x21 + 65 = 98, 'b', and 94 wraps round to '!'.
        printable(static_cast<char>(0x21 + argument() % 0x5E), modifiers, name);
    };
    switch (action) {
        case Action::left:
            key(vk::left, 0, 0, "{left}");
            return;
        case Action::right:
            key(vk::right, 0, 0, "{right}");
            return;
        case Action::up:
            key(vk::up, 0, 0, "{up}");
            return;
        case Action::down:
            key(vk::down, 0, 0, "{down}");
            return;
        case Action::home:
            key(vk::home, 0, 0, "{home}");
            return;
        case Action::end:
            key(vk::end, 0, 0, "{end}");
            return;
        case Action::page_up:
            key(vk::page_up, 0, 0, "{pgup}");
            return;
        case Action::page_down:
            key(vk::page_down, 0, 0, "{pgdn}");
            return;
        case Action::shift_enter:
            key(vk::enter, u'\r', kShift, "{shift+enter}");
            return;
        case Action::ctrl_enter:
            key(vk::enter, u'\r', kCtrl, "{ctrl+enter}");
            return;
        case Action::ctrl_shift_enter:
            key(vk::enter, u'\r', kCtrl | kShift, "{ctrl+shift+enter}");
            return;
        case Action::ctrl_key:
            chord(kCtrl, "ctrl+");
            return;
        case Action::ctrl_shift_key:
            chord(kCtrl | kShift, "ctrl+shift+");
            return;
        case Action::alt_key:
            chord(kAlt, "alt+");
            return;
        case Action::any_key: {
            // The two arguments are read in separate statements to fix their order. The key may be
            // any of 256 codes and is sent with a character of the same number, a pairing that
            // need not exist on a keyboard.
            const std::uint32_t virtual_key = argument();
            const std::uint32_t modifiers = argument() & 7u;
            key(virtual_key, static_cast<char16_t>(virtual_key), modifiers,
                "{vk " + std::to_string(virtual_key) + " mods " + std::to_string(modifiers) + "}");
            return;
        }
        case Action::lone_shift: {
            // Multiplying by a single flag bit moves the argument's two low bits up to it; the
            // mask below lets through nothing but the two target flags. Argument 0 names no
            // target.
            const std::uint32_t targets = (argument() & 3u) * keys::kFlagLanguageTarget2;
            // `key` adds `context` to the flags, so the bits are put there for this one key and
            // taken out afterwards. Left in, they would mark every later key as a lone Shift.
            const std::uint32_t saved = context;
            context |= keys::kFlagLoneShift |
                       (targets & (keys::kFlagLanguageTarget1 | keys::kFlagLanguageTarget2));
            key(vk::shift, 0, 0, "{lone shift " + std::to_string(targets >> 26) + "}");
            context = saved;
            return;
        }
        case Action::shift_key: {
            // Plays the general, the left or the right Shift code. Unlike the lone Shift above, it
            // is sent with the Shift bit set and without the lone flag.
            const std::uint32_t which = argument() % 3;
            key(which == 0   ? vk::shift
                : which == 1 ? vk::left_shift
                             : vk::right_shift,
                0, kShift, "{shift}");
            return;
        }
        case Action::caps_lock: {
            // Flipped first, so that both the record and the report carry the new state. The key
            // packet itself doesn't say whether the lock is on; the report after it does.
            caps_lock = !caps_lock;
            key(kCapsLockKey, 0, 0, caps_lock ? "{caps on}" : "{caps off}");
            ipc::ClientRequestPacket report = request(platform::kRequestStateIndicator);
            report.body.key_code = 1;
            report.body.character = kCapsLockKey;
            report.body.flags =
                ipc::kStateCapsLockReported | (caps_lock ? ipc::kStateCapsLockOn : 0u);
            send(report);
            return;
        }
        case Action::other_character: {
            // One entry, 0xD83D, is the first half of a surrogate pair alone, so the server also
            // meets text that is not valid UTF-16. The key code is 0 for all of them.
            const char16_t c = kOtherCharacters[argument() % std::size(kOtherCharacters)];
            key(0, c, 0, "{U+" + std::to_string(static_cast<unsigned>(c)) + "}");
            return;
        }
        case Action::toggle_ipa_request: {
            note_action("{ipa request}");
            ipc::ClientRequestPacket toggle = request(platform::kRequestToggleIpa);
            toggle.body.key_code = 1;
            send(toggle);
            return;
        }
        case Action::ctrl_shift_e:
            key('E', u'E', kCtrl | kShift, "{ctrl+shift+E}");
            return;
        case Action::ctrl_shift_i:
            key('I', u'I', kCtrl | kShift, "{ctrl+shift+I}");
            return;
        case Action::show:
            note_action("{show}");
            send(request(platform::kRequestShowCandidate));
            return;
        case Action::hide:
            note_action("{hide}");
            send(request(platform::kRequestHideCandidate));
            return;
        case Action::caret_moved: {
            // Gives x from -64 to 1976 and y from -32 to 1498, so the caret can also lie left of
            // or above the origin. The position stays for later requests, which copy it.
            caret_x = static_cast<std::int32_t>(argument()) * 8 - 64;
            caret_y = static_cast<std::int32_t>(argument()) * 6 - 32;
            note_action("{caret " + std::to_string(caret_x) + "," + std::to_string(caret_y) + "}");
            send(request(platform::kRequestCaretMoved));
            return;
        }
        case Action::input_state: {
            // Each of the three low bits sets one field: 5 gives key code 1, flags 0 and text
            // length 1. The length is a switch here, so it may be 1 although the text is empty.
            const std::uint8_t bits = argument();
            note_action("{state " + std::to_string(bits & 7) + "}");
            ipc::ClientRequestPacket report = state_report(platform::kRequestInputState);
            report.body.key_code = bits & 1;
            report.body.flags = (bits >> 1) & 1;
            report.body.text_length = (bits >> 2) & 1;
            send(report);
            return;
        }
        case Action::reactivate: {
            note_action("{reactivate}");
            ipc::ClientRequestPacket report = state_report(platform::kRequestInputStateReactivate);
            report.body.key_code = 1;
            send(report);
            return;
        }
        case Action::indicator: {
            // One byte decides three things: its remainder by 3 the kind, bit 2 the key code and
            // bit 3 the character. 13 gives the punctuation kind, key code 1 and character 0x14.
            // That is the Caps Lock code, sent here without the flag that reports a lock state.
            const std::uint8_t which = argument();
            note_action("{indicator " + std::to_string(which % 3) + "}");
            constexpr std::int32_t kinds[] = {platform::kRequestStateIndicator,
                                              platform::kRequestPunctuationIndicator,
                                              platform::kRequestWidthIndicator};
            ipc::ClientRequestPacket indicator = request(kinds[which % 3]);
            indicator.body.key_code = (which >> 2) & 1;
            indicator.body.character = (which & 8) != 0 ? u'\x14' : u'\x01';
            send(indicator);
            return;
        }
        case Action::hide_indicator:
            note_action("{hide indicator}");
            send(request(platform::kRequestHideCaretIndicator));
            return;
        case Action::activation:
            activate();
            return;
        case Action::deactivation:
        // Argument 0, which is also what a missing byte yields, is the one case of four in which
        // the client stays without focus.
        case Action::suspended: {
            // Most often the client has the focus again before its next key; else its keys come
            // while it is not current.
            refocus = (argument() & 3) != 0;
            note_action(action == Action::deactivation ? "{deactivate}" : "{suspended}");
            send(request(action == Action::deactivation ? platform::kRequestDeactivation
                                                        : platform::kRequestSuspended));
            return;
        }
        case Action::window_action: {
            // The first byte holds kind, slot and generation: 0x8A (138) gives kind 138 % 7 = 5,
            // slot 1 + 17 % 10 = 8 and, as its top bit is set, the latest page generation. Without
            // that bit the generation is 0. The second byte gives a value from 1 to 5.
            const std::uint8_t what = argument();
            const std::uint32_t action_kind = what % 7;
            const std::uint32_t slot = 1 + (what >> 3) % 10;
            const std::uint32_t value = 1 + argument() % 5;
            const std::uint64_t generation =
                (what & 0x80) != 0 ? Global::latest_page_generation() : 0;
            note_action("{window " + std::to_string(action_kind) + " slot " + std::to_string(slot) +
                        "}");
            lifecycle::post_candidate_action(action_kind, slot, value, generation);
            run_queued();
            return;
        }
        case Action::page_turn: {
            // Bit 0 picks one of two action kinds and the next two bits a count from 1 to 4: 7
            // posts kind 8 with count 4.
            const std::uint8_t what = argument();
            note_action("{page " + std::to_string(what & 1) + " x" +
                        std::to_string(1 + (what >> 1) % 4) + "}");
            lifecycle::post_page_turn((what & 1) != 0 ? 8u : 7u, 1 + (what >> 1) % 4);
            run_queued();
            return;
        }
        case Action::select_text: {
            const std::uint8_t what = argument();
            // Index and text are both taken from the byte but by different divisors, so they can
            // disagree: with five texts, 6 sends index 6 with the text at 1. The top bit also cuts
            // the last UTF-16 unit, giving a text that may match no candidate. An empty page sends
            // "x".
            const auto& texts = Global::candidate_list().page_texts;
            std::u16string text = texts.empty() ? u"x" : texts[what % texts.size()];
            if ((what & 0x80) != 0 && !text.empty()) text.pop_back();
            note_action("{select text " + std::to_string(what % 8) + "}");
            lifecycle::post_select_candidate_text(what % 8, text);
            run_queued();
            return;
        }
        case Action::load_more:
            note_action("{load more}");
            lifecycle::post_load_more_candidates();
            run_queued();
            return;
        case Action::repage:
            note_action("{repage}");
            lifecycle::post_repage();
            run_queued();
            return;
        case Action::toolbar_ipa: {
            const bool keep = (argument() & 1) != 0;
            note_action(keep ? "{toolbar ipa, keep}" : "{toolbar ipa}");
            lifecycle::post_toggle_ipa_mode(keep);
            run_queued();
            return;
        }
        case Action::leave_ipa:
            note_action("{leave ipa}");
            lifecycle::post_leave_ipa_mode();
            run_queued();
            return;
        case Action::rule_changed: {
            const bool named = (argument() & 1) != 0;
            note_action(named ? "{rule beijing}" : "{rule}");
            // The empty name is played as well as a real one.
            lifecycle::post_rule_changed(named ? "beijing" : "");
            run_queued();
            return;
        }
        case Action::maintenance:
            note_action("{maintenance}");
            lifecycle::post_session_maintenance();
            lifecycle::post_rerank_done();
            run_queued();
            return;
        case Action::settings: {
            // The table has 16 entries, so 19 picks entry 3, the page size. Adding an entry
            // changes what larger arguments select.
            const SettingsChange& change =
                kSettingsChanges[argument() % std::size(kSettingsChanges)];
            note_action(std::string("{settings ") + change.name + "}");
            change_settings(change.change, false);
            return;
        }
        case Action::scheme: {
            const SchemeChoice& choice = kSchemeChoices[argument() % std::size(kSchemeChoices)];
            note_action(std::string("{scheme ") + choice.name + "}");
            // Capturing by reference is fine because the choice is an element of a static table
            // and not a local copy.
            change_settings([&choice](config::Settings& s) { choose_scheme(s, choice); }, true);
            return;
        }
        case Action::uiless:
            // Nothing is sent here: the server learns of the change from the next request that
            // carries the flag.
            uiless = !uiless;
            note_action(uiless ? "{uiless}" : "{window}");
            return;
        case Action::horizontal_highlight:
            // Stays in `context` until it is flipped again, so it goes with every key in between;
            // requests other than keys do not carry it.
            context ^= keys::kFlagHorizontalHighlight;
            note_action((context & keys::kFlagHorizontalHighlight) != 0 ? "{horizontal}"
                                                                        : "{vertical}");
            return;
        // Can't come from a byte, since `act` takes the remainder by the count; the case only
        // completes the switch.
        case Action::count:
            return;
    }
}

KeyPath::KeyPath(const fs::path& data, Start start, const fs::path& helper)
    : state_(std::make_unique<State>(data, start, helper)) {}

// Defined here and not in the header because destroying the `unique_ptr` needs the complete
// `State`.
KeyPath::~KeyPath() = default;

void KeyPath::play(std::span<const std::uint8_t> bytes) { state_->play(bytes); }

void KeyPath::go_home() { state_->go_home(); }

// Runs outside `play`, which is fine because this action reads no argument.
void KeyPath::show_candidates() { state_->perform(Action::show); }

void KeyPath::set_caps_lock(bool on) {
    // The action only toggles, so it is performed just when the wanted state differs; asking twice
    // for the same state sends nothing.
    if (state_->caps_lock != on) state_->perform(Action::caps_lock);
}

// Includes the Caps Lock keys sent by `set_caps_lock` and `go_home`.
std::uint64_t KeyPath::keys_sent() const { return state_->keys; }

std::vector<KeyPath::ShownCandidate> KeyPath::shown_page() const {
    std::vector<ShownCandidate> shown;
    // The pointer is held while the items are copied, so the result doesn't depend on the snapshot
    // afterwards. With no page loaded the list is empty.
    if (const Global::PageSnapshotPtr page = Global::load_page_snapshot())
        for (const Global::CandidatePageItem& item : page->items) shown.push_back({item.text, item.ipa, item.needs_choice});
    return shown;
}

// Leaves an empty list behind, so each commit is returned once.
std::vector<std::string> KeyPath::take_commits() { return std::exchange(state_->commits, {}); }

std::string KeyPath::composition() const {
    // Holds its own reference for the length of the call. No session gives an empty string, the
    // same as a session with no input.
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    return session ? session->input_text() : std::string();
}

// A reference into the state: it is valid only while this `KeyPath` lives, and it grows as more is
// played.
const std::vector<std::string>& KeyPath::escaped_exceptions() const { return state_->escaped; }

// ---- the seeded source ----

namespace {

// The openings of the prefix and local modes, codes of the other schemes and inputs that once
// ended the server.
constexpr const char* kPieces[] = {
    "rq",     "sj",   "xq",     "V",         "V123",  "V1+2*3", "v2024", "V3.5/0", "U",
    "Uzhong", "T",    "Trq",    "E",         "Exiao", "M",      "S",     "Sjt",    "J",
    "Jzg",    "Y",    "Yhello", "K",         "Kdz",   "R",      "Rkana", "R:",     "tone:",
    "code:",  "wqiy", "vbg",    "khkg",      "ggll",  "zzzz",   "hello", "nice",   "NIHAO",
    "nihaoI", "woV",  "AU.U",   "zhongguoI", "xi'an", "nihao'", "''",    ";",
};

// What may follow a run of syllables: a capital (a help letter, or a letter taken as one), or a
// v, a separator, a selection or a deletion.
constexpr std::string_view kCapitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Capitals whose letters begin no syllable: taken as letters, they leave input that splits into
// no syllables.
constexpr std::string_view kNoSyllableStart = "IUV";
constexpr std::string_view kAfterSyllables = "vV';` 1\b";

}  // namespace

// Produces `count` pieces, not bytes: a piece is a single key, a run of letters or syllables, or
// an action with its arguments. Successive calls continue the same random sequence. The
// distributions are those of the standard library, so one seed may give other bytes with another
// library.
std::vector<std::uint8_t> ActionSource::next(std::size_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count * 4);
    const auto below = [this](std::size_t n) {
        // Both bounds are inclusive, hence n - 1; n must not be 0, or the upper bound would wrap
        // round.
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    };
    const auto pick = [&below](std::string_view from) {
        return static_cast<std::uint8_t>(from[below(from.size())]);
    };
    const auto append = [&out](std::string_view text) {
        out.insert(out.end(), text.begin(), text.end());
    };
    const std::vector<std::string>& syllables = pinyin::syllable_list();
    for (std::size_t i = 0; i < count; ++i) {
        // A number out of a hundred, and the thresholds below are running totals: 30 in 100 are
        // syllable runs, 10 random letters, 6 the fixed pieces, and so on, which leaves 17 for the
        // other actions. Raising one threshold takes its share from the next branch.
        const std::size_t p = below(100);
        if (p < 30) {
            // A run of syllables, often as a new composition, sometimes with what may follow it.
            if (below(3) == 0) out.push_back(0x1B);
            for (std::size_t n = 1 + below(4); n > 0; --n)
                append(syllables[below(syllables.size())]);
            if (below(2) == 0) {
                // Of ten draws, four give I, U or V, three any capital and three one of the other
                // characters. Half of the runs get nothing after them.
                const std::size_t what = below(10);
                out.push_back(pick(what < 4   ? kNoSyllableStart
                                   : what < 7 ? kCapitals
                                              : kAfterSyllables));
            }
        } else if (p < 40) {
            for (std::size_t n = 1 + below(4); n > 0; --n)
                out.push_back(pick("abcdefghijklmnopqrstuvwxyz"));
        } else if (p < 46) {
            append(kPieces[below(std::size(kPieces))]);
        } else if (p < 50) {
            out.push_back(pick(kCapitals));
        } else if (p < 57) {
            out.push_back(pick("0123456789"));
        } else if (p < 63) {
            out.push_back(' ');
        } else if (p < 69) {
            out.push_back('\b');
        } else if (p < 73) {
            out.push_back('\n');
        } else if (p < 78) {
            out.push_back(0x1B);
        } else if (p < 83) {
            out.push_back(pick(";',./-=[]\\`~!@#$%^&*()_+{}|:\"<>?"));
        } else {
            // Any other action, with two argument bytes (those it does not read are played as
            // actions of their own). Those that reload files or rebuild the session come less
            // often: they cost a hundred keys each.
            Action action = static_cast<Action>(below(kActionCount));
            // Three times out of four an expensive action is drawn again, once, and may come up
            // expensive again. With 3 of 45 actions expensive, the share falls from 1 in 15 to 1
            // in 50.
            if (expensive(action) && below(4) != 0)
                action = static_cast<Action>(below(kActionCount));
            // The offset of 0x80 keeps the byte clear of the named keys: `ctrl_enter` is 9, which
            // without it would be played as a tab.
            out.push_back(static_cast<std::uint8_t>(0x80 + static_cast<std::size_t>(action)));
            // Two bytes follow whether or not the action reads them, so this function needs no
            // knowledge of how many arguments an action takes.
            out.push_back(static_cast<std::uint8_t>(below(256)));
            out.push_back(static_cast<std::uint8_t>(below(256)));
        }
    }
    return out;
}

// To be called before each run: it drops the actions and the key count of the previous one, so
// that a report speaks only of the current run. Without a sanitizer it still matters, as the
// recorded actions also go into the notes on escaped exceptions.
void describe_run_on_death(const std::string& text) {
    FlightRecord& r = flight_record();
    r.run = text;
    r.recent.clear();
    r.keys = 0;
#ifdef CORVANE_KEY_FUZZ_DEATH_CALLBACK
    // A static initializer runs once, so the callback is installed by the first call and later
    // calls only change the record it reads.
    static const bool installed = [] {
        __sanitizer_set_death_callback(print_flight_record);
        return true;
    }();
    (void)installed;
#endif
}

}  // namespace testsupport::key_fuzz
