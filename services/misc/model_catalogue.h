#pragma once
// The grammar-model catalogue: four downloadable grammar files (models/{id}/{id}.gram in the data
// folder), their download over https, the import of a file the user fetched, their check as a
// grammar database before they are put in place, and their deletion. One job runs at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace model_catalogue {

struct ModelCatalogueEntry {
    const char* id;
    const char* display_name;
    const char* short_label;
    const char* host;
    const char* path;  // begins with "/", ends with {id}.gram
    const char* size_text;
    const char* licence;
    const char* credit;  // may be empty
    // About the size of the file; a download is held to kDownloadSizeFactor times it.
    std::uint64_t approx_bytes;
};

// A download may be this many times the size the catalogue gives, and never more than its reply
// announces: a source that sends without end cannot fill the disk.
inline constexpr std::uint64_t kDownloadSizeFactor = 8;

inline constexpr int kJobIdle = 0;
inline constexpr int kJobDownloading = 1;
inline constexpr int kJobImporting = 2;
inline constexpr int kJobError = 3;

struct ModelJob {
    int state = kJobIdle;
    int percent = 0;
    std::string message;
};

struct ModelStatus {
    std::string state;  // "absent", "downloading", "importing", "ready" or "error"
    int percent = 0;
    std::string message;
};

const std::vector<ModelCatalogueEntry>& entries();
const ModelCatalogueEntry* find_entry(const std::string& id);
// The source mark of sentence candidates; "八股" for an unknown id.
const char* short_label(const std::string& id);
std::string source_url(const ModelCatalogueEntry& entry);

std::filesystem::path model_dir(const std::string& id);
std::filesystem::path model_file(const std::string& id);
std::filesystem::path part_file(const std::string& id);

bool validate_gram_file(const std::filesystem::path& file, std::string& error);
// The desktop's file chooser; empty when none answered or nothing was chosen.
std::filesystem::path choose_gram_file();

// Where downloads go and how long a silent transfer may last; tests point them at loopback.
struct DownloadOptions {
    std::string base_url;  // replaces "https://" + host when not empty
    std::chrono::milliseconds stall_timeout{60000};
};

// The GET of one model: its source, the settings' proxy, redirects from https to https only, the
// size bound, 30 s to connect, the stall limit and no limit on the whole transfer, however slow
// the line, as long as it moves.
platform::HttpRequest download_request(const ModelCatalogueEntry& entry, const DownloadOptions& options);

// The job table of a program that downloads, imports and removes models: at most one job runs,
// on a thread of its own. Going away cuts a running job short and joins its thread.
class ModelJobs {
public:
    explicit ModelJobs(DownloadOptions options = {});
    ~ModelJobs();
    ModelJobs(const ModelJobs&) = delete;
    ModelJobs& operator=(const ModelJobs&) = delete;

    std::map<std::string, ModelStatus> status_all();
    // True when started, already running for this id, or installed; false for an unknown id or
    // while another job runs.
    bool download(const std::string& id);
    bool import_file(const std::string& id, const std::filesystem::path& file);
    // True when deleted or marked for deletion.
    bool remove_model(const std::string& id);

private:
    void set_job(const std::string& id, int state, int percent, const std::string& message);
    const ModelCatalogueEntry* begin_job(const std::string& id, int kind, bool& already);
    bool start_job(const std::string& id, std::function<void()> body);
    void fail(const std::string& id, const std::string& message);
    void install_downloaded(const ModelCatalogueEntry& entry, bool imported);
    void download_thread(ModelCatalogueEntry entry, DownloadOptions options);
    void import_thread(ModelCatalogueEntry entry, std::filesystem::path file);

    const DownloadOptions options_;
    std::mutex mutex_;
    std::map<std::string, ModelJob> table_;
    // The one job's thread, joined before the next starts and when the table goes.
    std::mutex thread_mutex_;
    std::thread thread_;
    std::atomic<bool> ending_{false};
};

}  // namespace model_catalogue
