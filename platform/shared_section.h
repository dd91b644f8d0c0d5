#pragma once
// A named shared-memory section, as Windows names file mappings ("Local\Name"): a file of that
// name in the runtime folder, mapped shared. Only a regular file of our own user, closed to
// everybody else, is ever mapped.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class SharedSection {
public:
    // Opens the section, creating it zero-filled with `size` bytes (0600, O_NOFOLLOW) when it is
    // missing; a shorter file of ours is extended with zeros. nullptr with `error` set when the
    // file is not ours, not private, not a regular file, or anything fails.
    static std::unique_ptr<SharedSection> open(std::string_view name, std::size_t size, std::string& error);

    SharedSection(void* data, std::size_t size, bool created) : data_(data), size_(size), created_(created) {}
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;
    ~SharedSection();

    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    // This open made the file (so the caller lays out its first contents).
    bool created() const { return created_; }

private:
    void* data_;
    std::size_t size_;
    bool created_;
};

}  // namespace platform
