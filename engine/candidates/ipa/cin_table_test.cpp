/*
 * Checks the CIN parser, the look-ups and the reload rules against small files written to
 * temporary folders. Tables are compared as one line of text made by dump, and failures as "error:
 * " and the message with the folder cut, so one expected string covers either outcome. The reload
 * tests go through load_cin_table with records of their own and set last-write times by hand,
 * because the loader detects a change by path and time. The last test reads a prepared table and
 * is skipped where there is none.
 */
#include "engine/candidates/ipa/cin_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The codes and chords in one line: "code=sym|sym code=sym ... ^mask+key=sym".
std::string dump(const ipa::IpaCinTable& table) {
    // Both maps are ordered, so the text does not depend on the order of the rows in the file:
    // codes come byte-wise, then chords by mask and key.
    std::string out;
    for (const auto& [code, symbols] : table.codes) {
        out += (out.empty() ? "" : " ") + code + "=";
        // The bar goes between symbols only, so an empty symbol shows as "a=" and a repeated one
        // as "a=ɑ|æ|ɑ".
        for (std::size_t i = 0; i < symbols.size(); ++i) out += (i ? "|" : "") + symbols[i];
    }
    for (const auto& [chord, symbol] : table.hotkeys) {
        out += " ^" + std::to_string(chord.first) + "+" + std::to_string(chord.second) + "=" + symbol;
    }
    return out;
}

// The text with the folder's part of each path in it cut.
std::string without_folder(std::string text, const fs::path& folder) {
    // The slash is cut along with the folder, which leaves the bare file name at the front of a
    // message.
    const std::string prefix = folder.string() + "/";
    for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
}

// The parsed table, or "error: <message>" with the file's folder cut.
std::string parsed(const fs::path& file) {
    // A new table for each call, since a failed parse may leave one half-filled.
    ipa::IpaCinTable table;
    try {
        ipa::parse_cin(table, file);
    } catch (const std::runtime_error& e) {
        return without_folder(std::string("error: ") + e.what(), file.parent_path());
    }
    return dump(table);
}

std::string cin(const std::string& rows) { return "%chardef begin\n" + rows + "%chardef end\n"; }

TEST(CinTable, Parse) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"header lines are ignored", "%gen_inp\n%ename IPA\n# note\n" + cin("a\tɑ\n"), "a=ɑ"},
        {"same code twice keeps file order", cin("a\tɑ\nb\tβ\na\tæ\na\tɑ\n"), "a=ɑ|æ|ɑ b=β"},
        {"CR, CR LF and LF all end lines", "%chardef begin\ra\tɑ\r\nb\tβ\n%chardef end", "a=ɑ b=β"},
        {"no end line after the last row", "%chardef begin\na\tɑ\n%chardef end", "a=ɑ"},
        {"TAB keeps leading blanks of the symbol", cin("a\t  ɑ\n"), "a=  ɑ"},
        {"blank separator skips blanks and TABs", cin("a \t ɑ x\n"), "a=ɑ x"},
        {"code TAB nothing is an empty symbol", cin("a\t\nb\tβ\n"), "a= b=β"},
        {"code blank nothing is ignored", cin("a \t \nb\tβ\n"), "b=β"},
        {"empty lines in the section", cin("\n\na\tɑ\n\n"), "a=ɑ"},
        {"comment rows", cin("# a comment\n#\n#x y\nb\tβ\n"), "b=β"},
        {"hash TAB defines the code #", cin("#\tʔ\n"), "#=ʔ"},
        {"empty code", cin("\tə\n"), "=ə"},
        {"layout line inside the section is no row", cin("%ipa_layout mnemonic\na\tɑ\n"), "a=ɑ"},
        {"byte-order mark before the section line", "\xEF\xBB\xBF%chardef begin\na\tɑ\n%chardef end\n", "a=ɑ"},
        {"byte-order mark on a row", cin("\xEF\xBB\xBF" "a\tɑ\n"), "a=ɑ"},
        {"end line stops reading", cin("a\tɑ\n") + "b\n%chardef begin\nc\tç\n", "a=ɑ"},
        {"hotkeys anywhere", "%ipa_hotkey 2 65\tɑ\n" + cin("%ipa_hotkey \t1  49\t˩\na\tɑ\n"),
         "a=ɑ ^1+49=˩ ^2+65=ɑ"},
        {"hotkey with an empty symbol, mask above 7 kept", "%ipa_hotkey 8 65\t\n" + cin("a\tɑ\n"), "a=ɑ ^8+65="},
        {"hotkey symbol keeps blanks and TABs", "%ipa_hotkey 4 66\t β\t\n" + cin("a\tɑ\n"), "a=ɑ ^4+66= β\t"},
        {"no section", "a\tɑ\n", "error: t.cin: Incomplete CIN table"},
        {"section never ends", "%chardef begin\na\tɑ\n", "error: t.cin: Incomplete CIN table"},
        {"empty section", cin(""), "error: t.cin: Incomplete CIN table"},
        {"section line with a trailing blank opens nothing", "%chardef begin \na\tɑ\n%chardef end\n",
         "error: t.cin: Incomplete CIN table"},
        {"end before begin", "%chardef end\n" + cin("a\tɑ\n"), "error: t.cin: Incomplete CIN table"},
        {"row without separator", cin("a\tɑ\nabc\n"), "error: t.cin:3: Invalid CIN row"},
        {"lines counted alike whatever ends them", "%chardef begin\r\na\tɑ\rb\tβ\nabc\n%chardef end\n",
         "error: t.cin:4: Invalid CIN row"},
        {"hotkey key followed by a blank", "%ipa_hotkey 2 65 ɑ\n" + cin("a\tɑ\n"),
         "error: t.cin:1: Invalid IPA hotkey"},
        {"hotkey with one number", "%ipa_hotkey 65\tɑ\n" + cin("a\tɑ\n"), "error: t.cin:1: Invalid IPA hotkey"},
        {"hotkey with a sign", "%ipa_hotkey -1 65\tɑ\n" + cin("a\tɑ\n"), "error: t.cin:1: Invalid IPA hotkey"},
        {"hotkey number out of range", "%ipa_hotkey 4294967296 65\tɑ\n" + cin("a\tɑ\n"),
         "error: t.cin:1: Invalid IPA hotkey"},
        {"hotkey line without its blank is just a header", "%ipa_hotkey\n" + cin("a\tɑ\n"), "a=ɑ"},
        {"same chord twice", "%ipa_hotkey 2 65\tɑ\n%ipa_hotkey 2  65\tæ\n" + cin("a\tɑ\n"),
         "error: t.cin:2: Duplicate IPA hotkey"},
    };
    testsupport::TempDir dir;
    // The same file is overwritten for each case; parse_cin looks at no write time, so none has to
    // be set here.
    for (const auto& c : cases) {
        testsupport::write_file(dir / "t.cin", c.text);
        EXPECT_EQ(parsed(dir / "t.cin"), c.expected) << c.name;
    }
    EXPECT_EQ(parsed(dir / "missing.cin"), "error: missing.cin: Cannot read IPA CIN table");
    // A folder in place of a file gives the same error as a missing file. Its own name stays in
    // the message, because parsed cuts only the parent folder.
    EXPECT_EQ(parsed(dir.path()), "error: " + dir.path().filename().string() + ": Cannot read IPA CIN table");
}

TEST(CinTable, LookupIsExact) {
    ipa::IpaCinTable table;
    // "en" falls between the two codes, "engs" runs past the second and "" comes before both, so a
    // look-up by prefix or by nearest code would show up here.
    table.codes = {{"e", {"e", "ɛ"}}, {"eng", {"ŋ"}}};
    EXPECT_EQ(table.lookup("e"), (std::vector<std::string>{"e", "ɛ"}));
    EXPECT_TRUE(table.lookup("en").empty());
    EXPECT_TRUE(table.lookup("engs").empty());
    EXPECT_TRUE(table.lookup("").empty());
}

TEST(CinTable, LongerCodeAndHotkeys) {
    ipa::IpaCinTable table;
    // "f" has no extension and follows "eng", so the search past "eng" lands on a code that does
    // not begin with it. "g" lies after the last code, where the search finds the end of the map.
    // The empty text is a prefix of the first code and so counts as having a longer one.
    table.codes = {{"e", {"e"}}, {"eng", {"ŋ"}}, {"f", {"f"}}};
    table.hotkeys = {{{1, '3'}, "˧˧"}, {{2, 'A'}, "ɐ"}};
    struct Case {
        const char* code;
        bool longer;
    };
    for (const Case& c : {Case{"e", true}, Case{"en", true}, Case{"eng", false}, Case{"f", false},
                          Case{"", true}, Case{"g", false}}) {
        EXPECT_EQ(table.has_longer_code(c.code), c.longer) << c.code;
    }
    EXPECT_EQ(table.hotkey_symbol(1, '3'), "˧˧");
    // Only Shift, Ctrl and Alt of the flag word count.
    EXPECT_EQ(table.hotkey_symbol(0x01000001, '3'), "˧˧");
    // Modifiers must match exactly: the binding under Shift is not found without it, nor is
    // another key under Ctrl.
    EXPECT_EQ(table.hotkey_symbol(0, '3'), "");
    EXPECT_EQ(table.hotkey_symbol(2, 'B'), "");
}

// Writes a table whose only code is `code`, with a last-write time of `second` seconds past a
// moment of the past, so that two writes never share a time however fast they come.
void write_table(const fs::path& file, const std::string& code, int second) {
    // Static, so that all calls count from the same moment and a higher second is a later time.
    static const fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    testsupport::write_file(file, cin(code + "\tx\n"));
    // Set after the write, which would otherwise leave the current time on the file.
    fs::last_write_time(file, base + std::chrono::seconds(second));
}

// The loaded table, or "error: <message>" with the folder cut.
std::string loaded(ipa::LoadedCinTable& record, const fs::path& folder) {
    try {
        return dump(ipa::load_cin_table(record, folder).table);
    } catch (const std::runtime_error& e) {
        return without_folder(std::string("error: ") + e.what(), folder);
    }
}

// The first code in byte order is enough to tell tables apart, since write_table gives each file a
// single code.
std::string loaded_code(const ipa::LoadedCinTable& record) {
    return record.table.codes.empty() ? "" : record.table.codes.begin()->first;
}

// One record goes through all the steps, so each expectation depends on what the step before it
// loaded. The order shows the search from the last name to the first and then back as files are
// removed.
TEST(CinTable, FileChoiceAndReload) {
    testsupport::TempDir dir;
    ipa::LoadedCinTable record;
    // With nothing in the folder the choice still falls on ipa.cin, whose write time cannot be
    // read, and the record stays unloaded.
    EXPECT_EQ(loaded(record, dir.path()), "error: ipa.cin: Cannot locate IPA CIN table");
    EXPECT_TRUE(record.path.empty());

    write_table(dir / "ipa.cin", "shipped", 1);
    EXPECT_EQ(loaded_code(ipa::load_cin_table(record, dir.path())), "shipped");
    EXPECT_EQ(record.path, dir / "ipa.cin");

    // Both preferred names exist here but neither is a regular file itself. The link even points
    // to a valid table, so the record's path is what would change if links were followed at this
    // place.
    fs::create_directory(dir / "default.cin");
    fs::create_symlink(dir / "ipa.cin", dir / "active.cin");
    EXPECT_EQ(loaded_code(ipa::load_cin_table(record, dir.path())), "shipped") << "a folder and a link are skipped";
    fs::remove(dir / "active.cin");
    fs::remove(dir / "default.cin");

    write_table(dir / "default.cin", "default", 2);
    EXPECT_EQ(loaded_code(ipa::load_cin_table(record, dir.path())), "default");
    write_table(dir / "active.cin", "active", 3);
    EXPECT_EQ(loaded_code(ipa::load_cin_table(record, dir.path())), "active");

    // The path is the same as before and only the time moves, from second 3 to second 4, which is
    // enough for a reload.
    write_table(dir / "active.cin", "edited", 4);
    EXPECT_EQ(loaded_code(ipa::load_cin_table(record, dir.path())), "edited");

    // The same time means the same file: nothing is read.
    testsupport::write_file(dir / "active.cin", "not a table");
    fs::last_write_time(dir / "active.cin", record.last_write_time);
    EXPECT_EQ(loaded_code(ipa::load_cin_table(record, dir.path())), "edited");

    // The fallback is older than the table in use, second 2 against 4. It is loaded all the same,
    // because its path differs from the recorded one.
    fs::remove(dir / "active.cin");
    EXPECT_EQ(loaded_code(ipa::load_cin_table(record, dir.path())), "default");
    fs::remove(dir / "default.cin");
    EXPECT_EQ(loaded_code(ipa::load_cin_table(record, dir.path())), "shipped");
}

// The shipped table may be a link: it is followed, and only a regular file at its end is read.
TEST(CinTable, TheShippedTableMayBeALink) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "ipa");
    write_table(dir / "packaged.cin", "linked", 1);
    fs::create_symlink(dir / "packaged.cin", dir / "ipa" / "ipa.cin");
    ipa::LoadedCinTable record;
    EXPECT_EQ(loaded(record, dir / "ipa"), "linked=x");
    // The record holds the path of the link and not of the file it points to.
    EXPECT_EQ(record.path, dir / "ipa" / "ipa.cin");

    // Nobody writes to it: a reader that opened it would wait for ever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::remove(dir / "ipa" / "ipa.cin");
    fs::create_symlink(dir / "fifo", dir / "ipa" / "ipa.cin");
    EXPECT_EQ(parsed(dir / "ipa" / "ipa.cin"), "error: ipa.cin: Cannot read IPA CIN table");
    ipa::LoadedCinTable fresh;
    // Just the prefix is compared, as the loader asks for the file's size before it parses and
    // either step may be the one that fails.
    EXPECT_TRUE(loaded(fresh, dir / "ipa").starts_with("error: "));
    EXPECT_TRUE(fresh.path.empty());
}

// Each text is loaded twice: by a record that never loaded, which must get the error, and by one
// that already holds "old", which must keep its table and time. The first case is valid and shows
// the other side, where the new table and time are taken over.
TEST(CinTable, BrokenFileKeepsTheLoadedTable) {
    const std::string valid = cin("a\tɑ\n");
    // Sized so that the valid table and this filler together are exactly the limit, 4 << 20 =
    // 4194304 bytes; one more "x" goes over it.
    const std::string big(ipa::kMaxCinBytes - valid.size(), 'x');  // after the end line: ignored
    const struct {
        const char* name;
        std::string text;
        std::string first_load;  // what a record that never loaded gets
    } cases[] = {
        {"exactly 4 MiB", valid + big, "a=ɑ"},
        {"one byte more", valid + big + "x", "error: ipa.cin: IPA CIN file exceeds 4 MB"},
        {"incomplete", "%chardef begin \na\tɑ\n%chardef end\n", "error: ipa.cin: Incomplete CIN table"},
        {"bad row", cin("abc\n"), "error: ipa.cin:2: Invalid CIN row"},
        {"bad hotkey", "%ipa_hotkey 1 2 x\n" + valid, "error: ipa.cin:1: Invalid IPA hotkey"},
    };
    testsupport::TempDir dir;
    int second = 0;
    for (const auto& c : cases) {
        // A fresh record has no path, so it reads the file whatever its write time.
        ipa::LoadedCinTable fresh;
        testsupport::write_file(dir / "ipa.cin", c.text);
        EXPECT_EQ(loaded(fresh, dir.path()), c.first_load) << c.name;

        ipa::LoadedCinTable running;
        write_table(dir / "ipa.cin", "old", ++second);
        ipa::load_cin_table(running, dir.path());
        const auto loaded_time = running.last_write_time;
        testsupport::write_file(dir / "ipa.cin", c.text);
        // One second past the loaded time, so the loader sees a change and does try the new text
        // instead of returning early.
        fs::last_write_time(dir / "ipa.cin", loaded_time + std::chrono::seconds(1));
        // rfind from position 0 can match only at the start, so this is true for the case whose
        // first load gives a table.
        const bool replaced = c.first_load.rfind("error: ", 0) != 0;
        EXPECT_EQ(loaded(running, dir.path()), replaced ? c.first_load : "old=x") << c.name;
        // The time moves exactly when the table is replaced; a kept table keeps the time it was
        // loaded with.
        EXPECT_EQ(running.last_write_time == loaded_time, !replaced) << c.name;
    }

    // A file that goes away leaves the table as it was too.
    ipa::LoadedCinTable running;
    write_table(dir / "ipa.cin", "old", ++second);
    ipa::load_cin_table(running, dir.path());
    fs::remove(dir / "ipa.cin");
    // Here the write time cannot be read at all, and a record that has loaded before is returned
    // unchanged.
    EXPECT_EQ(loaded(running, dir.path()), "old=x");
}

// Each thread has a table of its own; a thread that never loaded one gets the error.
TEST(CinTable, CurrentTableIsPerThread) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "empty");
    write_table(dir / "ipa.cin", "main", 1);
    std::string seen;
    // Joined at once, so seen is never used by two threads at the same time.
    std::thread([&] {
        try {
            ipa::current_cin_table(dir / "empty");
        } catch (const std::runtime_error& e) {
            seen = without_folder(e.what(), dir / "empty");
        }
        seen += " / " + loaded_code(ipa::current_cin_table(dir.path()));
        // The empty folder threw on the first call but not now: this thread holds "main" by then,
        // and a failed load keeps it.
        seen += " / " + loaded_code(ipa::current_cin_table(dir / "empty"));
    }).join();
    EXPECT_EQ(seen, "ipa.cin: Cannot locate IPA CIN table / main / main");
    // A second thread starts without a record, so it loads "other" and sees nothing of the first
    // thread's "main".
    std::thread([&] {
        write_table(dir / "empty" / "ipa.cin", "other", 2);
        seen = loaded_code(ipa::current_cin_table(dir / "empty"));
    }).join();
    EXPECT_EQ(seen, "other");
}

// The table that ships, read through the loader.
TEST(CinTable, PreparedDataFolder) {
    fs::path folder;
    // The environment variable comes first; the path compiled in is used only when the variable is
    // unset or empty.
    if (const char* env = std::getenv("CORVANE_PREPARED_DATA")) folder = env;
#ifdef CORVANE_PREPARED_DATA
    if (folder.empty()) folder = CORVANE_PREPARED_DATA;
#endif
    const fs::path file = folder / "ipa" / ipa::kShippedCinFile;
    // Without data the test is skipped, not failed. The check for an empty folder matters because
    // the file path would then be relative to the working directory.
    if (folder.empty() || !fs::is_regular_file(file)) {
        GTEST_SKIP() << "no prepared data folder with ipa/ipa.cin (run tools/prepare-resources.py --out build/data)";
    }
    ipa::IpaCinTable table;
    ASSERT_NO_THROW(ipa::parse_cin(table, file));
    EXPECT_EQ(table.lookup("schwa"), std::vector<std::string>{"ə"});
    EXPECT_EQ(table.lookup("esh"), std::vector<std::string>{"ʃ"});
    // Beyond two known entries, each code must be made of the letters a to z and have at least one
    // symbol.
    for (const auto& [code, symbols] : table.codes) {
        EXPECT_FALSE(code.empty() || symbols.empty()) << code;
        for (const char c : code) EXPECT_TRUE(c >= 'a' && c <= 'z') << "code with more than letters: " << code;
    }
}

}  // namespace
