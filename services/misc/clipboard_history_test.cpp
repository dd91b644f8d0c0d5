/*
 * Checks the clipboard history from its pure text functions up to a live listener. The first tests
 * pass strings through normalising, decoding and the JSON reader and writer; the fixture tests
 * then work on a private data folder whose config.toml is rewritten for each test with the history
 * switched on. Adding an entry depends on that file, so a test that changes the setting writes it
 * before it adds. DISPLAY is unset throughout the fixture, and the tests that need real copies
 * start an X server of their own and point DISPLAY at it.
 */
#include "services/misc/clipboard_history.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "config/config.h"
#include "config/private_folders_test_support.h"
#include "config/setters.h"
#include "platform/utf16.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/xvfb_clipboard_owner.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace clipboard_history {
namespace {

using namespace std::chrono_literals;

TEST(ClipboardHistoryText, NormalizeDropsTrailingCarriageReturnsAndCutsWholePairs) {
    const std::u16string pair = u"\U0001F600";
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string expected;
    };
    // With 3,999 units in front, the cut at 4,000 would fall between the two halves of the pair,
    // so the whole pair goes and 3,999 remain. With 3,998 the pair fills the last two places and
    // only the b is lost. In "CR LF kept" the last unit is the line feed, so the carriage return
    // before it is not trailing.
    const Case cases[] = {
        {"lone CR", u"abc\r", u"abc"},
        {"CR LF kept", u"abc\r\n", u"abc\r\n"},
        {"only CRs", u"\r\r", u""},
        {"NULs", std::u16string(u"a\0\0", 3), u"a"},
        {"5,000 units", std::u16string(5000, u'a'), std::u16string(4000, u'a')},
        {"pair across the cut", std::u16string(3999, u'a') + pair + u"b", std::u16string(3999, u'a')},
        {"pair before the cut", std::u16string(3998, u'a') + pair + u"b", std::u16string(3998, u'a') + pair},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_text(c.text), c.expected) << c.name;
}

TEST(ClipboardHistoryText, ACopiedTextEndsAtItsFirstNul) {
    // The lengths are given because a string built from a plain literal would itself end at the
    // NUL. In the fourth case the cut leaves E4 B8, two bytes of a three-byte sequence, which
    // together become one U+FFFD.
    const std::pair<std::string, std::u16string> cases[] = {
        {std::string("n1\0n2", 5), u"n1"},
        {std::string("\0n2", 3), u""},
        {std::string("a\r\0b", 4), u"a"},  // the cut first, then the trailing CR
        {std::string("\xe4\xb8\0x", 4), u"\uFFFD"},
        {"no NUL\r\n", u"no NUL\r\n"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(copied_text(bytes), text) << bytes;
}

TEST(ClipboardHistoryText, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    // One U+FFFD stands for a whole broken sequence, not for each byte: F0 9F gives one, and so do
    // the three bytes ED A0 80. FF and FE can start no sequence, so each gives its own.
    const std::pair<std::string, std::u16string> cases[] = {
        {"g\xf0\x9fh", u"g\uFFFDh"},
        {"\xff\xfe", u"\uFFFD\uFFFD"},
        {"\xed\xa0\x80x", u"\uFFFDx"},  // an encoded surrogate
        {"中\xe4\xb8", u"中\uFFFD"},
        {"ok", u"ok"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(text_of_bytes(bytes), text) << bytes;
        // The same bytes go raw between JSON quotes; none of them is a quote or a backslash, so
        // only the decoding is compared.
        EXPECT_EQ(parse_json("[\"" + bytes + "\"]"), History{text}) << bytes;
    }
}

TEST(ClipboardHistoryText, JsonLayoutEscapesAndReadsBack) {
    const History history{u"a\tb\"c\\d\ne\x01", u"中文"};
    const std::string json = to_json(history);
    EXPECT_EQ(json, "[\n  \"a\\tb\\\"c\\\\d\\ne\\u0001\",\n  \"中文\"\n]\n");
    EXPECT_EQ(parse_json(json), history);
    EXPECT_EQ(to_json({}), "[\n]\n");
}

TEST(ClipboardHistoryText, ParsingIsLenientAndKeepsWhatCameBeforeAFault) {
    struct Case {
        const char* name;
        std::string content;
        History expected;
    };
    // Reading stops at the first fault and does not resume: after the number 5 the well-formed "b"
    // is lost too, and \b counts as a fault although JSON allows it. A missing closing bracket
    // costs nothing, since the strings before it were complete. The literal with \x80 is split
    // because the b after it would be read as another hex digit.
    const Case cases[] = {
        {"only a bracket", "[", {}},
        {"null", "null", {}},
        {"a number among strings", "[\"a\", 5, \"b\"]", {u"a"}},
        {"empty strings skipped", " [\"a\",\"\",\"b\"", {u"a", u"b"}},
        {"unicode escapes", "[\"\\u00E9\\u0041\\/\"]", {u"éA/"}},
        {"unknown escape", "[\"a\", \"\\b\", \"c\"]", {u"a"}},
        {"short unicode escape", "[\"a\", \"\\u12\"]", {u"a"}},
        {"no closing quote", "[\"a\", \"b", {u"a"}},
        // Each escape is one unit: half of a pair, or a pair written as two escapes, is U+FFFD.
        {"lone surrogates", "[\"a\\ud800b\", \"\\uDC00\", \"\\ud83d\\ude00\"]",
         {u"a\uFFFDb", u"\uFFFD", u"\uFFFD\uFFFD"}},
        // Bytes that are not UTF-8 are U+FFFD too: a stray byte, a sequence cut short.
        {"not UTF-8", "[\"a\xff\x80" "b\", \"\xe4\xb8\"]", {u"a\uFFFD\uFFFDb", u"\uFFFD"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_json(c.content), c.expected) << c.name;
}

// The private folders are a base class, so root_ and data_ exist before SetUp uses them.
class ClipboardHistoryFile : public ::testing::Test, protected configtest::PrivateFolders {
protected:
    void SetUp() override { enable("clipboard_history = true"); }
    // The listener stops first, so that no copy is being recorded while the settings are replaced.
    void TearDown() override {
        listener.stop_listener();
        testsupport::fresh_settings();
    }
    // The settings file holds `line` in `table` as written, whatever the loader would make of it.
    void enable(const std::string& line, const std::string& table = "[utility]") {
        // The file is written last, so initialize neither sees the line nor writes over it. No
        // listener is handed over here; a test that wants the setters to drive it calls initialize
        // again.
        testsupport::fresh_settings();
        config::initialize(data_);
        testsupport::write_file(root_ / "config" / "config.toml", table + "\n" + line + "\n");
    }
    std::filesystem::path file() const { return data_.folder / kHistoryFileName; }

    // Keeps the tests off the clipboard of whoever runs them. Declared before the listener, it is
    // destroyed after it, so DISPLAY stays unset until the listener is gone.
    testsupport::ScopedEnv no_display{"DISPLAY", std::nullopt};
    HistoryListener listener;
};

TEST_F(ClipboardHistoryFile, NewestFirstOnceEachAtMostFifty) {
    EXPECT_TRUE(add_entry(u"A"));
    EXPECT_FALSE(add_entry(u"A"));  // the same copy twice writes once
    EXPECT_TRUE(add_entry(u"B"));
    // A is already saved but not in front, so it moves up and the file is written again.
    EXPECT_TRUE(add_entry(u"A"));
    EXPECT_EQ(load(), (History{u"A", u"B"}));
    // A lone carriage return normalises to an empty text, which is not recorded.
    EXPECT_FALSE(add_entry(u"\r"));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With A and B there are 52 texts for 50 places, so exactly those two oldest ones drop out and
    // t0 becomes the last.
    for (int i = 0; i < 50; ++i) add_entry(u"t" + platform::utf8_to_utf16(std::to_string(i)));
    const History full = load();
    ASSERT_EQ(full.size(), kMaxEntries);
    EXPECT_EQ(full.front(), u"t49");
    EXPECT_EQ(full.back(), u"t0");  // A and B pushed out

    EXPECT_TRUE(remove_entry(u"t7"));
    EXPECT_FALSE(remove_entry(u"t7"));
    EXPECT_EQ(load().size(), kMaxEntries - 1);
}

TEST_F(ClipboardHistoryFile, AnOversizedOrBrokenFileReadsAsEmptyAndIsReplaced) {
    struct Case {
        const char* name;
        std::string content;
    };
    // Each piece is 1,003 bytes, so the loop ends after 4,182 of them at 4,194,547 bytes, just
    // over the 4,194,304 of 4 MiB. The strings are well formed, so only the size can make the file
    // read as empty.
    std::string huge = "[";
    while (huge.size() <= (std::size_t{4} << 20)) huge += "\"" + std::string(1000, 'h') + "\",";
    const Case cases[] = {{"over 4 MiB", huge}, {"null", "null"}, {"control bytes", "\x01\x02"}};
    for (const Case& c : cases) {
        testsupport::write_file(file(), c.content);
        EXPECT_TRUE(load().empty()) << c.name;
        EXPECT_TRUE(add_entry(u"new")) << c.name;
        EXPECT_EQ(testsupport::read_file(file()), "[\n  \"new\"\n]\n") << c.name;
    }
}

TEST_F(ClipboardHistoryFile, TheSettingIsReadFromTheFile) {
    // ' ON ' is off because trimming comes before unquoting: the spaces inside the quotes stay,
    // and " on " is not "on". A table header followed by a comment is not recognised, nor are the
    // dotted key and the inline table, though all three are valid TOML.
    struct Case {
        const char* line;
        const char* table;
        bool on;
    };
    // Read line by line, as the settings file says it, not as TOML would read it.
    const Case cases[] = {
        {"clipboard_history = \"Yes\"", "[utility]", true},
        {"clipboard_history = ' ON '", "[utility]", false},
        {"clipboard_history = 'on'  # recorded", "[utility]", true},
        {"clipboard_history = yes", "[utility]", true},
        {"clipboard_history = 1", "[utility]", true},
        {"clipboard_history = 2", "[utility]", false},
        {"clipboard_history = true", "[other]", false},
        {"clipboard_history = true", "[utility] # the table", false},
        {"# clipboard_history = true", "[utility]", false},
        {"clipboard_history = false", "[utility]", false},
        {"utility.clipboard_history = true", "", false},
        {"utility = { clipboard_history = true }", "", false},
    };
    for (const Case& c : cases) {
        enable(c.line, c.table);
        EXPECT_EQ(is_enabled_in_settings(), c.on) << c.line << " in " << c.table;
        EXPECT_EQ(add_entry(u"x"), c.on) << c.line;
        // An x left in front would make the next add_entry return false as a repeated copy,
        // whatever the setting says.
        std::filesystem::remove(file());
    }
    std::filesystem::remove(root_ / "config" / "config.toml");
    EXPECT_FALSE(is_enabled_in_settings());
}

// The history's own edit of config.toml: only the value of the setting's line changes, else the
// line or the table is added; what it writes reads back as written.
TEST_F(ClipboardHistoryFile, WritingTheSettingEditsOnlyItsLine) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nullopt: no config.toml
        bool on;
        std::string after;
    };
    // The spaces around the value, its comment and the CR LF survive, while quotes go with the old
    // value. A commented-out header or setting does not count as one. A new table is set off by an
    // empty line, which is why a file made from nothing begins with a line feed.
    const Case cases[] = {
        {"value with a comment", "[utility]\nclipboard_history = false   # kept\r\n", true,
         "[utility]\nclipboard_history = true   # kept\r\n"},
        {"CR LF, quoted", "[utility]\r\nclipboard_history=  'yes'  \r\n[other]\n", false,
         "[utility]\r\nclipboard_history=  false  \r\n[other]\n"},
        {"first in its table", "# [utility]\n[utility]\nx = 1\n# clipboard_history = false\n", true,
         "# [utility]\n[utility]\nclipboard_history = true\nx = 1\n# clipboard_history = false\n"},
        {"header without a line end", "[general]\na = 1\n[utility]", true,
         "[general]\na = 1\n[utility]\nclipboard_history = true\n"},
        {"only in another table", "[other]\nclipboard_history = true\n", false,
         "[other]\nclipboard_history = true\n\n[utility]\nclipboard_history = false\n"},
        {"byte-order mark", "\xEF\xBB\xBF[utility]\nclipboard_history = false\n", true,
         "\xEF\xBB\xBF[utility]\nclipboard_history = true\n"},
        {"no file", std::nullopt, true, "\n[utility]\nclipboard_history = true\n"},
    };
    const std::filesystem::path settings = root_ / "config" / "config.toml";
    for (const Case& c : cases) {
        // Clears what SetUp or the case before left, so that the case without a file really starts
        // with none.
        std::filesystem::remove(settings);
        if (c.before) testsupport::write_file(settings, *c.before);
        ASSERT_TRUE(write_enabled_setting(c.on)) << c.name;
        EXPECT_EQ(testsupport::read_file(settings), c.after) << c.name;
        EXPECT_EQ(is_enabled_in_settings(), c.on) << c.name;
    }
}

TEST_F(ClipboardHistoryFile, SwitchingItselfWritesTheSettingAndFollowsIt) {
    const std::filesystem::path settings = root_ / "config" / "config.toml";
    enable("clipboard_history = false");
    // True even though no listener can start without a display: the result tells whether the
    // setting was written.
    ASSERT_TRUE(listener.set_enabled(true));
    EXPECT_TRUE(is_enabled_in_settings());
    EXPECT_TRUE(add_entry(u"A"));
    ASSERT_TRUE(listener.set_enabled(false));
    EXPECT_FALSE(is_enabled_in_settings());
    EXPECT_EQ(testsupport::read_file(file()), "[\n]\n");
    EXPECT_FALSE(listener.listener_running());

    // A settings file it cannot read is left alone, and so is the history.
    enable("clipboard_history = true");
    ASSERT_TRUE(add_entry(u"B"));
    std::filesystem::remove(settings);
    // A directory under that name cannot be read as a file, whatever rights the tests run with.
    std::filesystem::create_directory(settings);
    EXPECT_FALSE(listener.set_enabled(false));
    EXPECT_TRUE(std::filesystem::is_directory(settings));
    EXPECT_EQ(testsupport::read_file(file()), "[\n  \"B\"\n]\n");
    // Removed here so that TearDown does not find a directory where the settings file belongs.
    std::filesystem::remove(settings);
}

TEST_F(ClipboardHistoryFile, ModificationTimesOfTheTwoFiles) {
    using namespace std::chrono;
    const std::filesystem::path settings = root_ / "config" / "config.toml";
    ASSERT_TRUE(add_entry(u"A"));
    const sys_seconds stamp{seconds{1'700'000'000}};
    // file_clock need not count from 1970, so the stamp is converted. The two files differ by 5
    // seconds, which would show one being read in place of the other.
    std::filesystem::last_write_time(settings, file_clock::from_sys(stamp));
    std::filesystem::last_write_time(file(), file_clock::from_sys(stamp + 5s));
    EXPECT_EQ(settings_modified_time(), std::int64_t{1'700'000'000} * 1'000'000'000);
    EXPECT_EQ(history_modified_time(), std::int64_t{1'700'000'005} * 1'000'000'000);
    std::filesystem::remove(settings);
    std::filesystem::remove(file());
    EXPECT_EQ(settings_modified_time(), 0);
    EXPECT_EQ(history_modified_time(), 0);
}

TEST_F(ClipboardHistoryFile, WithoutADisplayThereIsNoListenerAndOneLineSaysWhy) {
    testsupport::LogCapture log;
    listener.stop_listener();
    listener.set_listener_running(true);
    // The second start fails for the same reason and adds no second log line.
    listener.set_listener_running(true);
    EXPECT_FALSE(listener.listener_running());
    EXPECT_EQ(log.count("clipboard: no listener: no display"), 1u);
}

TEST_F(ClipboardHistoryFile, SwitchingOffEmptiesTheFileAndCreatesNone) {
    // The third argument hands over the listener, through which the setter empties the history and
    // stops the listening.
    config::initialize(data_, {}, &listener);  // as the server starts
    ASSERT_TRUE(config::set_clipboard_history(false));
    // There was no history file yet, and emptying does not make one; further down, with an entry
    // saved, the file stays as an empty list.
    EXPECT_FALSE(std::filesystem::exists(file()));
    ASSERT_TRUE(config::set_clipboard_history(true));
    ASSERT_TRUE(add_entry(u"A"));
    ASSERT_TRUE(config::set_clipboard_history(false));
    EXPECT_EQ(testsupport::read_file(file()), "[\n]\n");
    EXPECT_FALSE(listener.listener_running());
}

TEST_F(ClipboardHistoryFile, CopiesUnderAPrivateDisplayLandInTheFile) {
    testsupport::XvfbServer xvfb;
    std::optional<testsupport::ScopedEnv> display;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    // Set before the owner and the listener are started, as neither is told which display to use.
    display.emplace("DISPLAY", xvfb.display());
    testsupport::ClipboardOwner owner;
    // Copied before the listener starts, this text is in none of the expected histories: only
    // later copies are recorded.
    owner.copy_text("there before");
    listener.set_listener_running(true);
    ASSERT_TRUE(listener.listener_running());
    const auto expect_history = [&](const History& expected) {
        // The listener records a copy some time after it is made, so the history is polled first;
        // the comparison after it shows the difference if the wait was in vain.
        testsupport::poll_until([&] { return load() == expected; });
        EXPECT_EQ(load(), expected);
    };
    owner.copy_text("A");
    expect_history({u"A"});
    owner.copy_text("B");
    expect_history({u"B", u"A"});
    // An image and a text marked secret never land, whether the listener reads them or only the
    // copy after them (its own tests show that each is read and skipped).
    owner.copy({{"image/png", "\x89PNG"}});
    owner.copy({{"UTF8_STRING", "pw"}, {"x-kde-passwordManagerHint", "secret"}});
    owner.copy_text("A");
    expect_history({u"A", u"B"});
    owner.copy_text("C\r");
    expect_history({u"C", u"A", u"B"});
    // Bytes that are not UTF-8 read as U+FFFD, as the history file's own reader reads them.
    owner.copy_text("g\xf0\x9fh");
    expect_history({u"g\uFFFDh", u"C", u"A", u"B"});
    EXPECT_EQ(parse_json("[\"g\xf0\x9fh\"]"), History{u"g\uFFFDh"});
    // A copy over the 1 MiB that is read: its first 4,000 units.
    std::string huge;
    // 400,000 characters of three bytes make 1,200,000 bytes, over the 1,048,576 that are read.
    // The 4,000 units kept need only the first 12,000 bytes, so where the reading breaks off does
    // not show.
    for (int i = 0; i < 400000; ++i) huge += "中";
    owner.copy_text(huge);
    expect_history({std::u16string(4000, u'中'), u"g\uFFFDh", u"C", u"A", u"B"});
    listener.stop_listener();
    EXPECT_FALSE(listener.listener_running());
}

TEST_F(ClipboardHistoryFile, ACopyIsTakenUpToItsFirstNul) {
    testsupport::XvfbServer xvfb;
    std::optional<testsupport::ScopedEnv> display;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    display.emplace("DISPLAY", xvfb.display());
    testsupport::ClipboardOwner owner;
    listener.set_listener_running(true);
    ASSERT_TRUE(listener.listener_running());
    const auto expect_history = [&](const History& expected) {
        testsupport::poll_until([&] { return load() == expected; });
        EXPECT_EQ(load(), expected);
    };
    owner.copy_text(std::string("n1\0n2", 5));
    expect_history({u"n1"});
    owner.copy_text(std::string("A\0", 2));
    expect_history({u"A", u"n1"});
    // Cut at the NUL, this is n1 again, so the older entry moves to the front and no third one
    // appears.
    owner.copy_text(std::string("n1\0n3", 5));
    expect_history({u"n1", u"A"});
}

}  // namespace
}  // namespace clipboard_history
