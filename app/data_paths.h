#pragma once
// The data folder and the files in it, as one value. Each executable resolves it once at
// start-up (app_paths::resolve_data_paths) and hands it to whatever opens a data file, so no
// engine code looks the folder up for itself and tests point it at a temporary folder.
//
// The folder is held in the two forms of app_paths, and each file is reached through the form
// its users resolve it in. The path form is resolved once. The text form of a value that
// resolve_data_paths made is looked up anew at each use, so a DataDir changed in the registry
// while the program runs is seen at once by the text form's users and never by the path form's;
// a value made from a folder keeps that folder in both forms. Both forms name the same folder
// unless the environment names one that only the path form takes (an empty component, the bare
// root), or the registry's value changed: then the text form is the registry's or the local one.

#include <filesystem>
#include <utility>

namespace app {

struct DataPaths {
    // Path form: the dictionaries and the local modes' databases, the user dictionary, help
    // codes, custom layouts, the Japanese dictionary, the AI provider catalogue and the models.
    std::filesystem::path folder;  // empty: no data folder, and then every file below is empty too

    DataPaths() = default;
    // One folder, taken in both forms.
    DataPaths(std::filesystem::path both) : folder(both), text_folder_(std::move(both)) {}
    DataPaths(std::filesystem::path path_form, std::filesystem::path text_form)
        : folder(std::move(path_form)), text_folder_(std::move(text_form)) {}
    // The path form given, the text form looked up at each use (app_paths::data_directory).
    static DataPaths following_text_form(std::filesystem::path path_form) {
        DataPaths paths(std::move(path_form), {});
        paths.follows_text_form_ = true;
        return paths;
    }

    // Text form: statistics, clipboard history, skins, voice input's files, the ipa folder, and
    // the databases as the workers, the session factory and request handling open them. Empty:
    // no data folder in this form.
    std::filesystem::path text_folder() const { return follows_text_form_ ? current_text_folder() : text_folder_; }

    // The folder joined with a relative path; empty without a folder, or for an empty or
    // absolute argument.
    std::filesystem::path file(const std::filesystem::path& relative) const {
        return joined(folder, relative);
    }
    // The same in the text form.
    std::filesystem::path text_file(const std::filesystem::path& relative) const {
        return joined(text_folder(), relative);
    }

    std::filesystem::path main_dictionary() const { return file("orvel.db"); }
    std::filesystem::path others_database() const { return file("others.db"); }
    std::filesystem::path user_database() const { return file("orvel_user.db"); }
    std::filesystem::path japanese_dictionary() const { return file("dict_japanese.dat"); }
    // orvel.db, others.db and english.db where the session factory, request handling and the
    // English, translation and mixed-candidate workers open them.
    std::filesystem::path main_dictionary_text() const { return text_file("orvel.db"); }
    std::filesystem::path others_database_text() const { return text_file("others.db"); }
    std::filesystem::path english_database() const { return text_file("english.db"); }
    // Transcription rules, CIN tables and the IPA fonts.
    std::filesystem::path ipa_folder() const { return text_file("ipa"); }
    // External skins in <skins>/<id>/, factory copies of the built-in ones in <skins>/default/<id>/.
    std::filesystem::path skins_folder() const { return text_file("skins"); }

private:
    // The text form as app_paths finds it now (app/app_paths.cpp).
    static std::filesystem::path current_text_folder();
    static std::filesystem::path joined(const std::filesystem::path& folder,
                                        const std::filesystem::path& relative) {
        if (folder.empty() || relative.empty() || relative.is_absolute()) return {};
        return folder / relative;
    }

    std::filesystem::path text_folder_;
    bool follows_text_form_ = false;
};

}  // namespace app
