/*
 * Runs download jobs against a local hub and CDN and checks the returned text, the files on disk,
 * the requests that reached the servers and the progress registry. A fixture points the data
 * directory at a temporary one, and its helpers build requests and read progress back through one
 * shared registry. Each test registers replies first, then calls `download_model_job`, then
 * compares. Several tests run more than one job over the same directory, so what one job leaves
 * behind (final file, digest sidecar, partial, identity record) decides how the next one behaves,
 * and the order of steps matters.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "ai/download/job.hpp"
#include "ai/download/transfer.hpp"
#include "ai/download/verify.hpp"
#include "base/digest.hpp"
#include "base/uuid.hpp"
#include "envstore/envstore.hpp"
#include "hub_fixture.hpp"
#include "process_security/credential_store.hpp"

namespace dl = tarnvik::ai::download;
namespace ps = tarnvik::process_security;
using namespace tarnvik::testing;
namespace stdfs = std::filesystem;

namespace {

// Holds what a test's jobs share: the servers, the registry and the models root. The base class is
// built first, so `tmp` already exists when `stand_in` takes its path from it.
class HubTest : public TempDirTest {
  protected:
    void SetUp() override {
        // The variable is set before the root is read, so that `root` and the jobs run later agree
        // on a place inside this test's temporary directory.
        tarnvik::envstore::set("XDG_DATA_HOME", (tmp.path() / "data").string());
        root = dl::models_root_dir();
    }
    void TearDown() override {
        // gtest runs this even when an ASSERT ends the test body early, so a stored token doesn't
        // outlive its test. An empty `service` means that no token was stored.
        if (!service.empty()) (void)ps::vault_delete("builtin:HF_TOKEN", service);
    }

    // `size` is the figure for the whole job, so a caller with shards or companions passes the sum
    // of all the files. The file kind stays at its default; the safetensors tests change it on the
    // returned request.
    dl::DownloadRequest request(const std::string& key, const std::string& repo,
                                const std::string& file, uint64_t size,
                                std::vector<std::string> companions = {}) {
        dl::DownloadRequest r;
        r.progress_key = key;
        r.repo = repo;
        r.file = file;
        r.companions = std::move(companions);
        r.registry = registry;
        r.size_bytes = size;
        return r;
    }

    // Looks up and reads from a single snapshot, so both steps see the same state even while a job
    // is running. An unknown key gives a default entry, which makes the field checks fail instead
    // of throwing.
    dl::DownloadProgress entry(const std::string& key) {
        auto snap = dl::registry_snapshot(*registry);
        return snap.count(key) ? snap.at(key) : dl::DownloadProgress{};
    }

    StandInHub stand_in{tmp.path() / "tls"};
    // Every request carries this same handle, which is how `entry` sees the progress that a job
    // wrote.
    dl::RegistryHandle registry = std::make_shared<dl::DownloadProgressRegistry>();
    stdfs::path root;
    // Name of the credential service that a test wrote to. Empty unless the test stores a token.
    std::string service;
};

}  // namespace

TEST_F(HubTest, ShardedModelWithProjectorLandsInItsPlannedPaths) {
    // The UUID keeps the token apart from other entries in the credential store. The member is
    // assigned before the write so that `TearDown` knows what to delete even if a later ASSERT
    // stops the test.
    service = "org.tarnvik.Test.download." + tarnvik::new_uuid_v4();
    ASSERT_TRUE(ps::vault_set("builtin:HF_TOKEN", "hf_secret_token", service));

    const std::string repo = "owner/Tiny-GGUF";
    std::vector<std::string> shards = {"UD-Q/tiny-00001-of-00003.gguf",
                                       "UD-Q/tiny-00002-of-00003.gguf",
                                       "UD-Q/tiny-00003-of-00003.gguf"};
    std::vector<std::string> bodies;
    uint64_t total = 0;
    // The shards get 3000, 3100 and 3200 bytes and the letters a, b and c, so a body saved under
    // another shard's name would show up in the comparison below.
    for (size_t i = 0; i < shards.size(); ++i) {
        bodies.push_back(fake_gguf(3000 + i * 100, static_cast<char>('a' + i)));
        stand_in.add(repo, shards[i], {bodies.back()});
        total += bodies.back().size();
    }
    const std::string projector = fake_gguf(700, 'p');
    stand_in.add(repo, "mmproj-F16.gguf", {projector});
    // The job's figure is now 3000 + 3100 + 3200 + 700 = 10000 bytes.
    total += projector.size();

    // Only the first shard is named. The job works out the other two from the `00001-of-00003`
    // part of the name, while the projector has to be listed as a companion.
    auto result = dl::download_model_job(
        request("tiny", repo, shards[0], total, {"mmproj-F16.gguf"}), stand_in.endpoints(service));
    ASSERT_TRUE(result.ok()) << result.error();
    // The result is the path of the first shard, not of the last file fetched, and the
    // repository's `UD-Q` directory is kept under the root.
    EXPECT_EQ(result.value(), (root / shards[0]).string());

    for (size_t i = 0; i < shards.size(); ++i) {
        auto p = root / shards[i];
        EXPECT_EQ(read_file(p), bodies[i]);
        // The sidecar holds the hex digest, two spaces, the bare file name without its directory,
        // and then a line saying where the digest came from. `remote-etag` means that the hub
        // supplied one to compare with.
        EXPECT_EQ(read_file(dl::checksum_sidecar_path(p)), tarnvik::sha256_hex(bodies[i]) + "  " +
                                                               p.filename().string() +
                                                               "\n# source: remote-etag\n");
        EXPECT_EQ(mode_of(dl::checksum_sidecar_path(p)), 0600u);
        // A finished file leaves neither its partial nor the identity record beside it. A leftover
        // pair would be taken for something to resume.
        EXPECT_FALSE(stdfs::exists(dl::partial_path_for(p)));
        EXPECT_FALSE(stdfs::exists(dl::download_meta_path(dl::partial_path_for(p))));
    }
    // A GGUF companion goes into a hidden directory named after the first shard, next to it, so
    // projectors of the same name that belong to different models don't collide.
    auto proj = root / "UD-Q/.tiny-00001-of-00003.gguf.companions/mmproj-F16.gguf";
    EXPECT_EQ(read_file(proj), projector);
    EXPECT_NE(read_file(dl::checksum_sidecar_path(proj)).find("# source: remote-etag"),
              std::string::npos);
    EXPECT_EQ(mode_of(root / "UD-Q"), 0700u);
    EXPECT_EQ(mode_of(proj.parent_path()), 0700u);

    auto e = entry("tiny");
    EXPECT_EQ(e.phase, dl::DownloadPhase::Done);
    EXPECT_TRUE(e.finished);
    EXPECT_TRUE(e.verified_by_remote);
    // The index counts from 1 and covers companions too: three shards and one projector make 4 of
    // 4. The byte counts are likewise sums over the whole job.
    EXPECT_EQ(e.file_index, 4u);
    EXPECT_EQ(e.file_count, 4u);
    EXPECT_EQ(e.received_bytes, total);
    EXPECT_EQ(e.total_bytes, total);
    EXPECT_EQ(e.reused_bytes, 0u);
    // Although the projector is fetched as well, the final entry reports the digest and path of
    // the first shard, the file a caller would load.
    EXPECT_EQ(e.digest, tarnvik::sha256_hex(bodies[0]));
    EXPECT_EQ(e.path_text, (root / shards[0]).string());

    // The token went to the hub's origin only.
    size_t with_token = 0;
    // One hub request is expected for each of the four files, and each is answered by a redirect
    // to the CDN. The token must be on the first hop and gone on the second.
    for (const auto& r : stand_in.hub.requests()) {
        EXPECT_EQ(r.header("Authorization"), std::optional<std::string>("Bearer hf_secret_token"));
        EXPECT_EQ(r.query, "download=true");
        ++with_token;
    }
    EXPECT_EQ(with_token, 4u);
    ASSERT_EQ(stand_in.cdn.request_count(), 4u);
    for (const auto& r : stand_in.cdn.requests()) EXPECT_FALSE(r.header("Authorization"));

    // A second press finds everything in place: nothing travels, all of it counts as reused.
    const size_t hub_before = stand_in.hub.request_count();
    auto again = dl::download_model_job(
        request("tiny", repo, shards[0], total, {"mmproj-F16.gguf"}), stand_in.endpoints(service));
    ASSERT_TRUE(again.ok()) << again.error();
    // A download starts at the hub, so an unchanged count there shows that nothing was fetched.
    EXPECT_EQ(stand_in.hub.request_count(), hub_before);
    e = entry("tiny");
    EXPECT_EQ(e.phase, dl::DownloadPhase::Done);
    EXPECT_EQ(e.reused_bytes, total);
    // No hub reply arrived this time, so the flag has to come from what the first run left behind.
    EXPECT_TRUE(e.verified_by_remote);
}

TEST_F(HubTest, FailuresGiveTheirTexts) {
    const std::string repo = "owner/Fail-GGUF";
    const std::string good = fake_gguf(2048);
    // `serve` registers the reply just before the download, and `text` is the exact error
    // expected. An empty `text` means that only the ending is checked.
    struct Case {
        std::string name;
        std::function<void(HttpStandIn& hub)> serve;
        std::string text;
    };
    const std::string path = stand_in.resolve_path(repo, "m.gguf");
    const std::string cdn_port = std::to_string(stand_in.cdn.port());
    std::vector<Case> cases = {
        {"404", [&](HttpStandIn& h) { h.on("GET", path, StubResponse::text(404, "no")); },
         "arquivo não encontrado no repositório (404)"},
        {"503", [&](HttpStandIn& h) { h.on("GET", path, StubResponse::text(503, "busy")); },
         "falha HTTP (503)"},
        {"403", [&](HttpStandIn& h) { h.on("GET", path, StubResponse::text(403, "gated")); },
         "acesso restrito no HuggingFace (modelo pode exigir aceite de licença) (403)"},
        {"cut body",
         [&](HttpStandIn& h) {
             StubResponse r = StubResponse::text(200, good, "application/octet-stream");
             // The reply breaks off after 1000 of its 2048 bytes, so there is something to keep
             // and the error must say so.
             r.cut_after = 1000;
             h.on("GET", path, r);
         },
         ""},  // the client's own text, checked below
        {"digest mismatch",
         [&](HttpStandIn& h) {
             StubResponse r = StubResponse::text(200, good, "application/octet-stream");
             // The value is quoted, as ETags are, but the expected error shows the 64 letters
             // bare: the job has to strip the quotes before it compares.
             r.headers.emplace_back("x-linked-etag", "\"" + std::string(64, 'e') + "\"");
             h.on("GET", path, r);
         },
         "checksum SHA-256 divergente (esperado " + std::string(64, 'e') + ", obtido " +
             tarnvik::sha256_hex(good) + ")"},
        {"not gguf",
         [&](HttpStandIn& h) {
             // No digest header is sent, so the size and digest checks have nothing to object to
             // and the missing GGUF header is what fails.
             h.on("GET", path, StubResponse::text(200, std::string(2048, 'x'), "application/x"));
         },
         "arquivo baixado não contém o cabeçalho GGUF"},
        {"redirect to http",
         [&](HttpStandIn& h) {
             StubResponse r;
             r.status = 302;
             // Host and port are those of the CDN, so the plain `http` scheme alone must be enough
             // to refuse the target.
             r.headers.emplace_back("Location", "http://127.0.0.1:" + cdn_port + "/blobs/x");
             h.on("GET", path, r);
         },
         "redirect de download fora dos hosts aprovados"},
        {"redirect to another port",
         [&](HttpStandIn& h) {
             StubResponse r;
             r.status = 307;
             // The scheme and host match an approved target here and only the port differs, which
             // shows that the port is part of the comparison.
             r.headers.emplace_back("Location", "https://127.0.0.1:8443/blobs/x");
             h.on("GET", path, r);
         },
         "redirect de download fora dos hosts aprovados"},
        {"redirect loop",
         [&](HttpStandIn& h) {
             // Six redirects within the approved CDN.
             StubResponse r;
             r.status = 302;
             r.headers.emplace_back("Location", stand_in.cdn.base_url() + "/loop");
             h.on("GET", path, r);
             // The hub sends the client to `/loop`, and `/loop` sends it to itself. Each hop is
             // approved, so only the redirect limit can end the job.
             stand_in.cdn.on("GET", "/loop", r);
         },
         "download excedeu o limite de redirects"},
        {"redirect without target",
         [&](HttpStandIn& h) {
             StubResponse r;
             r.status = 301;
             h.on("GET", path, r);
         },
         "redirect de download sem destino válido"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same hub path, so each registration takes the place of the previous
        // case's reply.
        c.serve(stand_in.hub);
        auto r =
            dl::download_model_job(request("m", repo, "m.gguf", good.size()), stand_in.endpoints());
        ASSERT_FALSE(r.ok());
        if (c.text.empty()) {
            // The first half of this text comes from the HTTP client, so only the job's own ending
            // is compared.
            EXPECT_TRUE(r.error().ends_with("; parcial preservado")) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.text);
        }
        EXPECT_FALSE(stdfs::exists(root / "m.gguf"));
        // The partial's name swaps the `.gguf` extension for `.part`. Without this cleanup, the
        // 1000 bytes kept by the cut body would make the next case a resume. Removing a file that
        // isn't there is not an error.
        stdfs::remove(root / "m.part");
        stdfs::remove(root / "m.part.meta");
    }
}

TEST_F(HubTest, PartialsResumeWithRangeAndStaleOnesAreDropped) {
    const std::string repo = "owner/Resume-GGUF";
    const std::string body = fake_gguf(5000);
    stand_in.add(repo, "r.gguf", {body});
    const auto partial = root / "r.part";

    // A matching identity record: ask from where the partial ends.
    write_file(partial, body.substr(0, 1234));
    // The record ties the partial to a repository and file. Both must match the request before the
    // job continues from the bytes on disk.
    write_file(dl::download_meta_path(partial), R"({"file":"r.gguf","repo":"owner/Resume-GGUF"})");
    auto r =
        dl::download_model_job(request("r", repo, "r.gguf", body.size()), stand_in.endpoints());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(stand_in.cdn.request_count(), 1u);
    // With 1234 bytes on disk, at offsets 0 to 1233, the next one wanted is at offset 1234. The
    // range is left open at the end.
    EXPECT_EQ(stand_in.cdn.requests()[0].header("Range"),
              std::optional<std::string>("bytes=1234-"));
    EXPECT_EQ(read_file(root / "r.gguf"), body);
    EXPECT_EQ(entry("r").reused_bytes, 1234u);
    // The digest covers the whole file, including the 1234 bytes that were already on disk.
    EXPECT_TRUE(entry("r").verified_by_remote);

    // Another file's partial is dropped and the request asks for everything.
    stdfs::remove(root / "r.gguf");
    stdfs::remove(dl::checksum_sidecar_path(root / "r.gguf"));
    // Ten `z` bytes can't begin this file, so resuming from them would spoil the result. The
    // mismatched name in the record is what gets them dropped.
    write_file(partial, std::string(10, 'z'));
    write_file(dl::download_meta_path(partial),
               R"({"file":"other.gguf","repo":"owner/Resume-GGUF"})");
    auto fresh =
        dl::download_model_job(request("r", repo, "r.gguf", body.size()), stand_in.endpoints());
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    ASSERT_EQ(stand_in.cdn.request_count(), 2u);
    EXPECT_FALSE(stand_in.cdn.requests()[1].header("Range"));
    EXPECT_EQ(read_file(root / "r.gguf"), body);
    EXPECT_EQ(entry("r").reused_bytes, 0u);

    // A partial beyond the file: the server answers 416 and the partial goes.
    stdfs::remove(root / "r.gguf");
    stdfs::remove(dl::checksum_sidecar_path(root / "r.gguf"));
    // The partial is 5005 bytes long against a 5000-byte file, so the range asked for starts past
    // the end. The job discards the pair and fails instead of starting over, which leaves the next
    // call to begin from zero.
    write_file(partial, body + "extra");
    write_file(dl::download_meta_path(partial), R"({"file":"r.gguf","repo":"owner/Resume-GGUF"})");
    auto rejected =
        dl::download_model_job(request("r", repo, "r.gguf", body.size()), stand_in.endpoints());
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error(),
              "servidor rejeitou a retomada; parcial descartado, tente novamente");
    EXPECT_FALSE(stdfs::exists(partial));
    EXPECT_FALSE(stdfs::exists(dl::download_meta_path(partial)));

    // A 404 with a resumable partial keeps it.
    write_file(partial, body.substr(0, 100));
    write_file(dl::download_meta_path(partial), R"({"file":"r.gguf","repo":"owner/Resume-GGUF"})");
    // Replaces the redirect that was registered at the start of the test for the same path.
    stand_in.hub.on("GET", stand_in.resolve_path(repo, "r.gguf"), StubResponse::text(404, "gone"));
    auto gone =
        dl::download_model_job(request("r", repo, "r.gguf", body.size()), stand_in.endpoints());
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "arquivo não encontrado no repositório (404)");
    EXPECT_EQ(read_file(partial), body.substr(0, 100));
}

TEST_F(HubTest, ASecondTransferOfTheSameFileFailsAtOnceAndTouchesNothing) {
    const std::string repo = "owner/Slow-GGUF";
    const std::string body = fake_gguf(4096);
    const std::string path = stand_in.resolve_path(repo, "s.gguf");
    StubResponse slow;
    slow.streamed = true;
    // 4096 bytes in pieces of 512 make 8 chunks. At 100 ms each, the first transfer stays open for
    // about 0.8 s, long enough for the second to run into it.
    for (size_t i = 0; i < body.size(); i += 512)
        slow.chunks.push_back({body.substr(i, 512), std::chrono::milliseconds(100)});
    stand_in.hub.on("GET", path, slow);

    // The lambda borrows `repo` and `body`. They are declared before the future, and a future from
    // `std::async` waits for its task when destroyed, so they outlive the job even if an ASSERT
    // leaves the test early.
    auto first = std::async(std::launch::async, [&] {
        return dl::download_model_job(request("s", repo, "s.gguf", body.size()),
                                      stand_in.endpoints());
    });
    ASSERT_TRUE(stand_in.hub.wait_for_requests(1));
    const auto partial = root / "s.part";
    // The hub may see the request before any byte is on disk, so this polls for up to 100 × 20 ms
    // = 2 s until the partial has content. The size is asked for only once the file exists.
    for (int i = 0; i < 100 && !(stdfs::exists(partial) && stdfs::file_size(partial) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto identity_before = read_file(dl::download_meta_path(partial));

    // The progress key differs from the first job's, so the refusal has to rest on the file
    // itself. The unchanged request count shows that it comes before any network use.
    auto second =
        dl::download_model_job(request("s2", repo, "s.gguf", body.size()), stand_in.endpoints());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "download deste arquivo já em andamento");
    EXPECT_EQ(stand_in.hub.request_count(), 1u);
    EXPECT_EQ(read_file(dl::download_meta_path(partial)), identity_before);

    // Waits for the first job to end. Reading the final file earlier would race with the transfer.
    auto done = first.get();
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(read_file(root / "s.gguf"), body);
    // The chunked reply carried no digest of the hub: the sidecar says the digest is local.
    EXPECT_NE(read_file(dl::checksum_sidecar_path(root / "s.gguf")).find("# source: local-digest"),
              std::string::npos);
    EXPECT_FALSE(entry("s").verified_by_remote);
}

TEST_F(HubTest, SafetensorsAddOnsAreCheckedAndStoredByName) {
    const std::string repo = "owner/IP-Adapter";
    const std::string bytes = fake_safetensors();
    stand_in.add(repo, "models/ip-adapter_sd15.safetensors", {bytes});
    stand_in.add(repo, "models/image_encoder/model.safetensors", {bytes + "enc"});

    // The sum is twice the base bytes plus 3 for the `enc` tail of the second file.
    auto req = request("ipa-sd15", repo, "models/ip-adapter_sd15.safetensors", bytes.size() * 2 + 3,
                       {"models/image_encoder/model.safetensors"});
    // Selects which header the finished file must have. The bad file below is refused because of
    // this setting.
    req.kind = dl::FileKind::Safetensors;
    auto r = dl::download_model_job(req, stand_in.endpoints());
    // The encoder's extra bytes are still a valid file: its header says nothing of the tail.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (root / "ip-adapter_sd15.safetensors").string());
    EXPECT_EQ(read_file(root / "ip-adapter_sd15.safetensors"), bytes);
    // Unlike a GGUF companion, this one is stored in the root under its bare name, and the
    // repository's directories are dropped for both files.
    EXPECT_EQ(read_file(root / "model.safetensors"), bytes + "enc");

    // A GGUF served under an add-on name is refused by the header check.
    stand_in.add(repo, "bad.safetensors", {fake_gguf(512)});
    auto bad = request("bad", repo, "bad.safetensors", 512);
    bad.kind = dl::FileKind::Safetensors;
    auto refused = dl::download_model_job(bad, stand_in.endpoints());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "arquivo baixado não contém o cabeçalho safetensors");
    EXPECT_FALSE(stdfs::exists(root / "bad.safetensors"));
}

TEST_F(HubTest, JobChecksItsRequestBeforeAnyNetwork) {
    // Nothing is registered on the hub in this test. Each request breaks one rule: no size, a
    // shard other than the first, and a repository with more than an owner and a name.
    auto zero = dl::download_model_job(request("z", "o/n", "m.gguf", 0), stand_in.endpoints());
    EXPECT_EQ(zero.error(), "catálogo não declarou o tamanho do download");
    auto shard2 = dl::download_model_job(request("z", "o/n", "m-00002-of-00003.gguf", 10),
                                         stand_in.endpoints());
    EXPECT_EQ(shard2.error(), "downloads multipart devem apontar para o primeiro shard GGUF");
    auto repo = dl::download_model_job(request("z", "o/n/x", "m.gguf", 10), stand_in.endpoints());
    EXPECT_EQ(repo.error(), "repositório Hugging Face inválido");
    EXPECT_EQ(stand_in.hub.request_count(), 0u);
    // Free space comes first, then the space needed. Both are shown in decimal gigabytes with one
    // digit: 2400000000 gives 2.4, and 2950000000 rounds to 3.0.
    EXPECT_EQ(dl::insufficient_space_text(2400000000u, 2950000000u),
              "espaço insuficiente: 2.4 GB livres, 3.0 GB necessários (inclui 512 MB de reserva)");
}

TEST_F(HubTest, SizesAreHeldToTheCatalogsFigures) {
    const std::string repo = "owner/Size-GGUF";
    // A chunked reply (no Content-Length) within the budget is taken at the size it has.
    const std::string body = fake_gguf(3000);
    StubResponse chunked;
    chunked.streamed = true;
    // Two pieces of 1500 bytes without delay make 3000, below the 4000 the request declares. The
    // difference is accepted here.
    chunked.chunks = {{body.substr(0, 1500), {}}, {body.substr(1500), {}}};
    stand_in.hub.on("GET", stand_in.resolve_path(repo, "c.gguf"), chunked);
    auto short_share =
        dl::download_model_job(request("c", repo, "c.gguf", 4000), stand_in.endpoints());
    ASSERT_TRUE(short_share.ok()) << short_share.error();
    EXPECT_EQ(read_file(root / "c.gguf"), body);
    EXPECT_FALSE(stdfs::exists(root / "c.part"));

    // A present file beyond the budget fails before any request.
    write_file(root / "big.gguf", fake_gguf(70u << 20));
    const size_t before = stand_in.hub.request_count();
    auto big = dl::download_model_job(request("b", repo, "big.gguf", 1000), stand_in.endpoints());
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "arquivo local excede o tamanho máximo esperado");
    EXPECT_EQ(stand_in.hub.request_count(), before);
    EXPECT_TRUE(stdfs::exists(root / "big.gguf"));

    // A shard that fails ends the job; the shards before it stay complete on disk.
    std::vector<std::string> shards = {"s-00001-of-00004.gguf", "s-00002-of-00004.gguf",
                                       "s-00003-of-00004.gguf", "s-00004-of-00004.gguf"};
    const std::string first = fake_gguf(1000, 'f');
    // Only the first of the four shards is registered, so the job gets a 404 on the second.
    stand_in.add(repo, shards[0], {first});
    auto broken = dl::download_model_job(request("s", repo, shards[0], 4000), stand_in.endpoints());
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "arquivo não encontrado no repositório (404)");
    EXPECT_EQ(read_file(root / shards[0]), first);
    EXPECT_FALSE(stdfs::exists(root / shards[1]));
    auto e = entry("s");
    EXPECT_FALSE(e.finished);  // the panels mark it failed when the result arrives
    // The index points at the shard that failed, and the phase is still the one from before its
    // body would have started.
    EXPECT_EQ(e.file_index, 2u);
    EXPECT_EQ(e.file_count, 4u);
    EXPECT_EQ(e.phase, dl::DownloadPhase::Connecting);
}

// Bodies that come without a length: each file takes its own size, the hub's digest and the
// catalog's figure check them, and the files of a sequence may differ in size.
TEST_F(HubTest, BodiesWithoutALengthAreCheckedByDigestAndTheCatalogsSize) {
    const std::string repo = "owner/Chunked-GGUF";
    // Serves the bytes straight from the hub in two halves, with no redirect and no declared
    // length. Without `etag` there is no digest to compare with.
    auto serve_chunked = [&](const std::string& file, const std::string& bytes,
                             std::optional<std::string> etag) {
        StubResponse r;
        r.streamed = true;
        r.chunks = {{bytes.substr(0, bytes.size() / 2), {}}, {bytes.substr(bytes.size() / 2), {}}};
        if (etag) r.headers.emplace_back("x-linked-etag", "\"" + *etag + "\"");
        stand_in.hub.on("GET", stand_in.resolve_path(repo, file), r);
    };
    // Two shards of unlike sizes, neither of them the job's share.
    const std::vector<std::string> shards = {"q-00001-of-00002.gguf", "q-00002-of-00002.gguf"};
    // An even split of the 6000 declared bytes would be 3000 per shard. One shard is well below
    // that and the other well above, so holding each file to an equal share would refuse this job.
    const std::string first = fake_gguf(1000, 'f'), second = fake_gguf(5000, 's');
    serve_chunked(shards[0], first, tarnvik::sha256_hex(first));
    serve_chunked(shards[1], second, tarnvik::sha256_hex(second));
    auto both = dl::download_model_job(request("q", repo, shards[0], 6000), stand_in.endpoints());
    ASSERT_TRUE(both.ok()) << both.error();
    EXPECT_EQ(read_file(root / shards[0]), first);
    EXPECT_EQ(read_file(root / shards[1]), second);
    EXPECT_TRUE(entry("q").verified_by_remote);
    EXPECT_TRUE(entry("q").finished);

    struct Case {
        std::string name;
        std::string file;
        std::optional<std::string> etag;
        uint64_t catalog;
        std::string text;
    };
    const std::string body = fake_gguf(3000, 'x');
    // Each case isolates one check. 3000 bytes against 4000 pass for size, so the digest must
    // fail; the second case sends no digest, so only the size can fail. The file names differ, so
    // nothing left by one case affects the other.
    const std::vector<Case> cases = {
        {"digest differs", "d.gguf", std::string(64, 'e'), 4000,
         "checksum SHA-256 divergente (esperado " + std::string(64, 'e') + ", obtido " +
             tarnvik::sha256_hex(body) + ")"},
        // Far below what the catalog gives, beyond the budget's margin: cut short.
        {"far below the catalog", "t.gguf", std::nullopt, 300000000,
         "download truncado: recebido 3000 de 300000000 bytes; parcial preservado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_chunked(c.file, body, c.etag);
        auto r =
            dl::download_model_job(request(c.name, repo, c.file, c.catalog), stand_in.endpoints());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
        EXPECT_FALSE(stdfs::exists(root / c.file));
    }
}

// A transfer that fails before any byte of the body arrived leaves no empty partial (nor its
// identity record) behind; one that kept bytes keeps them for the resume.
TEST_F(HubTest, AFailedTransferLeavesNoEmptyPartial) {
    const std::string repo = "owner/Offline-GGUF";
    auto offline = stand_in.endpoints();
    offline.base_url = "https://127.0.0.1:1";  // nothing listens there
    // Each case has its own endpoints because one of them must use the unreachable address while
    // the others reach the local hub.
    struct Case {
        std::string name;
        dl::HubEndpoints hub;
        std::string text;
    };
    stand_in.hub.on("GET", stand_in.resolve_path(repo, "n.gguf"),
                    StubResponse::text(404, "Entry not found"));
    StubResponse empty_cut = StubResponse::text(200, fake_gguf(2048), "application/octet-stream");
    // The reply starts but none of its 2048 body bytes are delivered, unlike a cut later in the
    // body, which leaves bytes worth keeping.
    empty_cut.cut_after = 0;
    stand_in.hub.on("GET", stand_in.resolve_path(repo, "c.gguf"), empty_cut);
    const std::vector<std::pair<std::string, Case>> cases = {
        {"Qwen3-1.7B-Q4_K_M.gguf", {"offline", offline, "falha de rede ao baixar modelo"}},
        {"n.gguf",
         {"not found", stand_in.endpoints(), "arquivo não encontrado no repositório (404)"}},
        {"c.gguf", {"cut before the first byte", stand_in.endpoints(), ""}},
    };
    for (const auto& [file, c] : cases) {
        SCOPED_TRACE(c.name);
        auto r = dl::download_model_job(request(c.name, repo, file, 2048), c.hub);
        ASSERT_FALSE(r.ok());
        if (!c.text.empty()) {
            EXPECT_EQ(r.error(), c.text);
        }
        // `stem` removes only the last extension, so the dot in `1.7B` stays and the partial would
        // be `Qwen3-1.7B-Q4_K_M.part`. Cutting at the first dot would look for the wrong file.
        const auto stem = stdfs::path(file).stem().string();
        EXPECT_FALSE(stdfs::exists(root / (stem + ".part"))) << r.error();
        EXPECT_FALSE(stdfs::exists(root / (stem + ".part.meta")));
        EXPECT_FALSE(stdfs::exists(root / file));
    }

    // Bytes already kept stay for the resume, even when the hub is out of reach.
    const std::string body = fake_gguf(3000);
    const auto partial = root / "k.part";
    write_file(partial, body.substr(0, 700));
    write_file(dl::download_meta_path(partial), R"({"file":"k.gguf","repo":"owner/Offline-GGUF"})");
    auto kept = dl::download_model_job(request("k", repo, "k.gguf", 3000), offline);
    ASSERT_FALSE(kept.ok());
    // The same network failure without a partial gives the text without this ending, so the
    // message tells the user whether a retry can resume.
    EXPECT_EQ(kept.error(), "falha de rede ao baixar modelo; parcial preservado para retomada");
    EXPECT_EQ(read_file(partial), body.substr(0, 700));
    // The record has to survive together with the bytes, because a later job resumes only when it
    // matches.
    EXPECT_TRUE(stdfs::exists(dl::download_meta_path(partial)));
}
