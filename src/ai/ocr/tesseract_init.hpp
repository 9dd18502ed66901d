#pragma once
// Private to this module: starting Tesseract only from bytes that passed their checks.
// Tesseract reads language data through a file-reader callback; ours serves the verified
// buffers of the calling thread and nothing else, so the library never opens a file of
// its own (not even its fallback paths).
#include <memory>
#include <string>
#include <vector>

#include <tesseract/baseapi.h>

#include "ai/ocr/ocr_steps.hpp"

namespace tarnvik::ai::ocr::detail {

// Starts `api` with the given models, the first one primary, in the LSTM engine. Returns
// Tesseract's status (0 on success) or -1 when it threw; `why` gets a short reason.
int init_from_models(tesseract::TessBaseAPI& api, const std::vector<PinnedModel>& models,
                     std::string& why);

// True when the languages the engine actually loaded are exactly these models', in order.
bool loaded_languages_match(const tesseract::TessBaseAPI& api,
                            const std::vector<PinnedModel>& models, std::string& loaded);

}  // namespace tarnvik::ai::ocr::detail
