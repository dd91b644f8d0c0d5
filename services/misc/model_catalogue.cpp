/*
 * Puts a grammar model into its folder, by download or by copy, on one background thread, and
 * tells how far it has got. A request claims the job slot in table_, then the thread fills a
 * ".part" file, checks it and renames it to its final name. The table holds progress and errors
 * only; whether a model is installed is read from the disk. A deletion that could not remove the
 * model leaves a ".trash" marker, and later calls try again to finish it.
 */
#include "services/misc/model_catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "app/file_io.h"
#include "config/config.h"
#include "config/network_proxy.h"
#include "config/sections/association.h"
#include "config/setters.h"
#include "engine/ngram/gram_db.h"
#include "platform/desktop_portal.h"
#include "platform/http.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace model_catalogue {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUserAgent = "TarnwickImeServer/1.0";
constexpr std::uint64_t kMB = 1000 * 1000;

// While this marker exists, a model file still on the disk counts as deleted: status_all reports
// it absent and begin_job does not take it as installed.
fs::path trash_marker(const std::string& id) { return model_dir(id) / ".trash"; }

bool present(const fs::path& path) {
    std::error_code ec;
    // Looks at the entry itself, so a link whose target is gone still counts as present.
    return fs::exists(fs::symlink_status(path, ec));
}

// The model file goes first and the marker with the rest. The other way round, a removal that
// failed halfway could lose the marker and keep the model, which would then show as installed
// again.
void purge_trashed(const std::string& id) {
    if (model_dir(id).empty() || !present(trash_marker(id))) return;
    std::error_code ec;
    if (present(model_file(id)) && !fs::remove(model_file(id), ec)) return;
    fs::remove_all(model_dir(id), ec);
}

}  // namespace

// Replaces the whole row. Setting kJobIdle or kJobError also frees the slot, since begin_job looks
// only for downloading and importing rows, so a job calls this after its last work on the files.
void ModelJobs::set_job(const std::string& id, int state, int percent, const std::string& message) {
    std::lock_guard lock(mutex_);
    table_[id] = {state, percent, message};
}

// Claims the one job slot for `kind`; `already` tells a refusal that counts as success.
const ModelCatalogueEntry* ModelJobs::begin_job(const std::string& id, int kind, bool& already) {
    already = false;
    const ModelCatalogueEntry* entry = find_entry(id);
    if (!entry || model_dir(id).empty()) return nullptr;
    purge_trashed(id);
    // An installed model needs no job: the null return with `already` set makes download and
    // import_file answer true without starting a thread.
    if (!present(trash_marker(id)) && present(model_file(id))) {
        already = true;
        return nullptr;
    }
    // The search for a running job and the claim happen under one lock, so two callers cannot both
    // find the slot free.
    std::lock_guard lock(mutex_);
    for (const auto& [key, job] : table_) {
        if (job.state == kJobDownloading || job.state == kJobImporting) {
            // Only the same id and the same kind count as already running: a download asked for
            // while that model is being imported is refused.
            already = key == id && job.state == kind;
            return nullptr;
        }
    }
    table_[id] = {kind, 0, ""};
    return entry;
}

namespace {

// A fresh owner-only ".part" file, truncated: never through a link.
platform::UniqueFd open_part(const std::string& id) {
    const fs::path part = part_file(id);
    return platform::UniqueFd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// A write may take fewer bytes than offered, so the rest is offered again. A write that takes
// nothing counts as a failure, which keeps the loop from spinning.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Copies [from, end) of `source` to the same offsets of `target`; stops early when the source
// got shorter meanwhile. False on a failed read or write, or when `ending` is set.
bool copy_range(int source, int target, off_t from, off_t end, const std::atomic<bool>& ending) {
    char buffer[1 << 16];
    while (from < end && !ending) {
        // Reads at most 64 KiB at a time: a range of 100000 bytes takes one read of 65536 and one
        // of 34464.
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(end - from, sizeof buffer));
        const ssize_t n = ::pread(source, buffer, wanted, from);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return true;
        if (n < 0 || ::lseek(target, from, SEEK_SET) != from ||
            !write_all(target, std::string_view(buffer, static_cast<std::size_t>(n))))
            return false;
        from += n;
    }
    return !ending;
}

// The whole file, whatever its size, its holes left as holes: a file that is mostly holes
// takes no more room in the copy than it does where it is.
bool copy_whole_file(int source, int target, const std::atomic<bool>& ending) {
    // Steps from one stretch of data to the next. With 44 bytes of data at the start of a 4 GiB
    // file and 4 KiB blocks, the first round copies 0 to 4096, the second finds no more data and
    // leaves the loop.
    off_t at = 0;
    for (;;) {
        off_t data = ::lseek(source, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // nothing but a hole from here on
        if (data < 0) data = at;                // holes not told apart here: all of it is data
        off_t hole = ::lseek(source, data, SEEK_HOLE);
        if (hole < 0) hole = ::lseek(source, 0, SEEK_END);
        // Where holes are not told apart, the first round copies up to the end of the file; the
        // next has data and hole both at that end and stops here.
        if (hole <= data) break;
        if (!copy_range(source, target, data, hole, ending)) return false;
        at = hole;
    }
    struct stat info {};
    // A hole at the end was never written, so the target gets its full length here.
    return ::fstat(source, &info) == 0 && ::ftruncate(target, info.st_size) == 0;
}

}  // namespace

// The part file goes before the error is set: that frees the slot, and the next job for this id
// writes to the same path.
void ModelJobs::fail(const std::string& id, const std::string& message) {
    std::error_code ec;
    fs::remove(part_file(id), ec);
    set_job(id, kJobError, 0, message);
}

// The last stage of both kinds of job. The check comes before the rename, so a file that fails it
// never takes the final name.
void ModelJobs::install_downloaded(const ModelCatalogueEntry& entry, bool imported) {
    const std::string id = entry.id;
    std::string reason;
    if (!validate_gram_file(part_file(id), reason)) return fail(id, "模型格式校验失败（上游可能改了格式）：" + reason);
    std::error_code ec;
    fs::rename(part_file(id), model_file(id), ec);
    if (ec) return fail(id, "模型落位失败");
    const std::uintmax_t size = fs::file_size(model_file(id), ec);
    // A size that cannot be read shows as -1 in the notice and does not fail the install.
    const long long bytes = ec ? -1 : static_cast<long long>(size);
    std::string notice = std::string("# ") + entry.display_name + "（" + id + "）\n\n";
    notice += "- 来源：" + source_url(entry) + (imported ? "（用户自行下载后本地导入）" : "") + "\n";
    notice += std::string("- 许可：") + entry.licence +
              (*entry.credit ? std::string("（") + entry.credit + "）" : std::string()) + "\n";
    notice += "- 文件：" + id + ".gram（" + std::to_string(bytes) + " 字节）\n";
    app::write_file(model_dir(id) / "NOTICE.md", notice);
    // Idle, not a state for success: status_all then finds the model file on the disk and reports
    // it ready.
    set_job(id, kJobIdle, 100, "");
}

platform::HttpRequest download_request(const ModelCatalogueEntry& entry, const DownloadOptions& options) {
    platform::HttpRequest request;
    request.url = options.base_url.empty() ? source_url(entry) : options.base_url + entry.path;
    request.user_agent = kUserAgent;
    request.proxy = net::http_proxy();
    request.follow_redirects = true;  // from https, to https only
    // For "zh-moqi" this is 7,000,000 * 8 = 56,000,000 bytes.
    request.max_body_bytes = static_cast<std::size_t>(entry.approx_bytes * kDownloadSizeFactor);
    request.connect_timeout = std::chrono::seconds(30);
    request.stall_timeout = options.stall_timeout;
    // Hundreds of megabytes on a slow line take as long as they take; only a stall ends them.
    request.total_timeout = platform::kNoTotalTimeout;
    return request;
}

void ModelJobs::download_thread(ModelCatalogueEntry entry, DownloadOptions options) {
    const std::string id = entry.id;
    set_job(id, kJobDownloading, 0, "");
    std::error_code ec;
    fs::create_directories(model_dir(id), ec);
    if (ec) return set_job(id, kJobError, 0, "无法创建模型目录");
    platform::UniqueFd part = open_part(id);
    if (!part) return fail(id, "下载中断");

    platform::HttpRequest request = download_request(entry, options);
    // The destructor sets ending_ and then joins this thread; this is how a running transfer
    // learns that it should end.
    request.cancelled = [this] { return ending_.load(); };
    std::int64_t received = 0;
    request.body_sink = [&](std::int64_t announced, std::string_view piece) {
        // A reply that announces more than a download may be is not taken at all.
        if (announced > static_cast<std::int64_t>(request.max_body_bytes)) return false;
        if (!write_all(part.get(), piece)) return false;
        received += static_cast<std::int64_t>(piece.size());
        // With 44 bytes announced, 22 received give 22 * 100 / 44 = 50. Without an announced
        // length the percentage stays at 0.
        if (announced > 0)
            set_job(id, kJobDownloading, static_cast<int>(std::min<std::int64_t>(100, received * 100 / announced)), "");
        return true;
    };
    // Only an https source is fetched: a plain one is never asked for.
    const platform::HttpReply reply = request.url.starts_with("https://") ? platform::http_send(request)
                                                                          : platform::HttpReply{};
    // Synced before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    const bool synced = ::fsync(part.get()) == 0;
    part.reset();
    // The more telling causes are tested first: a 404 is reported as a bad reply, and 999 bytes of
    // an announced 1000 as a wrong length, not as a broken transfer. Status 0 goes on to the later
    // tests.
    if (reply.status != 0 && reply.status != 200) return fail(id, "下载响应异常");
    if (reply.short_body) return fail(id, "下载字节数与响应声明不符");
    if (reply.outcome != platform::HttpOutcome::ok || !synced) return fail(id, "下载中断");
    install_downloaded(entry, false);
}

void ModelJobs::import_thread(ModelCatalogueEntry entry, fs::path file) {
    const std::string id = entry.id;
    std::error_code ec;
    fs::create_directories(model_dir(id), ec);
    if (ec) return set_job(id, kJobError, 0, "无法创建模型目录");
    const platform::UniqueFd source = platform::open_regular_file(file);
    platform::UniqueFd part = open_part(id);
    // ending_ is read once more because it may be set just after the last range was copied.
    const bool copied = source && part && copy_whole_file(source.get(), part.get(), ending_) && !ending_ &&
                        ::fsync(part.get()) == 0;
    part.reset();
    if (!copied) return fail(id, "无法读取所选文件");
    install_downloaded(entry, true);
}

bool ModelJobs::start_job(const std::string& id, std::function<void()> body) {
    // A separate mutex from mutex_: the thread joined below may still be in set_job, which needs
    // mutex_, so joining with that one held could deadlock.
    std::lock_guard lock(thread_mutex_);
    try {
        // The slot was free, so the thread of the job before has ended or is about to.
        if (thread_.joinable()) thread_.join();
        thread_ = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        set_job(id, kJobIdle, 0, "");  // the slot must not stay claimed by a job that never ran
        return false;
    }
}

ModelJobs::ModelJobs(DownloadOptions options) : options_(std::move(options)) {}

ModelJobs::~ModelJobs() {
    // Set before the join, so that a running copy or transfer stops early. The join itself is
    // needed because destroying a joinable std::thread ends the program.
    ending_ = true;
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) thread_.join();
}

const std::vector<ModelCatalogueEntry>& entries() {
    // Built on the first call and not changed afterwards, so the pointers that find_entry returns
    // stay valid.
    static const std::vector<ModelCatalogueEntry> rows = {
        {"wanxiang-lts-zh-hans", "万象 LTS（推荐）", "万象", "github.com",
         "/amzxyz/RIME-LMDG/releases/download/LTS/wanxiang-lts-zh-hans.gram", "约 390 MB", "CC-BY-4.0",
         "模型由 amzxyz 的 RIME-LMDG（万象）项目训练发布", 390 * kMB},
        {"zh-hans-t-essay-bgw", "八股文·词级", "八股", "github.com",
         "/lotem/rime-octagram-data/releases/download/20260712/zh-hans-t-essay-bgw.gram", "约 197 MB", "LGPL", "",
         197 * kMB},
        {"zh-hans-t-essay-bgw-compact", "八股文·词级紧凑", "八股", "github.com",
         "/lotem/rime-octagram-data/releases/download/20260712/zh-hans-t-essay-bgw-compact.gram", "约 39 MB", "LGPL",
         "", 39 * kMB},
        {"zh-moqi", "白霜（实验）", "墨奇", "raw.githubusercontent.com", "/gaboolic/rime-frost/master/zh-moqi.gram",
         "约 7 MB", "GPL-3.0", "文件随 GPL-3.0 仓库分发，其构建链未声明许可，作为实验模型收录", 7 * kMB},
    };
    return rows;
}

const ModelCatalogueEntry* find_entry(const std::string& id) {
    for (const ModelCatalogueEntry& entry : entries())
        if (id == entry.id) return &entry;
    return nullptr;
}

const char* short_label(const std::string& id) {
    const ModelCatalogueEntry* entry = find_entry(id);
    return entry ? entry->short_label : "八股";
}

std::string source_url(const ModelCatalogueEntry& entry) { return std::string("https://") + entry.host + entry.path; }

// Empty when there is no models folder. model_file would then give a relative path such as
// "zh-moqi.gram", so the job methods test this folder before they touch the files.
fs::path model_dir(const std::string& id) {
    const fs::path models = config::data_paths().file("models");
    return models.empty() ? fs::path() : models / id;
}
fs::path model_file(const std::string& id) { return model_dir(id) / (id + ".gram"); }
fs::path part_file(const std::string& id) { return model_dir(id) / (id + ".gram.part"); }

std::map<std::string, ModelStatus> ModelJobs::status_all() {
    std::map<std::string, ModelStatus> all;
    for (const ModelCatalogueEntry& entry : entries()) {
        const std::string id = entry.id;
        purge_trashed(id);
        std::optional<ModelJob> job;
        {
            // The row is copied under the lock and the disk is read without it, so slow file
            // access does not hold up a job's progress. An idle row seen here means that the
            // rename is already done.
            std::lock_guard lock(mutex_);
            if (const auto it = table_.find(id); it != table_.end()) job = it->second;
        }
        if (job && job->state == kJobDownloading) all[id] = {"downloading", job->percent, ""};
        else if (job && job->state == kJobImporting) all[id] = {"importing", 0, ""};
        else if (job && job->state == kJobError) all[id] = {"error", 0, job->message};
        else if (!model_dir(id).empty() && !present(trash_marker(id)) && present(model_file(id))) all[id] = {"ready", 100, ""};
        else all[id] = {"absent", 0, ""};
    }
    return all;
}

bool ModelJobs::download(const std::string& id) {
    bool already = false;
    const ModelCatalogueEntry* entry = begin_job(id, kJobDownloading, already);
    if (!entry) return already;
    // The thread gets its own copy of the row; `this` stays valid because the destructor joins the
    // thread.
    return start_job(id, [this, row = *entry] { download_thread(row, options_); });
}

bool ModelJobs::import_file(const std::string& id, const fs::path& file) {
    std::error_code ec;
    // A folder or a missing file is refused before the slot is claimed, so it leaves no error in
    // the table.
    if (!fs::is_regular_file(fs::status(file, ec))) return false;
    bool already = false;
    const ModelCatalogueEntry* entry = begin_job(id, kJobImporting, already);
    if (!entry) return already;
    return start_job(id, [this, row = *entry, file] { import_thread(row, file); });
}

bool ModelJobs::remove_model(const std::string& id) {
    if (!find_entry(id) || model_dir(id).empty()) return false;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = table_.find(id);
            it != table_.end() && (it->second.state == kJobDownloading || it->second.state == kJobImporting))
            return false;
    }
    purge_trashed(id);
    // When the setting cannot be cleared, the model stays, so the settings are not left naming one
    // that is gone.
    if (config::sentence_collocation_model() == id && !config::set_sentence_collocation_model("")) return false;
    // The engine's shared copy lets go of the file once its last user does.
    gram::evict_shared_gram_db(model_file(id));
    std::error_code ec;
    fs::remove_all(model_dir(id), ec);
    // The model outlived the deletion, so the marker is written, its folder made again if need be.
    // The next status_all, begin_job or remove_model for this id tries once more.
    if (present(model_file(id))) {
        fs::create_directories(model_dir(id), ec);
        app::write_file(trash_marker(id), "");
    }
    return true;
}

// Opening the file as a grammar database is the whole check; `error` is written only when that
// fails.
bool validate_gram_file(const fs::path& file, std::string& error) {
    gram::GramDb db;
    if (db.open(file)) return true;
    error = db.last_error();
    return false;
}

fs::path choose_gram_file() {
    return platform::choose_file("选择已下载的 .gram 模型文件", {{"octagram 语法模型 (*.gram)", "*.gram"}, {"所有文件", "*"}});
}

}  // namespace model_catalogue
