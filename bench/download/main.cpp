// One model file over HTTPS on loopback, fetched two ways in one run: our transfer (request
// to verified, renamed file) and curl's own loop doing the same work (bare libcurl into a
// file, then OpenSSL SHA-256 of it); then a resume of the second half against curl fetching
// that range (and hashing the whole file, as the resume must).
//
//   bench_download [MIB]      (default 512)
//
// The last lines are key=value: bytes, mib_per_s, curl_mib_per_s, ratio (ours / curl),
// resume_ms, curl_resume_ms, resume_overhead_ms.
#include <curl/curl.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ai/download/job.hpp"
#include "ai/download/transfer.hpp"
#include "ai/download/verify.hpp"
#include "base/digest.hpp"
#include "envstore/envstore.hpp"
#include "support/http_server.hpp"

using Clock = std::chrono::steady_clock;
namespace dl = tarnvik::ai::download;
namespace stdfs = std::filesystem;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// fwrite returns items, hence the multiplication to bytes. On a short write the result is smaller
// than what curl handed over, and curl then aborts the transfer with an error.
size_t write_to_file(char* data, size_t size, size_t n, void* user) {
    return std::fwrite(data, size, n, static_cast<FILE*>(user)) * size;
}

// Reads in pieces of 1 MiB, so memory use does not grow with the file. A file that cannot be
// opened gives an empty string, which matches no digest.
std::string sha256_of_file(const stdfs::path& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1u << 20);
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(ctx, buf.data(), n);
    std::fclose(f);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // High four bits first: the byte 0x3c becomes "3" and then "c".
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 15]);
    }
    return out;
}

// Bare libcurl: GET into a file (appending from `from` when non-zero), then hash the file.
bool curl_fetch(const std::string& url, const std::string& ca, const stdfs::path& out,
                uint64_t from, std::string& digest) {
    // Append mode keeps the part already on disk when resuming; a fetch from zero truncates
    // whatever an earlier run left.
    FILE* f = std::fopen(out.c_str(), from > 0 ? "ab" : "wb");
    if (!f) return false;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_to_file);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    // The asterisk turns proxies off for every host, as the unset variables in main do for the
    // other side.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    std::string range;
    if (from > 0) {
        // An open-ended range: 268435456 gives "268435456-", everything from that byte to the end.
        range = std::to_string(from) + "-";
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    }
    CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    // Closing flushes stdio's buffer; the hash below opens the file anew and would otherwise miss
    // the last bytes.
    std::fclose(f);
    // Covers errors of the transfer itself. Whether the content is right is settled by the digest,
    // which the measured calls compare.
    if (rc != CURLE_OK) return false;
    digest = sha256_of_file(out);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    // MiB to bytes: 512 becomes 536870912.
    const uint64_t size = mib << 20;
    const stdfs::path dir =
        stdfs::temp_directory_path() / ("tarnvik-bench-download-" + std::to_string(::getpid()));
    stdfs::create_directories(dir);
    // Set before models_root_dir is called below, so that a data directory derived from it lies
    // under dir and is removed with it at the end.
    tarnvik::envstore::set("XDG_DATA_HOME", (dir / "data").string());
    tarnvik::envstore::unset("https_proxy");
    tarnvik::envstore::unset("HTTPS_PROXY");
    tarnvik::envstore::unset("all_proxy");
    tarnvik::envstore::unset("ALL_PROXY");

    auto body = std::make_shared<std::string>("GGUF");
    // The explicit length of 4 is needed because the literal contains zero bytes, and a plain C
    // string would end at the first.
    body->append(std::string("\x03\0\0\0", 4));
    body->resize(size);
    // Starts at 8 to keep the header bytes above. Each byte depends only on its index, so a given
    // size always yields the same file and digest.
    for (uint64_t i = 8; i < size; ++i) (*body)[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Computed outside the timings. The same value goes into the x-linked-etag header and is what
    // curl's result is checked against.
    const std::string digest = tarnvik::sha256_hex(*body);

    auto tls = tarnvik::testing::make_test_certificates(dir / "tls");
    tarnvik::testing::HttpStandIn hub(tls);
    const std::string repo = "bench/Download-GGUF";
    const std::string path = "/" + repo + "/resolve/main/bench.gguf";
    // Holds the body through a shared pointer, but each response gets a full copy of it, a cost
    // that both sides bear alike.
    hub.on("GET", path, [body, digest](const tarnvik::testing::RecordedRequest&) {
        tarnvik::testing::StubResponse r;
        r.status = 200;
        r.body = *body;
        // Needed by the resume runs, which ask only for the second half.
        r.serve_ranges = true;
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.headers.emplace_back("x-linked-etag", "\"" + digest + "\"");
        return r;
    });
    dl::HubEndpoints endpoints;
    endpoints.base_url = hub.base_url();
    endpoints.client.ca_file = tls.ca_cert.string();
    endpoints.credential_service = "org.tarnvik.Bench.download";  // no token there
    const std::string url = hub.base_url() + path + "?download=true";

    // Builds a new request with its own progress registry each time, so the resume sees nothing of
    // the full transfer's progress.
    auto request = [&] {
        dl::DownloadRequest r;
        r.progress_key = "bench";
        r.repo = repo;
        r.file = "bench.gguf";
        r.size_bytes = size;
        r.registry = std::make_shared<dl::DownloadProgressRegistry>();
        return r;
    };
    const stdfs::path final_path = dl::models_root_dir() / "bench.gguf";
    // Removes the finished file and its checksum sidecar, so that the next job starts without
    // either. The error code keeps a missing file from throwing on the first call.
    auto clear_ours = [&] {
        std::error_code ec;
        stdfs::remove(final_path, ec);
        stdfs::remove(dl::checksum_sidecar_path(final_path), ec);
    };

    // One unmeasured curl fetch first, so both measured runs meet the same warm page cache.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const stdfs::path curl_out = dir / "curl.gguf";
    std::string curl_digest;
    if (!curl_fetch(url, tls.ca_cert.string(), curl_out, 0, curl_digest)) {
        std::fprintf(stderr, "curl warm-up failed\n");
        return 1;
    }

    // Full transfers.
    clear_ours();
    auto t0 = Clock::now();
    auto ours = dl::download_model_job(request(), endpoints);
    const double ours_ms = ms_since(t0);
    if (!ours.ok()) {
        std::fprintf(stderr, "our transfer failed: %s\n", ours.error().c_str());
        return 1;
    }
    t0 = Clock::now();
    // The clock stops after curl_fetch has hashed the file, so curl's time covers both download
    // and digest.
    if (!curl_fetch(url, tls.ca_cert.string(), curl_out, 0, curl_digest) || curl_digest != digest) {
        std::fprintf(stderr, "curl transfer failed\n");
        return 1;
    }
    const double curl_ms = ms_since(t0);

    // Resume of the second half.
    const uint64_t half = size / 2;
    clear_ours();
    const auto partial = dl::partial_path_for(final_path);
    {
        // Each temporary stream is closed at the end of its statement, so both files are complete
        // on disk before the job starts.
        std::ofstream(partial, std::ios::binary)
            .write(body->data(), static_cast<std::streamsize>(half));
        // Writes {"file":"bench.gguf","repo":"bench/Download-GGUF"}, the same file and repo that
        // request() asks for.
        std::ofstream(dl::download_meta_path(partial))
            << R"({"file":"bench.gguf","repo":")" << repo << R"("})";
    }
    t0 = Clock::now();
    auto resumed = dl::download_model_job(request(), endpoints);
    const double resume_ms = ms_since(t0);
    if (!resumed.ok()) {
        std::fprintf(stderr, "our resume failed: %s\n", resumed.error().c_str());
        return 1;
    }
    // Cuts curl's finished file back to its first half, so that appending the requested range
    // restores the whole.
    stdfs::resize_file(curl_out, half);
    t0 = Clock::now();
    // The digest covers the entire file, so a match also shows that the two halves join at the
    // right byte.
    if (!curl_fetch(url, tls.ca_cert.string(), curl_out, half, curl_digest) ||
        curl_digest != digest) {
        std::fprintf(stderr, "curl resume failed\n");
        return 1;
    }
    const double curl_resume_ms = ms_since(t0);

    std::error_code ec;
    stdfs::remove_all(dir, ec);
    const double mb = static_cast<double>(size) / 1048576.0;
    // 512 MiB in 2000 ms gives 256 MiB per second.
    const double ours_rate = mb / (ours_ms / 1000.0);
    const double curl_rate = mb / (curl_ms / 1000.0);
    std::printf("full: ours %.0f ms, curl %.0f ms; resume: ours %.0f ms, curl %.0f ms\n", ours_ms,
                curl_ms, resume_ms, curl_resume_ms);
    std::printf("bytes=%llu\n", static_cast<unsigned long long>(size));
    std::printf("mib_per_s=%.1f\n", ours_rate);
    std::printf("curl_mib_per_s=%.1f\n", curl_rate);
    std::printf("ratio=%.3f\n", ours_rate / curl_rate);
    std::printf("resume_ms=%.0f\n", resume_ms);
    std::printf("curl_resume_ms=%.0f\n", curl_resume_ms);
    // Negative when our resume was the faster of the two.
    std::printf("resume_overhead_ms=%.0f\n", resume_ms - curl_resume_ms);
    return 0;
}
