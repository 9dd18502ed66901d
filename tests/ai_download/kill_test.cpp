// A transfer killed with SIGKILL in the middle of the body leaves only its partial; the next
// transfer resumes it with a Range request and ends with the right digest.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ai/download/job.hpp"
#include "ai/download/transfer.hpp"
#include "ai/download/verify.hpp"
#include "base/digest.hpp"
#include "envstore/envstore.hpp"
#include "hub_fixture.hpp"

extern char** environ;

namespace dl = tarnvik::ai::download;
using namespace tarnvik::testing;
namespace stdfs = std::filesystem;

TEST(DownloadKill, KilledTransferResumesFromItsPartial) {
    TempDir tmp;
    const auto data = tmp / "data";
    // Set before the root is computed, since models_root_dir() derives it from this variable; the
    // child gets the same folder as an argument.
    tarnvik::envstore::set("XDG_DATA_HOME", data.string());
    const auto root = dl::models_root_dir();
    StandInHub stand_in(tmp / "tls");

    const std::string repo = "owner/Kill-GGUF";
    const std::string body = fake_gguf(256 * 1024, 'k');
    const std::string digest = tarnvik::sha256_hex(body);
    // Without a Range the body trickles out; with one, the rest comes at once.
    stand_in.hub.on("GET", stand_in.resolve_path(repo, "k.gguf"), [&](const RecordedRequest& req) {
        StubResponse r;
        r.headers.emplace_back("x-linked-etag", "\"" + digest + "\"");
        if (req.header("Range")) {
            // The stub is handed the whole body with status 200; serve_ranges leaves it to the
            // server to cut out the part asked for.
            r.status = 200;
            r.body = body;
            r.serve_ranges = true;
            return r;
        }
        r.streamed = true;
        // 256 KiB in 4 KiB pieces makes 64 chunks; at 40 ms apiece the body takes about 2.5 s,
        // time enough to kill the child midway.
        for (size_t i = 0; i < body.size(); i += 4096)
            r.chunks.push_back({body.substr(i, 4096), std::chrono::milliseconds(40)});
        return r;
    });

    const std::string child = (binary_dir() / "bin/tarnvik_download_child").string();
    const std::string size = std::to_string(body.size());
    std::vector<std::string> args = {
        child,    data.string(), stand_in.hub.base_url(), stand_in.tls.ca_cert.string(), repo,
        "k.gguf", size};
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must not change until the child is
    // spawned; posix_spawn finds the end by the null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    const auto final_path = root / "k.gguf";
    const auto partial = dl::partial_path_for(final_path);
    bool midway = false;
    // Polls for about 5 s at most until 32 KiB, an eighth of the body, is on disk. A partial that
    // does not exist yet sets `ec` and counts as not midway.
    for (int i = 0; i < 500 && !midway; ++i) {
        std::error_code ec;
        auto len = stdfs::file_size(partial, ec);
        midway = !ec && len >= 32 * 1024;
        EXPECT_FALSE(stdfs::exists(final_path));
        if (!midway) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(midway) << "the child never got into the body";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Reaping the child makes sure that it has ended, so the partial can no longer grow when its
    // size is read below.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_FALSE(stdfs::exists(final_path));
    const uint64_t kept = stdfs::file_size(partial);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, body.size());
    // What was kept must be an exact prefix of the body, or appending the rest would give another
    // digest.
    EXPECT_EQ(read_file(partial), body.substr(0, kept));
    EXPECT_EQ(mode_of(partial), 0600u);
    EXPECT_EQ(mode_of(dl::download_meta_path(partial)), 0600u);

    dl::DownloadRequest req;
    req.progress_key = "k";
    req.repo = repo;
    req.file = "k.gguf";
    req.size_bytes = body.size();
    req.registry = std::make_shared<dl::DownloadProgressRegistry>();
    auto r = dl::download_model_job(req, stand_in.endpoints());
    ASSERT_TRUE(r.ok()) << r.error();

    auto requests = stand_in.hub.requests();
    // One request from the child and one from the resumed job; a restart from zero would show up
    // below as a missing Range on the second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"),
              std::optional<std::string>("bytes=" + std::to_string(kept) + "-"));
    EXPECT_EQ(tarnvik::sha256_hex(read_file(final_path)), digest);
    auto entry = dl::registry_snapshot(*req.registry).at("k");
    EXPECT_EQ(entry.reused_bytes, kept);
    EXPECT_EQ(entry.digest, digest);
    EXPECT_TRUE(entry.verified_by_remote);
    EXPECT_FALSE(stdfs::exists(partial));
}
