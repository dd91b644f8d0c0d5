#pragma once
// Saving a file whole, as every file the product rewrites is saved. The bytes go to a temporary
// file of this writer's own beside the target, "<name>.<pid>.<unique>.tmp", created exclusively
// and owner-only, which is flushed to disk and renamed over the target; then the folder is
// flushed. A reader sees the old or the new file, never a part, and two writers (threads of one
// process or several processes) never share a temporary file.
//
// A symbolic link at the path (users link their settings in from a folder of their own) is
// followed to the file its chain of links ends at: that file is the target, its temporary file
// is made beside it, and every link stays a link.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// True once the new file is in place. On any failure the temporary file is removed and the
// target is left as it was: nothing is ever written over the target in place. Refused as well:
// a link whose chain ends at nothing (it is never replaced by a file), goes round in a loop,
// ends at something other than a regular file, or ends at a file that is another user's or
// read-only, and a path that names anything but a regular file. `failure`, when given, gets
// why in words that name the files involved.
bool save_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                          std::string* failure = nullptr);

// Why a save of `path` would be refused before a byte is written: the refusals above, and a
// folder the temporary file cannot be made in. Empty when a save may go ahead.
std::string save_refusal(const std::filesystem::path& path);

// Creates this process's temporary file for a new `target` ("<name>.<pid>.<unique>.tmp" beside
// it, links not followed), exclusively and owner-only; `temporary` gets its path. Invalid when
// it cannot.
UniqueFd create_temporary_file(const std::filesystem::path& target, std::string& temporary);

// Removes the temporary files that writes of these targets left when their writer ended
// midway: those named as above, beside a target and, for a target that is a link, beside the
// file its links end at, whose process no longer runs. Nothing else is touched: another name, a
// link, a folder, another user's file, or one whose writer still runs (this process included).
// The paths removed.
std::vector<std::filesystem::path> remove_abandoned_temporaries(const std::vector<std::filesystem::path>& targets);

}  // namespace platform
