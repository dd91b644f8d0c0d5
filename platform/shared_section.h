#pragma once
// A named shared-memory section, as Windows names file mappings ("Local\Name"): a file of that
// name in the runtime folder, mapped shared. Only a regular file of our own user, closed to
// everybody else, is ever mapped. As a Windows section goes with its last handle, the file goes
// with its last mapping: each mapping holds a shared lock on it, and the one that closes while no
// other holds one removes it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

class SharedSection {
public:
    // Opens the section, creating it zero-filled with `size` bytes (0600, O_NOFOLLOW) when it is
    // missing; a shorter file of ours is extended with zeros. nullptr with `error` set when the
    // file is not ours, not private, not a regular file, or anything fails.
    static std::unique_ptr<SharedSection> open(std::string_view name, std::size_t size, std::string& error);

    SharedSection(std::filesystem::path path, UniqueFd file, void* data, std::size_t size, bool created)
        : path_(std::move(path)), file_(std::move(file)), data_(data), size_(size), created_(created) {}
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;
    // Unmaps it; the file goes when no other mapping of any process holds it.
    ~SharedSection();

    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    // This open made the file (so the caller lays out its first contents).
    bool created() const { return created_; }

private:
    std::filesystem::path path_;
    UniqueFd file_;  // holds the shared lock
    void* data_;
    std::size_t size_;
    bool created_;
};

}  // namespace platform
