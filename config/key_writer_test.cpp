/*
 * Exercises config key editing at two levels. The first tests work on strings alone: they walk key
 * lines, replace or append a value, quote strings, and compare the parsed document before and
 * after an edit. The KeyWriterTest cases then save to a real config.toml under a private root and
 * look at three results: the bytes on disk, the messages recorded by the candidate host, and the
 * refusal text, which is handed out once. A refused write must change nothing, so the refusal
 * tests compare what is at the path with what was there before the call.
 */
#include "config/key_writer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/change_broadcast.h"
#include "config/config.h"
#include "config/credential_protection.h"
#include "config/private_folders_test_support.h"
#include "config/sections/general.h"
#include "config/writer_test_fixture.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "platform/window_messages.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
namespace fs = std::filesystem;

// ---- text tools ----

std::vector<std::string> key_lines(const std::string& text) {
    std::vector<std::string> out;
    // A key line becomes "table|key|value", with the value cut out of text by the byte offsets b
    // and e. e is one past the last byte, so a wrong span shows up as wrong text.
    config::for_each_key_line(
        text, [&](const std::string& table, const std::string& key, size_t b, size_t e) {
            out.push_back(table + "|" + key + "|" + text.substr(b, e - b));
        });
    return out;
}

// Key names come back as spelled, so 'q' keeps its quotes and x.y stays whole, while the header [
// u ] is given as u. The byte order mark must not hide the first header. Not reported are the
// commented f, the text inside c and d that looks like keys, and h, which has no value.
TEST(KeyLines, ValueSpansFollowTheirKind) {
    const std::string text =
        "\xEF\xBB\xBF[t]\n"
        "a = 9 # note\r\n"
        "b = \"x # y\" # z\n"
        "c = [\n  \"q\", # d = 1\n  [1, 2],\n]\n"
        "d = \"\"\"\ne = 5\n\"\"\"\n"
        "'q' = 1\n"
        "x.y = 2\n"
        "# f = 3\n"
        "[ u ]\n"
        "g=\t'lit'\n"
        "h =\n";
    EXPECT_THAT(
        key_lines(text),
        testing::ElementsAre("t|a|9", "t|b|\"x # y\"", "t|c|[\n  \"q\", # d = 1\n  [1, 2],\n]",
                             "t|d|\"\"\"\ne = 5\n\"\"\"", "t|'q'|1", "t|x.y|2", "u|g|'lit'"));
}

// Without a closing bracket or triple quote the value runs to the end of the text: 15 and 17 are
// the full lengths. An open one-line string stops at the newline, at 4 + 5 = 9, so b stays a line
// of its own. Trailing blanks are left out: the 1 at offset 4 gives the end 5.
TEST(KeyLines, UnclosedValuesRunToTheirEnd) {
    EXPECT_EQ(config::find_value_end("a = [1, 2\nb = 3", 4), 15u);
    EXPECT_EQ(config::find_value_end("a = \"\"\"open\nb = 1", 4), 17u);
    EXPECT_EQ(config::find_value_end("a = \"open\nb = 1", 4), 9u);
    EXPECT_EQ(config::find_value_end("a = 1  \t", 4), 5u);
}

TEST(KeyLines, InlineTablesAndQuoteRunsAreRead) {
    // TOML lets a multi-line string end in up to two quotes of its own, so the four quotes after x
    // and the five after y all belong to the value. An inline table may span lines through a
    // string or array in it, but the unclosed one in open ends with its line, so that after is
    // still found.
    const std::string text =
        "[general]\n"
        "note = { k = '''\ndiagnostic_log = false\n''' }\n"
        "list = [\"\"\"x\"\"\"\"\", '''y''''']\n"
        "deep = { a = [\n  1,\n], b = { c = \"}\" } } # c\n"
        "open = { a = 1 \r\n"
        "after = 1\n";
    EXPECT_THAT(key_lines(text),
                testing::ElementsAre("general|note|{ k = '''\ndiagnostic_log = false\n''' }",
                                     "general|list|[\"\"\"x\"\"\"\"\", '''y''''']",
                                     "general|deep|{ a = [\n  1,\n], b = { c = \"}\" } }",
                                     "general|open|{ a = 1", "general|after|1"));
}

// A walk looks at each byte a bounded number of times: long files cost their length, not its
// square (which for this file would be hours).
TEST(KeyLines, LongFilesCostTheirLength) {
    constexpr int kLines = 200000;
    std::string text = "[t]\n";
    for (int i = 0; i < kLines; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "[u]\n";
    int seen = 0;
    config::for_each_key_line(text, [&](const std::string&, const std::string&, size_t, size_t) {
        ++seen;
    });
    EXPECT_EQ(seen, kLines);
    // k199999 is the last of the 200000 keys in t, so it is found only at the far end of the
    // table. The appended key must then land behind it and still before [u].
    ASSERT_TRUE(config::replace_key_value(text, "t", "k199999", "-1"));
    ASSERT_TRUE(config::append_key_value(text, "t", "last", "1"));
    EXPECT_TRUE(text.ends_with("k199999 = -1\nlast = 1\n[u]\n"));
}

TEST(KeyLines, LaterLinesOfOneKeyWin) {
    // Three key lines make two entries: the later a of t overwrites the earlier one, and the a of
    // u is a separate key. TOML itself refuses the repeated a, so this is about the line reader
    // alone.
    const auto map = config::read_key_values("[t]\na = 1\na = 2\n[u]\na = 3\n");
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(config::composite_key("t", "a")), "2");
    EXPECT_EQ(map.at(config::composite_key("u", "a")), "3");
}

TEST(KeyLines, CompositeKeysSplitAtTheFirstSeparator) {
    using Parts = std::pair<std::string, std::string>;
    // The last case nests one composite in another: splitting takes off only t, and the rest keeps
    // its separator as part of the key.
    const std::pair<std::string, Parts> cases[] = {
        {config::composite_key("t", "a"), {"t", "a"}},
        {config::composite_key("", "a"), {"", "a"}},
        {config::composite_key("t", ""), {"t", ""}},
        {"a", {"", "a"}},  // no separator: a key outside any table
        {config::composite_key("t", config::composite_key("a", "b")),
         {"t", config::composite_key("a", "b")}},
    };
    for (const auto& [composite, parts] : cases)
        EXPECT_EQ(config::split_composite_key(composite), parts);
}

TEST(ReplaceKeyValue, OnlyTheValueBytesChange) {
    std::string text = "# head\r\n[t]\r\na = 1 # c\r\nb = 2\r\n";
    // The \r\n endings and the comment behind the value must survive, since only the span of the
    // value is swapped.
    ASSERT_TRUE(config::replace_key_value(text, "t", "a", "2"));
    EXPECT_EQ(text, "# head\r\n[t]\r\na = 2 # c\r\nb = 2\r\n");

    // The old value covers four lines, from [ to ], and all of it gives way to [3]. The v = 7
    // inside the string of w looks like the same key but stays.
    std::string multi = "[t]\nv = [\n 1,\n 2,\n]\nw = '''\nv = 7\n'''\n";
    ASSERT_TRUE(config::replace_key_value(multi, "t", "v", "[3]"));
    EXPECT_EQ(multi, "[t]\nv = [3]\nw = '''\nv = 7\n'''\n");

    std::string inner = "[t]\nw = '''\nv = 7\n'''\n";
    EXPECT_FALSE(config::replace_key_value(inner, "t", "v", "1"))
        << "a line inside a string is not a key line";

    // The key exists, but only in u; a key of the same name in another table is no match.
    std::string other_table = "[u]\na = 1\n[t]\nb = 1\n";
    EXPECT_FALSE(config::replace_key_value(other_table, "t", "a", "2"));
    std::string root = "a = 1\n[t]\na = 2\n";
    ASSERT_TRUE(config::replace_key_value(root, "", "a", "3")) << "the root table is the empty name";
    EXPECT_EQ(root, "a = 3\n[t]\na = 2\n");
    std::string only_in_a_table = "[t]\na = 2\n";
    EXPECT_FALSE(config::replace_key_value(only_in_a_table, "", "a", "3"));
    // A header opens the table TOML reads from it, quoted or spaced.
    for (const std::string header : {"[\"t\"]", "[ 't' ]", "[\"u\" . v]"}) {
        // The third header names v inside u, so its section is u.v; the first two both name t.
        const std::string section = header == "[\"u\" . v]" ? "u.v" : "t";
        std::string quoted = header + "\na = 1\n";
        ASSERT_TRUE(config::replace_key_value(quoted, section, "a", "2")) << header;
        EXPECT_EQ(quoted, header + "\na = 2\n");
    }
    std::string near_miss = "[\"t.u\"]\na = 1\n";
    EXPECT_FALSE(config::replace_key_value(near_miss, "t.u", "a", "2")) << "one key, not t then u";
    // With only blanks after the equals sign there is no value span to replace, so the call fails
    // and the text keeps its bytes.
    std::string empty_value = "[t]\na =  \n";
    EXPECT_FALSE(config::replace_key_value(empty_value, "t", "a", "2"));
    EXPECT_EQ(empty_value, "[t]\na =  \n");
}

TEST(AppendKeyValue, InsertsAtTheEndOfItsTableOrAppendsTheTable) {
    struct Case {
        std::string before, section, after;
    };
    // k goes behind everything that precedes the next header, blank lines and comments included,
    // and a missing final newline is added first. A [u] within a comment or a string, or a [1]
    // within an array, does not count as a header. Added lines end in \n even where the file uses
    // \r\n.
    const std::vector<Case> cases = {
        {"[t]\na = 1\n\n# end of t\n[u]\nb = 2\n", "t",
         "[t]\na = 1\n\n# end of t\nk = 0\n[u]\nb = 2\n"},
        {"[t]\na = 1\n[u]\nb = 2", "u", "[t]\na = 1\n[u]\nb = 2\nk = 0\n"},
        {"[t]", "t", "[t]\nk = 0\n"},
        {"[t]\na = 1", "u", "[t]\na = 1\n[u]\nk = 0\n"},
        {"", "u", "[u]\nk = 0\n"},
        {"# see [u]\ns = \"[u]\"\n", "u", "# see [u]\ns = \"[u]\"\n[u]\nk = 0\n"},
        {"\xEF\xBB\xBF[u]\r\na = 1\r\n", "u", "\xEF\xBB\xBF[u]\r\na = 1\r\nk = 0\n"},
        {"[u]\nv = [\n[1],\n]\n[w]\n", "u", "[u]\nv = [\n[1],\n]\nk = 0\n[w]\n"},
        {"[\"u\"]\na = 1\n[w]\n", "u", "[\"u\"]\na = 1\nk = 0\n[w]\n"},
        // The root table: before the first header, or at the end.
        {"# head\na = 1\n[t]\nb = 2\n", "", "# head\na = 1\nk = 0\n[t]\nb = 2\n"},
        {"a = 1", "", "a = 1\nk = 0\n"},
        {"", "", "k = 0\n"},
    };
    for (const Case& c : cases) {
        std::string text = c.before;
        EXPECT_TRUE(config::append_key_value(text, c.section, "k", "0"));
        EXPECT_EQ(text, c.after) << c.before;
    }
}

TEST(QuoteTomlString, EscapesTheFiveAndCopiesTheRest) {
    // The five are the double quote, backslash, tab, newline and carriage return. The form feed
    // and the multi-byte character go through as raw bytes.
    EXPECT_EQ(config::quote_toml_string("a\"b\\c\td\ne\rf\x0cg中"),
              "\"a\\\"b\\\\c\\td\\ne\\rf\x0cg中\"");
    // TOML allows no raw form feed in a string, so the quoted text still does not parse. The
    // literal is split in two because a hex escape takes in every hex digit after it, and the f
    // and e of "feed" would join \x0c.
    EXPECT_FALSE(config::is_valid_toml("v = " + config::quote_toml_string("form\x0c"
                                                                          "feed")));
    EXPECT_FALSE(config::is_valid_toml(""));
    EXPECT_TRUE(config::is_valid_toml("# only a comment\n"));
}

TEST(EditHoldsExactly, OnlyTheIntendedChangePasses) {
    struct Case {
        std::string before, after;
        std::vector<config::ConfigKeyWrite> writes;
        bool holds;
    };
    // Both texts are compared as parsed, not as spelled: 'x' satisfies "x", but the string "1"
    // does not satisfy the number 1. When one key is written twice the last write counts, hence 3
    // in the third case. The others fail because the value did not change, another key appeared, k
    // landed in u instead of t, the change fell inside a string, or the result does not parse.
    const std::vector<Case> cases = {
        {"[t]\na = 1\n", "[t]\na = 2\n", {{"t", "a", "2"}}, true},
        {"[t]\na = 1\n", "[t]\na = 1\n[u.v]\nk = 'x'\n", {{"u.v", "k", "\"x\""}}, true},
        {"[t]\na = 1\n", "[t]\na = 3\n", {{"t", "a", "2"}, {"t", "a", "3"}}, true},
        {"[t]\na = 1\n", "[t]\na = 1\n", {{"t", "a", "2"}}, false},
        {"[t]\na = 1\n", "[t]\na = 2\nb = 1\n", {{"t", "a", "2"}}, false},
        {"[t]\na = 1\n[u]\n", "[t]\na = 1\n[u]\nk = 1\n", {{"t", "k", "1"}}, false},
        {"[t]\ns = '''\na = 1\n'''\n", "[t]\ns = '''\na = 2\n'''\n", {{"t", "a", "2"}}, false},
        {"[t]\na = 1\n", "[t]\na = \"1\"\n", {{"t", "a", "1"}}, false},
        {"[t]\na = 1\n", "[t]\na = 2\n[", {{"t", "a", "2"}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config::edit_holds_exactly(c.before, c.after, c.writes), c.holds) << c.after;
}

// ---- the writer ----

class KeyWriterTest : public testing::Test, protected configtest::PrivateFolders {
protected:
    // The settings are reset before initialize, so the test does not start from those of an
    // earlier one. candidate_host_ is declared further down but is complete here, as members are
    // built before the constructor body runs.
    KeyWriterTest() {
        testsupport::fresh_settings();
        config::initialize(data_, {}, nullptr, &candidate_host_);
    }
    // The destructor body runs before the members go, so the reset happens while the candidate
    // host given to initialize still exists.
    ~KeyWriterTest() override { testsupport::fresh_settings(); }

    fs::path config_file() const { return root_ / "config" / "config.toml"; }
    fs::path template_file() const { return root_ / "config" / "config.default.toml"; }

    writertest::RecordingCandidateHost candidate_host_;
    // Binds to a part of candidate_host_ and so must be declared after it: members are built in
    // order of declaration.
    std::vector<std::pair<unsigned, std::uintptr_t>>& posts_ = candidate_host_.posts;
};

TEST_F(KeyWriterTest, RewritesInPlaceAndAnnounces) {
    testsupport::write_file(config_file(), "# mine\r\n[t]\r\na = 1 # c\r\n\r\n[u]\r\nz = 'q'\r\n");
    // Four writes give one message. a is replaced in place, b goes to the end of t just before
    // [u], and [v] is created once for both x and y. Old lines keep their \r\n, added ones end in
    // \n.
    ASSERT_TRUE(config::write_keys(
        {{"t", "a", "2"}, {"t", "b", "true"}, {"v", "x", "1"}, {"v", "y", "\"s\""}}));
    EXPECT_EQ(
        read_file(config_file()),
        "# mine\r\n[t]\r\na = 2 # c\r\n\r\nb = true\n[u]\r\nz = 'q'\r\n[v]\nx = 1\ny = \"s\"\n");
    EXPECT_THAT(posts_, testing::ElementsAre(std::pair<unsigned, std::uintptr_t>(platform::kConfigChangedMessage, 0)));
    EXPECT_FALSE(config::reload_if_changed()) << "the writer's own save is not a change";
    struct stat st {};
    ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
    // The mask drops the file type bits; what remains lets only the owner read and write the saved
    // file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeyWriterTest, RefusedWritesLeaveTheFileAlone) {
    // The quotes around a matter: the line walk knows the key by its spelling, quotes included,
    // and does not match it with a bare a, though TOML reads both as one key.
    const std::string original = "[t]\n\"a\" = 1\nb = 2\n";
    testsupport::write_file(config_file(), original);
    const std::vector<config::ConfigKeyWrite> refused[] = {
        {{"t", "b",
          config::quote_toml_string("form\x0c"
                                    "feed")}},
        {{"t", "a", "3"}},                     // duplicates the quoted key
        {{"t", "b", "3"}, {"t", "c d", "1"}},  // not a bare key: nothing of the list is written
        {{"t", "b", "1\n[x]\ny = 2"}},         // more than one value
        {{"t]\n[x", "b", "1"}},
        {{"t", "b", ""}},
    };
    for (const auto& writes : refused) EXPECT_FALSE(config::write_keys(writes));
    // One check after all six lists is enough: had any been written, even in part, the text would
    // differ.
    EXPECT_EQ(read_file(config_file()), original);
    EXPECT_TRUE(posts_.empty());
}

TEST_F(KeyWriterTest, MissingOrEmptyFileStartsFromTheTemplate) {
    // Without a file or a template there is nothing to start from, and the failed write must not
    // create config.toml.
    EXPECT_FALSE(config::write_key("t", "a", "1")) << "neither file exists";
    EXPECT_FALSE(fs::exists(config_file()));
    testsupport::write_file(template_file(), "# template\n[t]\na = 0\n");
    ASSERT_TRUE(config::write_key("t", "a", "1"));
    EXPECT_EQ(read_file(config_file()), "# template\n[t]\na = 1\n");
    // An empty file is treated like a missing one: the template's comment line comes back, with
    // the new value already put in.
    testsupport::write_file(config_file(), "");
    ASSERT_TRUE(config::write_key("t", "a", "2"));
    EXPECT_EQ(read_file(config_file()), "# template\n[t]\na = 2\n");
}

TEST_F(KeyWriterTest, CorruptFileIsNeverReplaced) {
    testsupport::write_file(template_file(), "[t]\na = 0\n");
    // The line of a could be found and replaced, but the last line does not parse. Falling back to
    // the template would lose the other lines, so the write has to fail with the whole text kept.
    const std::string corrupt = "[t]\na = 1\ntoken = \"secret\"\nbroken = = \n";
    testsupport::write_file(config_file(), corrupt);
    EXPECT_FALSE(config::write_key("t", "a", "2"));
    EXPECT_EQ(read_file(config_file()), corrupt);
}

// Valid TOML that a line editor easily misreads: the write must land where toml++ reads it, or
// be refused with the file as it was; never a success that leaves the old value.
TEST_F(KeyWriterTest, OddLayoutsGetTheValueWhereTomlReadsItOrAreRefused) {
    // In the first text the diagnostic_log line is part of a string. In the other two the string
    // closes with one quote more than it opened with; the extra quote is content, and a reader
    // that stops at the third takes the fourth for a new string and loses the end of list.
    const std::string texts[] = {
        "[general]\nnote = { k = '''\ndiagnostic_log = false\n''' }\n[input]\nx = 1\n",
        "[general]\nlist = [\"\"\"a\"\"\"\"]\n[input]\nx = 1\n",
        "[general]\nlist = ['''a''''] # ]\n[input]\nx = 1\n",
    };
    for (const std::string& text : texts) {
        testsupport::write_file(config_file(), text);
        // Either outcome passes, but not a mix: false demands the same bytes, true demands that
        // the parsed document differs by this one value alone.
        if (!config::write_key("general", "diagnostic_log", "true")) {
            EXPECT_EQ(read_file(config_file()), text) << "refused, and untouched";
            continue;
        }
        const std::string after = read_file(config_file());
        EXPECT_TRUE(config::edit_holds_exactly(text, after, {{"general", "diagnostic_log", "true"}}))
            << after;
    }
}

TEST_F(KeyWriterTest, RefusalsSayWhy) {
    testsupport::write_file(config_file(), "[t]\na = 1\n");
    ASSERT_TRUE(config::write_key("t", "a", "2"));
    // A write that succeeds leaves no reason behind.
    EXPECT_EQ(config::take_write_refusal(), "");
    EXPECT_FALSE(config::write_key("t", "a", config::quote_toml_string("\x0c")));
    // The reason names the key as its section and name joined by a dot.
    EXPECT_THAT(config::take_write_refusal(), testing::HasSubstr("t.a"));
    EXPECT_EQ(config::take_write_refusal(), "") << "taken once";

    // A key the line tools cannot see is added a second time; the file is at fault, not the value.
    for (const char* text : {"[input]\n\"schema\" = \"wubi\"\n", "input.schema = \"wubi\"\n",
                             "input = { schema = \"wubi\" }\n"}) {
        testsupport::write_file(config_file(), text);
        // TOML already reads input.schema from each of these texts, through a quoted key, a dotted
        // key at the root or an inline table, so one more line for it would clash.
        EXPECT_FALSE(config::write_key("input", "schema", "\"quanpin\"")) << text;
        EXPECT_EQ(config::take_write_refusal(),
                  "config.toml is laid out in a way the editor cannot follow around input.schema; "
                  "edit it by hand")
            << text;
        EXPECT_EQ(read_file(config_file()), text);
    }
}

// The loader reads config.toml only up to its cap: a save past it would leave every setting at
// its default.
TEST_F(KeyWriterTest, AWriteThatTakesTheFilePastTheReadCapIsRefused) {
    const std::string original = "[ai_assistant]\nprompt_custom_1 = \"\"\n";
    testsupport::write_file(config_file(), original);
    // The two quotes are there already: one byte more than the cap leaves room for.
    const std::string value(platform::kMaxUserFileSize - original.size() + 1, 't');
    EXPECT_FALSE(
        config::write_key("ai_assistant", "prompt_custom_1", config::quote_toml_string(value)));
    EXPECT_EQ(config::take_write_refusal(),
              "config.toml could not be saved: it would hold 16777217 bytes, more than the "
              "16777216 it is read back with");
    EXPECT_TRUE(read_file(config_file()) == original) << "untouched";  // not 16 MiB printed
    EXPECT_TRUE(posts_.empty());
    EXPECT_TRUE(config::load_settings());
}

// Whatever sits at the path of config.toml without being a readable regular file is refused
// at once (a FIFO is not waited on while the settings lock is held) and left in place.
TEST_F(KeyWriterTest, SpecialFilesAreRefusedNotReplaced) {
    testsupport::write_file(template_file(), "[t]\na = 0\n");
    // Opening a FIFO for reading normally blocks until a writer opens it, so a save that did not
    // look at the file type would hang here.
    ASSERT_EQ(::mkfifo(config_file().c_str(), 0600), 0);
    EXPECT_FALSE(config::write_key("t", "a", "1"));
    EXPECT_TRUE(fs::is_fifo(config_file()));
    EXPECT_THAT(config::take_write_refusal(), testing::HasSubstr("regular file"));
    // The path must be free again, as create_symlink fails on an existing entry.
    fs::remove(config_file());

    // /dev/zero has no end of file, so reading it to the end would not stop. The link leads to a
    // device, not a regular file, and both saving and loading must fail.
    fs::create_symlink("/dev/zero", config_file());
    EXPECT_FALSE(config::write_key("t", "a", "1"));
    EXPECT_TRUE(fs::is_symlink(config_file()));
    EXPECT_FALSE(config::load_settings());
}

TEST_F(KeyWriterTest, ReadOnlyFileIsSavedWritable) {
    testsupport::write_file(config_file(), "[t]\na = 1\n");
    // Leaves only the owner's read bit, 0400. The save must work all the same and give the file
    // its owner write bit back.
    fs::permissions(config_file(), fs::perms::owner_read);
    ASSERT_TRUE(config::write_key("t", "a", "2"));
    EXPECT_EQ(read_file(config_file()), "[t]\na = 2\n");
    EXPECT_TRUE((fs::status(config_file()).permissions() & fs::perms::owner_write) !=
                fs::perms::none);
    // No temporary file may stay behind next to the saved one.
    EXPECT_FALSE(fs::exists(config_file().string() + ".tmp"));
}

TEST_F(KeyWriterTest, CredentialsAreSealedOnTheWay) {
    testsupport::write_file(config_file(), "[ai_assistant]\ntoken = \"\"\n");
    // Of these two keys only token is sealed. token_x is stored as given, which shows that a name
    // merely starting with token is not enough.
    ASSERT_TRUE(config::write_keys({{"ai_assistant", "token", config::quote_toml_string("sk-live")},
                                    {"ai_assistant", "token_x", "\"<x>\""}}));
    const auto map = config::read_key_values(read_file(config_file()));
    const std::string sealed = map.at(config::composite_key("ai_assistant", "token"));
    ASSERT_THAT(sealed, testing::MatchesRegex("\"dpapi:[A-Za-z0-9+/=]+\""));
    // The stored value includes its TOML quotes, so one byte is taken off at each end before
    // unprotect.
    EXPECT_EQ(credential::unprotect(sealed.substr(1, sealed.size() - 2)), "sk-live");
    EXPECT_EQ(map.at(config::composite_key("ai_assistant", "token_x")), "\"<x>\"");

    // An already sealed value is written as it is, not sealed twice.
    ASSERT_TRUE(config::write_key("ai_assistant", "token", sealed));
    EXPECT_EQ(config::read_key_values(read_file(config_file()))
                  .at(config::composite_key("ai_assistant", "token")),
              sealed);
}

// A config.toml linked in from a folder of the user's own is edited where the link leads and
// stays a link; a link that leads nowhere is refused, saying why, in the log as well, and
// save_refusal says so before any write.
TEST_F(KeyWriterTest, ALinkedFileIsWrittenWhereItsLinkLeads) {
    testsupport::write_file(template_file(), "[custom_translation]\napi_key = \"\"\n");
    const TempDir dotfiles;
    // canonical resolves links in the temporary folder's own path; the refusal text further down
    // is compared with this exact path.
    const fs::path mine = fs::canonical(dotfiles.path()) / "config.toml";
    testsupport::write_file(mine, "[custom_translation]\napi_key = \"\"\n");
    fs::create_symlink(mine, config_file());
    EXPECT_EQ(config::save_refusal(), "");
    ASSERT_TRUE(
        config::write_key("custom_translation", "api_key", config::quote_toml_string("sk-live")));
    // Saving over the path itself would turn the link into a plain file. The link must remain,
    // with the sealed key in the file it leads to.
    ASSERT_TRUE(fs::is_symlink(config_file()));
    EXPECT_EQ(fs::read_symlink(config_file()), mine);
    EXPECT_THAT(config::read_key_values(read_file(mine))
                    .at(config::composite_key("custom_translation", "api_key")),
                testing::MatchesRegex("\"dpapi:[A-Za-z0-9+/=]+\""));

    const testsupport::LogCapture log;
    fs::remove(mine);
    // Drops the message of the first save, so that the last check speaks only for the refused one.
    posts_.clear();
    const std::string why = "it links to " + mine.string() + ", which does not exist";
    // Found before a value is at hand, and nothing is written or announced for it.
    EXPECT_EQ(config::save_refusal(), "config.toml cannot be saved: " + why);
    // save_refusal answers without logging; the log line comes from the failed write below,
    // exactly once.
    EXPECT_EQ(log.count("cannot save"), 0u);
    EXPECT_FALSE(
        config::write_key("custom_translation", "api_key", config::quote_toml_string("sk-2")));
    EXPECT_EQ(config::take_write_refusal(), "config.toml could not be saved: " + why);
    EXPECT_EQ(log.count("cannot save " + config_file().string() + ": " + why), 1u);
    EXPECT_TRUE(fs::is_symlink(config_file()));
    // Opening a dangling link in order to create a file can make its target, so the target must
    // still be absent.
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(posts_.empty());
}

TEST_F(KeyWriterTest, AnotherProcessHearsTheWordOnTheAuxPipe) {
    candidate_host_.present = false;  // as in another process
    const fs::path socket_path = root_ / "run" / "corvane-quennel" / "CorvaneAuxNamedPipe";
    fs::create_directories(socket_path.parent_path());
    fs::permissions(socket_path.parent_path(), fs::perms::owner_all);
    // SOCK_SEQPACKET keeps message boundaries, so a single recv returns one whole message.
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address starts zeroed and at most its size less one byte is copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening has to start before the write: the writer's connection then waits in the backlog
    // until accept takes it, and the test needs no second thread.
    ASSERT_EQ(::listen(listener.get(), 4), 0);

    testsupport::write_file(config_file(), "[t]\na = 1\n");
    ASSERT_TRUE(config::write_key("t", "a", "2"));
    platform::UniqueFd peer(::accept(listener.get(), nullptr, nullptr));
    char buffer[64];
    const ssize_t n = ::recv(peer.get(), buffer, sizeof buffer, 0);
    // The text is ConfigChanged as 13 UTF-16LE units without a terminator, 26 bytes; the length is
    // given because the literal contains zero bytes. If recv fails, n is -1, and the test for n >
    // 0 yields an empty string instead of a huge size.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
              std::string("C\0o\0n\0f\0i\0g\0C\0h\0a\0n\0g\0e\0d\0", 26));
}

}  // namespace
