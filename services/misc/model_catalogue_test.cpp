#include "services/misc/model_catalogue.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "config/private_folders_test_support.h"
#include "config/sections/association.h"
#include "config/setters.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_support.h"

namespace model_catalogue {
namespace {

using namespace std::chrono_literals;
using Server = testsupport::LoopbackHttpServer;
namespace fs = std::filesystem;

// The smallest grammar file: the header and an empty double array.
std::string tiny_gram() {
    std::string bytes = "Rime::Grammar/";
    bytes.resize(36, '\0');
    bytes += std::string("\0\0\0\0", 4);      // unit count
    bytes += std::string("\x04\0\0\0", 4);    // offset of the units after byte 40
    return bytes;
}

class ModelCatalogue : public ::testing::Test, protected configtest::PrivateFolders {
protected:
    void SetUp() override {
        testsupport::fresh_settings();
        testsupport::write_file(root_ / "config" / "config.toml", "[association]\nsentence_collocation_model = \"zh-moqi\"\n");
        config::initialize(data_);
    }
    void TearDown() override {
        wait_idle();
        testsupport::fresh_settings();
    }
    // The status of `id` once no job runs. A download held to its bound reads some 56 MB through
    // TLS first, which a loaded machine under the sanitizers takes well over half a minute for.
    ModelStatus wait_idle(const std::string& id = "zh-moqi") { return wait_idle(jobs, id); }
    static ModelStatus wait_idle(ModelJobs& on, const std::string& id = "zh-moqi") {
        ModelStatus status;
        testsupport::poll_until(
            [&] {
                status = on.status_all().at(id);
                return status.state != "downloading" && status.state != "importing";
            },
            std::chrono::minutes(2));
        return status;
    }
    std::string notice(const std::string& id = "zh-moqi") { return testsupport::read_file(model_dir(id) / "NOTICE.md"); }

    Server::Response response{.content_type = "application/octet-stream", .body = tiny_gram()};
    Server server{[this](const Server::Request&) { return response; }, Server::Transport::https};
    testsupport::ScopedEnv trust{"SSL_CERT_FILE", server.ca_file().string()};
    testsupport::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    ModelJobs jobs{{server.base_url(), 1s}};
};

TEST(ModelCatalogueTable, ShortLabels) {
    struct Case {
        const char* id;
        const char* label;
    };
    const Case cases[] = {{"", "八股"}, {"nope", "八股"}, {"zh-moqi", "墨奇"}, {"wanxiang-lts-zh-hans", "万象"},
                          {"zh-hans-t-essay-bgw-compact", "八股"}};
    for (const Case& c : cases) EXPECT_STREQ(short_label(c.id), c.label) << c.id;
    for (const ModelCatalogueEntry& entry : entries()) {
        EXPECT_TRUE(source_url(entry).starts_with("https://")) << entry.id;
        EXPECT_TRUE(std::string(entry.path).ends_with(std::string("/") + entry.id + ".gram")) << entry.id;
    }
}

TEST(ModelCatalogueTable, ADownloadEndsOnAStallAndHasNoTotalLimit) {
    const ModelCatalogueEntry& entry = *find_entry("wanxiang-lts-zh-hans");
    const platform::HttpRequest request = download_request(entry, {});
    EXPECT_EQ(request.url, source_url(entry));
    EXPECT_EQ(request.stall_timeout, 60s);
    // A 390 MB model over a line of a few KB/s takes more than half a day; it is still a download.
    EXPECT_EQ(request.total_timeout, platform::kNoTotalTimeout);
    EXPECT_EQ(request.connect_timeout, 30s);
    EXPECT_EQ(request.max_body_bytes, entry.approx_bytes * kDownloadSizeFactor);
}

TEST_F(ModelCatalogue, ADownloadSlowerThanItsStallLimitIsTakenWhileItMoves) {
    // Eight single bytes 1.5 s apart, then the rest: for 12 s the line moves at under a byte a
    // second, yet no gap comes near the 4 s stall limit.
    response = {.content_type = "application/octet-stream", .body = tiny_gram(), .pause = 1500ms, .piece = 1,
                .paused_pieces = 8};
    ModelJobs patient{{server.base_url(), 4s}};
    ASSERT_TRUE(patient.download("zh-moqi"));
    const ModelStatus status = wait_idle(patient);
    EXPECT_EQ(status.state, "ready") << status.message;
    EXPECT_EQ(testsupport::read_file(model_file("zh-moqi")), tiny_gram());
}

TEST_F(ModelCatalogue, DownloadsAreCheckedBeforeTheyAreInstalled) {
    struct Case {
        const char* name;
        Server::Response response;
        std::string state;
        std::string message;
    };
    const Case cases[] = {
        {"not found", {.status = 404, .body = "missing"}, "error", "下载响应异常"},
        {"one byte short", {.body = std::string(999, 'x'), .announced_length = 1000}, "error", "下载字节数与响应声明不符"},
        {"a web page", {.content_type = "text/html", .body = "<!DOCTYPE html><html>" + std::string(64, ' ')},
         "error", "模型格式校验失败（上游可能改了格式）：format magic mismatch: <!DOCTYPE html"},
        {"stalled", {.body = "", .hang = true}, "error", "下载中断"},
        // Nothing for three times the 1 s stall limit, after a start fast enough to keep any average up.
        {"stalled after a fast start", {.body = tiny_gram(), .pause = 3s, .piece = 40, .paused_pieces = 1}, "error", "下载中断"},
        // A download is held to eight times the catalogue's size (7 MB here) and to what the reply
        // announces.
        {"announced beyond the bound", {.body = "x", .announced_length = 8 * 7'000'000 + 1}, "error", "下载中断"},
        {"without end", {.body = std::string(1 << 16, 'x'), .endless = true}, "error", "下载中断"},
        {"binary bytes", {.body = std::string("/H\xFF\xFE\x00$T\x1B[2J\n\r\t", 14) + std::string(50, '\0')},
         "error", "模型格式校验失败（上游可能改了格式）：format magic mismatch: /H\\xFF\\xFE\\x00$T\\x1B[2J\\x0A\\x0D\\x09"},
        {"a grammar file", {.content_type = "application/octet-stream", .body = tiny_gram()}, "ready", ""},
    };
    for (const Case& c : cases) {
        response = c.response;
        ASSERT_TRUE(jobs.download("zh-moqi")) << c.name;
        const ModelStatus status = wait_idle();
        EXPECT_EQ(status.state, c.state) << c.name;
        EXPECT_EQ(status.message, c.message) << c.name;
        EXPECT_FALSE(fs::exists(part_file("zh-moqi"))) << c.name;
    }
    EXPECT_EQ(jobs.status_all().at("zh-moqi").percent, 100);
    struct stat st {};
    ASSERT_EQ(::stat(model_file("zh-moqi").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 44);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(notice(), "# 白霜（实验）（zh-moqi）\n\n- 来源：https://raw.githubusercontent.com/gaboolic/rime-frost/master/zh-moqi.gram\n"
                        "- 许可：GPL-3.0（文件随 GPL-3.0 仓库分发，其构建链未声明许可，作为实验模型收录）\n"
                        "- 文件：zh-moqi.gram（44 字节）\n");
    // Installed: nothing more is fetched.
    const std::size_t requests = server.requests().size();
    EXPECT_TRUE(jobs.download("zh-moqi"));
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_FALSE(jobs.download("no-such-model"));
}

TEST_F(ModelCatalogue, OneJobAtATime) {
    response = {.body = "", .hang = true};
    ASSERT_TRUE(jobs.download("zh-moqi"));
    EXPECT_TRUE(jobs.download("zh-moqi"));
    EXPECT_FALSE(jobs.download("zh-hans-t-essay-bgw"));
    EXPECT_FALSE(jobs.import_file("zh-moqi", root_ / "config" / "config.toml"));
    EXPECT_FALSE(jobs.remove_model("zh-moqi"));
    EXPECT_EQ(wait_idle().message, "下载中断");
    response = {.content_type = "application/octet-stream", .body = tiny_gram()};
    EXPECT_TRUE(jobs.download("zh-hans-t-essay-bgw"));
    EXPECT_EQ(wait_idle("zh-hans-t-essay-bgw").state, "ready");
}

TEST_F(ModelCatalogue, ImportDeleteAndTheModelInUse) {
    testsupport::write_file(root_ / "picked.gram", tiny_gram());
    EXPECT_FALSE(jobs.import_file("zh-moqi", root_.path()));  // a folder
    ASSERT_TRUE(jobs.import_file("zh-moqi", root_ / "picked.gram"));
    EXPECT_EQ(wait_idle().state, "ready");
    EXPECT_NE(notice().find("zh-moqi.gram（用户自行下载后本地导入）\n"), std::string::npos);
    EXPECT_TRUE(jobs.import_file("zh-moqi", root_ / "picked.gram"));  // installed: nothing changes

    ASSERT_EQ(config::sentence_collocation_model(), "zh-moqi");
    ASSERT_TRUE(jobs.remove_model("zh-moqi"));
    EXPECT_EQ(config::sentence_collocation_model(), "");
    EXPECT_FALSE(fs::exists(model_dir("zh-moqi")));
    EXPECT_EQ(jobs.status_all().at("zh-moqi").state, "absent");
    EXPECT_FALSE(jobs.remove_model("no-such-model"));
}

TEST_F(ModelCatalogue, AnyChosenFileIsCopiedWhateverItsSize) {
    // Past 4 GiB, most of it a hole, so that the test writes next to nothing.
    const fs::path picked = root_ / "large.gram";
    testsupport::write_file(picked, tiny_gram());
    const std::uintmax_t size = (std::uintmax_t{4} << 30) + 4096;
    fs::resize_file(picked, size);
    ASSERT_TRUE(jobs.import_file("zh-moqi", picked));
    const ModelStatus status = wait_idle();
    EXPECT_EQ(status.state, "ready") << status.message;
    std::error_code ec;
    EXPECT_EQ(fs::file_size(model_file("zh-moqi"), ec), size);
    EXPECT_NE(notice().find("zh-moqi.gram（" + std::to_string(size) + " 字节）"), std::string::npos) << notice();
    EXPECT_FALSE(fs::exists(part_file("zh-moqi")));
}

TEST_F(ModelCatalogue, NoPortalMeansNoChoice) { EXPECT_EQ(choose_gram_file(), fs::path()); }

}  // namespace
}  // namespace model_catalogue
