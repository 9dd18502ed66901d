/*
 * Turns text into token ids, and ids back into bytes, with the byte-level BPE model described in a
 * JSON text. from_json fills one Impl in dependency order: the vocabulary, then the byte and merge
 * tables that look ids up in it, then added tokens, splitting regexes and the fixed ids around a
 * text. encode cuts its input at added tokens, passes each stretch between them through optional
 * NFC, pre_split and bpe, and joins the ids in text order. decode_bytes undoes the byte mapping
 * for one id. A normalizer, pre-tokenizer, post-processor or decoder type that is not implemented
 * here fails the load.
 */
#include "ai/tokenizer/tokenizer.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
// ICU owns the name UChar; Oniguruma then keeps to OnigUChar.
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <queue>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/json/json.hpp"
#include "base/json/json_nodes.hpp"

namespace tarnvik::ai::tokenizer {
namespace {

using json = nlohmann::json;
using Err = Unexpected<std::string>;
Err fail(std::string text) {
    return Err{"tokenizer.json: " + std::move(text)};
}

// Covers code points below 0x10000 only, which is enough for ByteMap, whose highest is 323.
// Example: 0x120 gives 0xC0 | 4 and 0x80 | 0x20, the bytes C4 A0.
std::string utf8_of(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

// The byte-level alphabet: printable bytes stand for themselves, the rest take code points
// from 256 upward in byte order.
struct ByteMap {
    std::string to_char[256];
    std::unordered_map<std::string, uint8_t> to_byte;
    ByteMap() {
        // Counts the bytes that have no printable form so far. Bytes 0 to 32 are the first 33 of
        // them, so the space (32) gets 256 + 32 = 288, U+0120, and a vocabulary piece for " the"
        // starts with that character.
        uint32_t n = 0;
        for (uint32_t b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
            to_char[b] = utf8_of(printable ? b : 256 + n++);
            to_byte[to_char[b]] = static_cast<uint8_t>(b);
        }
    }
};
const ByteMap& byte_map() {
    static const ByteMap m;
    return m;
}

// Length of a character judged by its lead byte alone. A stray continuation byte or an invalid
// lead counts as 1, so loops that step by this value move forward on malformed text too; callers
// still have to clamp the result to the bytes that remain.
size_t utf8_len(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

// Sole owner of one compiled pattern. Copying is deleted because two owners would free the same
// regex_t twice; Impl keeps these behind unique_ptr so that its vector can grow.
struct Regex {
    regex_t* reg = nullptr;
    Regex() = default;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    ~Regex() {
        if (reg) onig_free(reg);
    }
};

// Must run before the first onig_new. The once flag lets several threads load tokenizers at the
// same time while the library is initialised a single time.
void onig_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encs[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encs, 1);
    });
}

// An id as the file gives it: a whole number in [0, 2^32). Anything else is refused, never
// wrapped, truncated or cast from a float.
Result<uint32_t, std::string> id_of(const json& v, const std::string& what) {
    // The JSON library stores a parsed negative number as signed and 1.0 or 1e3 as a float, so the
    // type test alone refuses those; the comparison then refuses 4294967296 and above before the
    // cast could wrap it.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX)
        return static_cast<uint32_t>(v.get<uint64_t>());
    return fail(what + " is not an integer id in [0, 2^32)");
}

// The end markers of the byte-level BPE families; generation stops at whichever of them the
// file holds as a special added token.
constexpr std::string_view kEndMarkers[] = {"<|endoftext|>", "<|im_end|>", "<|end_of_text|>",
                                            "<|eot_id|>",    "<|end|>",    "</s>"};

constexpr uint32_t kNoId = UINT32_MAX;

// Used by a ByteLevel step that asks for its own regex. The lookahead leaves the last space of a
// run to the word after it: "a  b" with two spaces splits into "a", " " and " b".
constexpr std::string_view kGpt2Pattern =
    "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

}  // namespace

struct BpeTokenizer::Impl {
    std::unordered_map<std::string, uint32_t> vocab;
    // The pointers stay valid because unordered_map never moves its nodes on a rehash. Erasing
    // from `vocab` would leave them dangling.
    std::unordered_map<uint32_t, const std::string*> by_id;  // keys of `vocab`
    struct Merge {
        uint32_t rank, result;
    };
    // (left id << 32 | right id) → the merge's rank and the id of the merged piece.
    std::unordered_map<uint64_t, Merge> merges;
    uint32_t byte_id[256];  // the id of each byte's byte-level character, kNoId when absent
    struct Added {
        std::string content;
        uint32_t id;
        bool special;
    };
    std::vector<Added> added;                   // longest first
    // Lets encode test just the tokens that can start at a given byte. The indexes hold for the
    // final order of `added`, so the buckets are filled after the sort.
    std::vector<uint16_t> added_by_first[256];  // indexes into `added`, by first byte
    std::unordered_map<uint32_t, std::string> added_by_id;
    std::vector<uint32_t> specials, ends;  // sorted
    bool nfc = false;
    std::vector<std::unique_ptr<Regex>> splits;  // applied in order, Isolated
    std::vector<uint32_t> prefix, suffix;        // the post-processor's special tokens
    std::optional<uint32_t> unk;

    // Runs each regex over the pieces left by the one before it. Matches and the text between them
    // both become pieces, so no byte is lost and joining the result gives the input again.
    Result<std::vector<std::string>, std::string> pre_split(std::string piece) const {
        std::vector<std::string> pieces{std::move(piece)};
        for (const auto& re : splits) {
            std::vector<std::string> next;
            OnigRegion* region = onig_region_new();
            for (const std::string& p : pieces) {
                const auto* s = reinterpret_cast<const OnigUChar*>(p.data());
                const auto* end = s + p.size();
                // `at` is where the next search starts and `gap` is the start of the text not yet
                // emitted. They part only after an empty match.
                size_t at = 0, gap = 0;
                while (at < p.size()) {
                    // The search gets the start of the whole piece as well as the current
                    // position, so lookbehind and anchors see the text before `at` instead of
                    // taking each restart for a new string.
                    const int r =
                        onig_search(re->reg, s, end, s + at, end, region, ONIG_OPTION_NONE);
                    if (r == ONIG_MISMATCH) break;
                    if (r < 0) {
                        onig_region_free(region, 1);
                        return Err{"tokenizer.json: regex search failed"};
                    }
                    const auto b = static_cast<size_t>(region->beg[0]);
                    const auto e = static_cast<size_t>(region->end[0]);
                    if (b > gap) next.push_back(p.substr(gap, b - gap));
                    if (e > b) {
                        next.push_back(p.substr(b, e - b));
                        gap = at = e;
                    } else {
                        // An empty match emits nothing but must still advance, or the same search
                        // would repeat forever. Stepping a whole character keeps the next search
                        // off the middle of a sequence, and `gap` stays put so the skipped text
                        // joins the next piece. For a match at the very end, p[b] reads the
                        // string's terminating zero and the step is 1.
                        at = b + utf8_len(static_cast<unsigned char>(p[b]));
                    }
                }
                if (gap < p.size()) next.push_back(p.substr(gap));
            }
            onig_region_free(region, 1);
            pieces = std::move(next);
        }
        return pieces;
    }

    // Ranked merges over a linked list of pieces with a heap of candidate pairs: each merge
    // costs O(log n), so a long word without spaces stays near linear. The lowest rank goes
    // first and, within one rank, the leftmost pair, as in the plain repeated scan.
    Result<void, std::string> bpe(const std::string& raw, std::vector<uint32_t>& out) const {
        const size_t n = raw.size();
        if (n == 0) return {};
        // One node per byte. A merged piece lives at the index of its first byte, with its id
        // there; the nodes it swallowed are marked dead and unlinked. A `next` of n means the end
        // of the list.
        std::vector<uint32_t> id(n);
        std::vector<size_t> prev(n), next(n);
        std::vector<bool> alive(n, true);
        for (size_t i = 0; i < n; ++i) {
            id[i] = byte_id[static_cast<unsigned char>(raw[i])];
            prev[i] = i - 1;  // wraps for the first; never read there
            next[i] = i + 1;
        }
        // A candidate records the two ids seen when it was pushed, since later merges may change
        // either node while it waits in the heap.
        struct Cand {
            uint32_t rank;
            size_t pos;
            uint32_t left, right;
            bool operator>(const Cand& o) const {
                return rank != o.rank ? rank > o.rank : pos > o.pos;
            }
        };
        std::priority_queue<Cand, std::vector<Cand>, std::greater<Cand>> heap;
        auto consider = [&](size_t a) {
            if (a >= n || next[a] >= n) return;
            const size_t b = next[a];
            if (id[a] == kNoId || id[b] == kNoId) return;
            auto it = merges.find((static_cast<uint64_t>(id[a]) << 32) | id[b]);
            if (it != merges.end()) heap.push(Cand{it->second.rank, a, id[a], id[b]});
        };
        for (size_t i = 0; i + 1 < n; ++i) consider(i);
        while (!heap.empty()) {
            const Cand c = heap.top();
            heap.pop();
            const size_t a = c.pos;
            // Outdated candidates are dropped here instead of being searched for in the heap. With
            // a merge for (a, a), "aaa" queues positions 0 and 1; position 0 wins and kills node
            // 1, so the second candidate is skipped and the result is "aa", "a".
            if (!alive[a] || id[a] != c.left || next[a] >= n) continue;
            const size_t b = next[a];
            if (id[b] != c.right) continue;
            id[a] = merges.at((static_cast<uint64_t>(c.left) << 32) | c.right).result;
            alive[b] = false;
            next[a] = next[b];
            if (next[a] < n) prev[next[a]] = a;
            // Only the pairs on either side of the new piece can have changed, so at most two
            // candidates are added per merge. The test for 0 keeps the wrapped `prev` of the first
            // node from being used.
            if (a > 0) consider(prev[a]);
            consider(a);
        }
        // Node 0 is always alive because a merge kills the right-hand node, so the walk can start
        // there. A byte without an id never merges and arrives here as kNoId, which becomes the
        // unknown token or, without one, an error.
        for (size_t i = 0; i < n; i = next[i]) {
            if (id[i] != kNoId)
                out.push_back(id[i]);
            else if (unk)
                out.push_back(*unk);
            else
                return Err{"tokenizer.json: piece outside the vocabulary"};
        }
        return {};
    }
};

// The special members are defined here because unique_ptr needs the complete Impl to destroy it. A
// moved-from tokenizer holds no Impl and may only be assigned to or destroyed.
BpeTokenizer::BpeTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BpeTokenizer::BpeTokenizer(BpeTokenizer&&) noexcept = default;
BpeTokenizer& BpeTokenizer::operator=(BpeTokenizer&&) noexcept = default;
BpeTokenizer::~BpeTokenizer() = default;

Result<BpeTokenizer, std::string> BpeTokenizer::from_file(const std::filesystem::path& file) {
    auto bytes = fs::read_regular_file_bounded(file, kFileLimit);
    if (!bytes) return Err{"cannot read " + bytes.error().text};
    return from_json(*bytes);
}

Result<BpeTokenizer, std::string> BpeTokenizer::from_json(std::string_view text) {
    // Both limits are checked on the raw text, before parse_json builds the tree whose memory they
    // bound.
    if (text.size() > kFileLimit)
        return fail("larger than " + std::to_string(kFileLimit) + " bytes");
    // A parsed value costs tens of bytes whatever its text, so the count is bounded too.
    if (json_nodes::upper_bound(text) > kMaxValues)
        return fail("more than " + std::to_string(kMaxValues) + " values");
    auto parsed = parse_json(text);
    if (!parsed) return fail("not JSON: " + parsed.error().text());
    if (!parsed->is_object()) return fail("not a JSON object");
    json j = std::move(parsed).value();
    auto impl = std::make_unique<Impl>();
    // The JSON accessors below throw on a missing key or a wrong type. The catch at the end turns
    // that into an ordinary error, so the steps check by hand only what the library would accept.
    try {
        const json& model = j.at("model");
        if (model.value("type", "BPE") != "BPE") return fail("only BPE models are supported");
        for (const auto& [k, v] : model.at("vocab").items()) {
            auto id = id_of(v, "vocab id of \"" + k + "\"");
            if (!id) return Err{id.error()};
            auto [it, _] = impl->vocab.insert_or_assign(k, *id);
            impl->by_id[*id] = &it->first;
        }
        // Needs the finished vocabulary. bpe starts from these ids directly, so the input is never
        // rewritten into the byte-level alphabet.
        for (uint32_t b = 0; b < 256; ++b) {
            auto it = impl->vocab.find(byte_map().to_char[b]);
            impl->byte_id[b] = it == impl->vocab.end() ? kNoId : it->second;
        }
        // Position in the list is the priority: an earlier merge has a lower rank and is applied
        // first. If a pair of ids occurs twice, emplace keeps the first entry; the rank still
        // advances, which leaves a hole but does not disturb the order.
        uint32_t rank = 0;
        for (const json& m : model.at("merges")) {
            std::string a, b;
            if (m.is_string()) {
                const std::string key = m.get<std::string>();
                // The first space is a clear separator because the byte-level alphabet writes a
                // space inside a piece as U+0120.
                const size_t space = key.find(' ');
                if (space == std::string::npos) return fail("merge \"" + key + "\" has no space");
                a = key.substr(0, space);
                b = key.substr(space + 1);
            } else if (m.is_array() && m.size() == 2) {
                a = m[0].get<std::string>();
                b = m[1].get<std::string>();
            } else {
                return fail("merge is neither \"a b\" nor [a, b]");
            }
            auto ia = impl->vocab.find(a), ib = impl->vocab.find(b), ir = impl->vocab.find(a + b);
            if (ia == impl->vocab.end() || ib == impl->vocab.end() || ir == impl->vocab.end())
                return fail("merge \"" + a + " " + b + "\" outside the vocabulary");
            impl->merges.emplace((static_cast<uint64_t>(ia->second) << 32) | ib->second,
                                 Impl::Merge{rank++, ir->second});
        }
        // `contains` has to come first: operator[] on a const JSON object requires the key to
        // exist. A name that is not in the vocabulary leaves `unk` unset, and bpe then reports
        // unknown bytes as errors.
        if (model.contains("unk_token") && model["unk_token"].is_string()) {
            auto it = impl->vocab.find(model["unk_token"].get<std::string>());
            if (it != impl->vocab.end()) impl->unk = it->second;
        }
        if (j.contains("added_tokens") && j["added_tokens"].is_array()) {
            for (const json& a : j["added_tokens"]) {
                auto id = id_of(a.at("id"), "added token id");
                if (!id) return Err{id.error()};
                Impl::Added t{a.at("content").get<std::string>(), *id, a.value("special", false)};
                // An empty token has no first byte to file it under, and a match of length zero
                // would keep encode at the same position forever.
                if (t.content.empty()) continue;
                impl->added_by_id[t.id] = t.content;
                if (t.special) {
                    impl->specials.push_back(t.id);
                    for (std::string_view end : kEndMarkers)
                        if (t.content == end) impl->ends.push_back(t.id);
                }
                impl->added.push_back(std::move(t));
            }
            // Indexes are stored in 16 bits, so the count is refused before the cast below could
            // truncate one.
            if (impl->added.size() > UINT16_MAX) return fail("too many added tokens");
            // With the longest content first, the first hit in a bucket is also the longest match
            // at that position. Equal lengths keep their file order.
            std::stable_sort(
                impl->added.begin(), impl->added.end(),
                [](const auto& a, const auto& b) { return a.content.size() > b.content.size(); });
            for (size_t i = 0; i < impl->added.size(); ++i)
                impl->added_by_first[static_cast<unsigned char>(impl->added[i].content[0])]
                    .push_back(static_cast<uint16_t>(i));
            // is_special and is_end use binary search, which needs sorted lists.
            for (auto* v : {&impl->specials, &impl->ends}) {
                std::sort(v->begin(), v->end());
                v->erase(std::unique(v->begin(), v->end()), v->end());
            }
        }
        // Brings the three shapes of a setting to one list: null gives no steps, a Sequence gives
        // its children and any other node gives itself. Only one level is opened, so a nested
        // Sequence reaches the type check and is refused.
        auto steps = [](const json& node, const char* list) {
            std::vector<json> out;
            if (node.is_null()) return out;
            if (node.value("type", "") == "Sequence" && node.contains(list))
                for (const json& s : node[list]) out.push_back(s);
            else
                out.push_back(node);
            return out;
        };
        for (const json& n : steps(j.value("normalizer", json()), "normalizers")) {
            const std::string type = n.value("type", "");
            if (type == "NFC")
                impl->nfc = true;
            else
                return fail("unsupported normalizer " + type);
        }
        onig_once();
        // The compiled pattern is appended to `splits`, so the order of calls is the order in
        // which pre_split applies them. On failure the pointer is cleared and ~Regex frees
        // nothing.
        auto add_regex = [&](std::string_view pattern) -> bool {
            auto re = std::make_unique<Regex>();
            OnigErrorInfo info;
            const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
            if (onig_new(&re->reg, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                         ONIG_SYNTAX_DEFAULT, &info) != ONIG_NORMAL) {
                re->reg = nullptr;
                return false;
            }
            impl->splits.push_back(std::move(re));
            return true;
        };
        for (const json& n : steps(j.value("pre_tokenizer", json()), "pretokenizers")) {
            const std::string type = n.value("type", "");
            if (type == "Split") {
                if (n.value("behavior", "Isolated") != "Isolated" || n.value("invert", false))
                    return fail("only isolated Split pre-tokenizers are supported");
                const json& pat = n.at("pattern");
                const std::string regex =
                    pat.contains("Regex") ? pat["Regex"].get<std::string>() : "";
                if (regex.empty()) return fail("Split pre-tokenizer without a regex");
                if (!add_regex(regex)) return fail("invalid Split regex");
            } else if (type == "ByteLevel") {
                if (n.value("add_prefix_space", false))
                    return fail("ByteLevel add_prefix_space is not supported");
                // Only the regex needs a step here, since the byte mapping is already built into
                // byte_id. With use_regex false the step adds nothing and the splits before it
                // stand alone.
                if (n.value("use_regex", true) && !add_regex(kGpt2Pattern))
                    return fail("invalid ByteLevel regex");
            } else {
                return fail("unsupported pre-tokenizer " + type);
            }
        }
        const json post = j.value("post_processor", json());
        if (!post.is_null()) {
            const std::string type = post.value("type", "");
            if (type == "TemplateProcessing") {
                // Special tokens listed before the text's own slot go to `prefix`, later ones to
                // `suffix`. A template of token, Sequence, token therefore yields one of each.
                bool seen_a = false;
                for (const json& piece : post.at("single")) {
                    if (piece.contains("Sequence")) {
                        seen_a = true;
                        continue;
                    }
                    const std::string name = piece.at("SpecialToken").at("id").get<std::string>();
                    for (const json& id : post.at("special_tokens").at(name).at("ids")) {
                        auto v = id_of(id, "special token id of " + name);
                        if (!v) return Err{v.error()};
                        (seen_a ? impl->suffix : impl->prefix).push_back(*v);
                    }
                }
            } else if (type != "ByteLevel") {
                return fail("unsupported post-processor " + type);
            }
        }
        // No decoder setting is stored: decode_bytes always applies the ByteLevel mapping, so a
        // decoder of another type has to be refused.
        const json dec = j.value("decoder", json());
        if (!dec.is_null() && dec.value("type", "") != "ByteLevel")
            return fail("unsupported decoder " + dec.value("type", std::string()));
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    return BpeTokenizer(std::move(impl));
}

Result<std::vector<uint32_t>, std::string> BpeTokenizer::encode(std::string_view text) const {
    std::vector<uint32_t> ids = impl_->prefix;
    // Encodes a stretch without added tokens and appends to `ids`. Normalisation happens here,
    // after the cut, so added tokens are matched against the text as given and their own content
    // is never normalised.
    auto plain = [&](std::string_view seg) -> Result<void, std::string> {
        if (seg.empty()) return {};
        std::string s(seg);
        if (impl_->nfc) {
            UErrorCode status = U_ZERO_ERROR;
            const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
            if (U_FAILURE(status)) return Err{"tokenizer.json: NFC unavailable"};
            icu::UnicodeString u = nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                                      s.data(), static_cast<int32_t>(s.size()))),
                                                  status);
            if (U_FAILURE(status)) return Err{"tokenizer.json: NFC failed"};
            // toUTF8String appends, so the old text has to go first.
            s.clear();
            u.toUTF8String(s);
        }
        auto pieces = impl_->pre_split(std::move(s));
        if (!pieces) return Err{pieces.error()};
        for (const std::string& p : *pieces)
            if (auto r = impl_->bpe(p, ids); !r) return r;
        return {};
    };
    // `start` marks the text not yet encoded and `at` the position being tested. For
    // "a<|im_end|>b" with that marker as an added token, the hit at 1 encodes "a", pushes the id
    // and moves both to 11; the "b" is left for the call after the loop.
    size_t start = 0, at = 0;
    while (at < text.size()) {
        const Impl::Added* hit = nullptr;
        for (uint16_t i : impl_->added_by_first[static_cast<unsigned char>(text[at])]) {
            const auto& a = impl_->added[i];
            if (text.substr(at, a.content.size()) == a.content) {
                hit = &a;
                break;
            }
        }
        if (!hit) {
            ++at;
            continue;
        }
        if (auto r = plain(text.substr(start, at - start)); !r) return Err{r.error()};
        ids.push_back(hit->id);
        at += hit->content.size();
        start = at;
    }
    if (auto r = plain(text.substr(start)); !r) return Err{r.error()};
    ids.insert(ids.end(), impl_->suffix.begin(), impl_->suffix.end());
    return ids;
}

Result<std::string, std::string> BpeTokenizer::decode_bytes(uint32_t id) const {
    // Added tokens come first and are returned as written, because their content is plain text and
    // not in the byte-level alphabet. They also win when the vocabulary holds the same id.
    if (auto a = impl_->added_by_id.find(id); a != impl_->added_by_id.end()) return a->second;
    auto it = impl_->by_id.find(id);
    if (it == impl_->by_id.end()) return Err{"tokenizer.json: unknown id " + std::to_string(id)};
    std::string out;
    const std::string& s = *it->second;
    for (size_t i = 0; i < s.size();) {
        // Clamped so that a piece ending in a cut-off sequence stays within the string. Characters
        // outside the alphabet are copied unchanged below.
        const size_t n = std::min(utf8_len(static_cast<unsigned char>(s[i])), s.size() - i);
        const std::string ch = s.substr(i, n);
        auto b = byte_map().to_byte.find(ch);
        if (b != byte_map().to_byte.end())
            out.push_back(static_cast<char>(b->second));
        else
            out += ch;
        i += n;
    }
    return out;
}

bool BpeTokenizer::is_special(uint32_t id) const {
    return std::binary_search(impl_->specials.begin(), impl_->specials.end(), id);
}

bool BpeTokenizer::is_end(uint32_t id) const {
    return std::binary_search(impl_->ends.begin(), impl_->ends.end(), id);
}

}  // namespace tarnvik::ai::tokenizer
