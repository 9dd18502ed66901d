/*
 * Exercises the checks that decide whether a model file is kept: header inspection, the digest
 * taken from an ETag, and verification of finished files and of partial ones. Small builders make
 * byte strings, which go into the fixture's temporary directory and reach the checks by path.
 * Expected digests are computed from the bytes on disk, so no hash is hard-coded. The checksum
 * sidecar carries a digest and its source from one call to the next, so the steps inside the
 * sidecar test depend on their order.
 */
#include <gtest/gtest.h>

#include <string>

#include "ai/download/verify.hpp"
#include "base/digest.hpp"
#include "support/temp_dir.hpp"

namespace dl = tarnvik::ai::download;
namespace ep = tarnvik::ai::endpoint;
using tarnvik::testing::read_file;
using tarnvik::testing::write_file;
using Kind = dl::HeaderCheck::Kind;

namespace {

// Writes the magic, then the version as four little-endian bytes, then pads with 0x01 up to size.
// gguf_bytes(3, 23) is 4 + 4 + 15 bytes. A size below 8 would cut into the version, because resize
// also shrinks.
std::string gguf_bytes(uint32_t version, size_t size) {
    std::string out = "GGUF";
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((version >> (8 * i)) & 0xFF));
    out.resize(size, '\x01');
    return out;
}

// The JSON is preceded by its length as eight little-endian bytes and followed by zeroed tensor
// data. "[1,2,3]" gives a length of 7 and a file of 8 + 7 + 16 = 31 bytes.
std::string safetensors_bytes(const std::string& header_json, size_t data = 16) {
    std::string out;
    uint64_t n = header_json.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out + header_json + std::string(data, '\0');
}

ep::Url url(std::string_view s) {
    return ep::parse_url(s).value();
}

class VerifyTest : public tarnvik::testing::TempDirTest {};

}  // namespace

TEST_F(VerifyTest, GgufHeaders) {
    struct Case {
        std::string bytes;
        Kind kind;
        std::string text;
    };
    // 23 and 24 bytes sit on either side of the smallest accepted header, and versions 0 and 4 are
    // the nearest refused ones. The run of 64 'x' is long enough, so it is the magic that fails
    // there.
    const std::vector<Case> cases = {
        {gguf_bytes(3, 23), Kind::Invalid, "arquivo GGUF truncado (cabeçalho incompleto)"},
        {gguf_bytes(3, 24), Kind::Valid, ""},
        {gguf_bytes(1, 64), Kind::Valid, ""},
        {gguf_bytes(0, 64), Kind::Invalid, "versão GGUF não suportada: 0"},
        {gguf_bytes(4, 64), Kind::Invalid, "versão GGUF não suportada: 4"},
        {std::string(64, 'x'), Kind::Invalid, "arquivo baixado não contém o cabeçalho GGUF"},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto p = tmp / ("f" + std::to_string(i++) + ".gguf");
        write_file(p, c.bytes);
        auto r = dl::check_gguf_header(p);
        EXPECT_EQ(r.kind, c.kind) << i;
        EXPECT_EQ(r.text, c.text) << i;
    }
    // A file that cannot be opened is reported apart from one with bad content.
    EXPECT_EQ(dl::check_gguf_header(tmp / "missing.gguf").kind, Kind::Unreadable);
}

TEST_F(VerifyTest, SafetensorsHeaders) {
    struct Case {
        std::string bytes;
        Kind kind;
    };
    // The GGUF bytes fail because their first eight, read as a little-endian length, give about 14
    // billion for a 64-byte file. The last two strings pass an explicit size since the embedded
    // zeros would otherwise end the literal: ten bytes that announce a header of 5 but hold 2, and
    // four bytes where the length alone needs eight.
    const std::vector<Case> cases = {
        {safetensors_bytes(R"({"w":{"dtype":"F16","shape":[2],"data_offsets":[0,4]}})"),
         Kind::Valid},
        {safetensors_bytes("[1,2,3]"), Kind::Invalid},             // JSON but not an object
        {safetensors_bytes("{\"a\":"), Kind::Invalid},             // not JSON
        {gguf_bytes(3, 64), Kind::Invalid},                        // a GGUF is not an add-on
        {std::string("\x05\0\0\0\0\0\0\0{}", 10), Kind::Invalid},  // length beyond the file
        {std::string("\x02\0\0\0", 4), Kind::Invalid},             // shorter than its length
    };
    int i = 0;
    for (const auto& c : cases) {
        auto p = tmp / ("s" + std::to_string(i++) + ".safetensors");
        write_file(p, c.bytes);
        EXPECT_EQ(dl::check_safetensors_header(p).kind, c.kind) << i;
    }
}

TEST(LinkedEtag, DigestOnlyFromTheHubsOrigin) {
    const std::string hex(64, 'A');
    const std::string lower(64, 'a');
    auto hub = url("https://huggingface.co/o/n/resolve/main/x.gguf");
    // Port 443 is the default for https, so spelling it out still gives the same origin as the
    // hub's URL. The cdn host is a different origin even though it shares the parent domain.
    auto same = url("https://huggingface.co:443/other");
    auto cdn = url("https://cdn-lfs.huggingface.co/x");
    // The weak marker and the "sha256:" prefix are both optional, and upper-case hex comes back in
    // lower case. The prefix itself must be lower case, as the "SHA256:" line below shows.
    EXPECT_EQ(dl::linked_etag_digest(hub, same, "W/\"sha256:" + hex + "\""), lower);
    EXPECT_EQ(dl::linked_etag_digest(hub, same, "\"" + lower + "\""), lower);
    EXPECT_FALSE(dl::linked_etag_digest(hub, same, "\"" + std::string(63, 'a') + "\""));
    // The length is right at 64 characters, but 'g' is no hex digit.
    EXPECT_FALSE(dl::linked_etag_digest(hub, same, "\"" + std::string(63, 'a') + "g\""));
    EXPECT_FALSE(dl::linked_etag_digest(hub, same, "\"SHA256:" + lower + "\""));
    EXPECT_FALSE(dl::linked_etag_digest(hub, cdn, "\"" + lower + "\""));
    EXPECT_FALSE(dl::linked_etag_digest(hub, same, std::nullopt));
}

TEST_F(VerifyTest, SidecarsRecordWhereTheDigestCameFrom) {
    auto model = tmp / "m.gguf";
    write_file(model, gguf_bytes(3, 100));
    const std::string digest = tarnvik::sha256_hex(read_file(model));

    // No sidecar: a local-digest one is written (0600).
    auto first = dl::verify_existing_file(model, dl::FileKind::Gguf);
    ASSERT_EQ(first.kind, dl::ExistingCheck::Kind::Accepted) << first.text;
    // The flag beside the digest says whether a remote ETag confirmed it; a digest only computed
    // here gives false.
    EXPECT_EQ(first.digest, std::make_pair(digest, false));
    EXPECT_EQ(read_file(dl::checksum_sidecar_path(model)),
              digest + "  m.gguf\n# source: local-digest\n");
    EXPECT_EQ(tarnvik::testing::mode_of(dl::checksum_sidecar_path(model)), 0600u);

    // An upper-case remote-etag sidecar is accepted and keeps its confirmation.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    write_file(dl::checksum_sidecar_path(model), upper + "  m.gguf\r\n# source: remote-etag\r\n");
    auto second = dl::verify_existing_file(model, dl::FileKind::Gguf);
    ASSERT_EQ(second.kind, dl::ExistingCheck::Kind::Accepted);
    EXPECT_EQ(second.digest, std::make_pair(digest, true));

    // A malformed sidecar is an I/O fault: the model stays.
    write_file(dl::checksum_sidecar_path(model), std::string(40, 'a') + "  m.gguf\n");
    auto third = dl::verify_existing_file(model, dl::FileKind::Gguf);
    EXPECT_EQ(third.kind, dl::ExistingCheck::Kind::Failed);
    EXPECT_EQ(third.text, "sidecar SHA-256 inválido");
    EXPECT_TRUE(std::filesystem::exists(model));

    // A digest that differs from the sidecar is a content fault: both go.
    write_file(dl::checksum_sidecar_path(model), std::string(64, 'b') + "  m.gguf\n");
    // The model's header is still valid, so the mismatch alone causes the removal.
    auto fourth = dl::verify_existing_file(model, dl::FileKind::Gguf);
    EXPECT_EQ(fourth.kind, dl::ExistingCheck::Kind::Removed);
    EXPECT_FALSE(std::filesystem::exists(model));
    EXPECT_FALSE(std::filesystem::exists(dl::checksum_sidecar_path(model)));
}

TEST_F(VerifyTest, PartialsAreCheckedAgainstTheHubsDigest) {
    auto partial = tmp / "m.part";
    auto identity = tmp / "m.part.meta";
    auto final_path = tmp / "m.gguf";
    write_file(partial, gguf_bytes(3, 200));
    write_file(identity, "{}");
    const std::string digest = tarnvik::sha256_hex(read_file(partial));

    auto wrong = dl::verify_downloaded_partial(partial, identity, final_path, std::string(64, 'c'),
                                               dl::FileKind::Gguf);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "checksum SHA-256 divergente (esperado " + std::string(64, 'c') +
                                 ", obtido " + digest + ")");
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_FALSE(std::filesystem::exists(identity));

    // The failed call deleted the partial, so it has to be written again. The identity file is
    // not, and the check succeeds without it.
    write_file(partial, gguf_bytes(3, 200));
    auto right =
        dl::verify_downloaded_partial(partial, identity, final_path, digest, dl::FileKind::Gguf);
    ASSERT_TRUE(right.ok()) << right.error();
    EXPECT_EQ(right.value(), std::make_pair(digest, true));
    // The sidecar is placed beside the final path and names "m.gguf", not the partial that was
    // hashed.
    EXPECT_EQ(read_file(dl::checksum_sidecar_path(final_path)),
              digest + "  m.gguf\n# source: remote-etag\n");

    // A final name that is not UTF-8 is written as "model.gguf".
    auto odd = tmp / std::string("\xff\xfe.gguf");
    ASSERT_TRUE(dl::write_checksum_sidecar(odd, digest, false).ok());
    EXPECT_EQ(read_file(dl::checksum_sidecar_path(odd)),
              digest + "  model.gguf\n# source: local-digest\n");
}
