/*
 * Checks pinned OCR model files and starts Tesseract from their bytes in memory instead of from
 * disk. load_pinned_model tests a file's type, size and digest, then does a trial load of that
 * language alone. init_from_models does the start itself, for one model or several: it publishes
 * the list in the thread-local t_serving through ServingScope, and Tesseract's reads come back to
 * serve_verified_model, which looks the name up there. A start that returns 0 still has to be
 * confirmed with loaded_languages_match.
 */
#include <sys/stat.h>

#include <exception>

#include <fmt/format.h>

#include "ai/ocr/ocr_steps.hpp"
#include "ai/ocr/tesseract_init.hpp"
#include "base/fs.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::ai::ocr {
namespace detail {
namespace {

// The models the current thread's Init may read; set only around Init.
thread_local const std::vector<PinnedModel>* t_serving = nullptr;

// Only the part of the requested path after the last slash counts:
// /tarnvik-verified-ocr-models/por.traineddata becomes por.traineddata and matches the model whose
// language is por. A name outside the list gets false, as does a call made while no ServingScope
// is alive on this thread.
bool serve_verified_model(const char* filename, std::vector<char>* data) {
    if (t_serving == nullptr || filename == nullptr || data == nullptr) return false;
    std::string_view name(filename);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    for (const auto& m : *t_serving) {
        if (name == m.language + ".traineddata") {
            data->assign(m.bytes->begin(), m.bytes->end());
            return true;
        }
    }
    return false;
}

class ServingScope {
  public:
    explicit ServingScope(const std::vector<PinnedModel>& models) : outer_(t_serving) {
        t_serving = &models;
    }
    // Putting back the outer list rather than null lets scopes nest, and the destructor does so
    // also when Init throws.
    ~ServingScope() { t_serving = outer_; }
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

  private:
    const std::vector<PinnedModel>* outer_;
};

// Tesseract's own messages (missing files, resolution guesses) would go to standard error.
const std::vector<std::string> kVarNames{"debug_file"};
const std::vector<std::string> kVarValues{"/dev/null"};

// A folder name that matches no real folder: every read goes through the callback.
constexpr const char* kServedDataPath = "/tarnvik-verified-ocr-models/";

}  // namespace

int init_from_models(tesseract::TessBaseAPI& api, const std::vector<PinnedModel>& models,
                     std::string& why) {
    if (models.empty()) {
        why = "nenhum modelo";
        return -1;
    }
    std::string languages;
    for (const auto& m : models) {
        if (!languages.empty()) languages += '+';
        languages += m.language;
    }
    ServingScope scope(models);
    try {
        // A data size of 0 makes Tesseract take the first argument as a folder name, not as model
        // bytes.
        int rc = api.Init(kServedDataPath, 0, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr,
                          0, &kVarNames, &kVarValues, false, &serve_verified_model);
        if (rc != 0) why = fmt::format("Tesseract Init devolveu {} para {}", rc, languages);
        return rc;
    } catch (const std::exception& e) {
        why = fmt::format("Tesseract Init falhou: {}", e.what());
    } catch (...) {
        why = "Tesseract Init falhou";
    }
    return -1;
}

// Init can return 0 although a secondary language failed to load, so the loaded list must equal
// the requested one in length and order.
bool loaded_languages_match(const tesseract::TessBaseAPI& api,
                            const std::vector<PinnedModel>& models, std::string& loaded) {
    std::vector<std::string> langs;
    api.GetLoadedLanguagesAsVector(&langs);
    loaded.clear();
    for (const auto& l : langs) {
        if (!loaded.empty()) loaded += '+';
        loaded += l;
    }
    if (langs.size() != models.size()) return false;
    for (size_t i = 0; i < langs.size(); ++i) {
        if (langs[i] != models[i].language) return false;
    }
    return true;
}

}  // namespace detail

void log_invalid_ocr_model(std::string_view error) {
    log::warn(log::targets::kAiOcr, "modelo OCR invalido", {log::text("error", error)});
}

std::optional<PinnedModel> load_pinned_model(const std::filesystem::path& path, uint64_t max_bytes,
                                             std::string_view expected_sha256) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return std::nullopt;
    // The read has its own bound because the file may grow after lstat, and the digest is taken
    // over the same bytes that are kept and later served.
    auto bytes = fs::read_regular_file_bounded(path, max_bytes);
    if (!bytes) return std::nullopt;
    if (sha256_hex(*bytes) != expected_sha256) return std::nullopt;

    // The stem of por.traineddata is por, from which serve_verified_model builds the file name
    // again.
    PinnedModel model{path.stem().string(),
                      std::make_shared<const std::string>(std::move(bytes).value())};
    // A load of this language alone proves the file is usable by itself, so a failure
    // names the file rather than the combination.
    std::vector<PinnedModel> one{model};
    tesseract::TessBaseAPI api;
    std::string why;
    int rc = detail::init_from_models(api, one, why);
    std::string loaded;
    if (rc != 0 || !detail::loaded_languages_match(api, one, loaded)) {
        if (rc == 0) why = fmt::format("Tesseract não carregou o idioma {}", model.language);
        log_invalid_ocr_model(fmt::format("{}: {}", path.string(), why));
        return std::nullopt;
    }
    return model;
}

}  // namespace tarnvik::ai::ocr
