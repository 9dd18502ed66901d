// The C entries: every exception stops here.
#include <new>
#include <string>

#include "student/generate.hpp"
#include "student/json.hpp"
#include "student/student.h"

using tarnvik::native::student::Student;

// Holds the student by value, so the model and the priors in its slots are destroyed with the
// handle.
struct StudentHandle {
    Student student;
};

namespace {

// Kept apart from prior_error so that a failed prior load never changes what student_last_error
// reports; being per thread, neither text can be overwritten by a load on another thread while a
// caller still reads its pointer.
thread_local std::string last_error;
thread_local std::string prior_error;

// Shared body of the three prior loaders: `slot` picks the member of Student to fill and `load`
// parses the file. A failure also drops a prior loaded earlier, so the slot never keeps an old
// prior after a reported error.
template <typename Prior, typename Load>
const char* load_prior(StudentHandle* h, const char* path, std::unique_ptr<Prior> Student::*slot,
                       Load load) {
    if (!h) return nullptr;
    try {
        if (!path) throw tarnvik::native::student::StudentError("compact artifact path is null");
        auto prior = std::make_unique<Prior>(load(std::string(path)));
        h->student.*slot = std::move(prior);
        return nullptr;
    } catch (const std::exception& e) {
        (h->student.*slot).reset();
        // Copying the message may itself run out of memory; that second exception must not cross
        // the C boundary, so the text falls back to "unknown error" below.
        try {
            prior_error = e.what();
        } catch (...) {
            prior_error.clear();
        }
    } catch (...) {
        (h->student.*slot).reset();
        prior_error.clear();
    }
    if (prior_error.empty()) prior_error = "unknown error";
    return prior_error.c_str();
}

}  // namespace

extern "C" {

StudentHandle* student_load(const char* manifest_path) {
    last_error.clear();
    try {
        if (!manifest_path)
            throw tarnvik::native::student::StudentError("compact artifact path is null");
        // Owned by a unique_ptr until the model is in place, so a load that throws frees the
        // handle.
        auto h = std::make_unique<StudentHandle>();
        h->student.model = tarnvik::native::student::load_student_model(manifest_path);
        return h.release();
    } catch (const std::exception& e) {
        try {
            last_error = e.what();
        } catch (...) {
            last_error.clear();
        }
    } catch (...) {
        last_error = "unknown error";
    }
    if (last_error.empty()) last_error = "unknown error";
    return nullptr;
}

const char* student_load_transition_prior(StudentHandle* h, const char* path) {
    return load_prior(h, path, &Student::transition,
                      tarnvik::native::student::load_transition_prior);
}

const char* student_load_cluster_prior(StudentHandle* h, const char* path) {
    return load_prior(h, path, &Student::cluster, tarnvik::native::student::load_cluster_prior);
}

const char* student_load_trigram_prior(StudentHandle* h, const char* path) {
    return load_prior(h, path, &Student::trigram, tarnvik::native::student::load_trigram_prior);
}

uint64_t student_generate(const StudentHandle* h, int32_t start, uint64_t max_tokens,
                          int64_t* out) {
    return student_generate_until(h, start, max_tokens, out, nullptr, nullptr);
}

uint64_t student_generate_until(const StudentHandle* h, int32_t start, uint64_t max_tokens,
                                int64_t* out, StudentStopFn stop, void* ctx) {
    if (!h || !out || max_tokens == 0) return 0;
    try {
        return tarnvik::native::student::generate_greedy(h->student, start, max_tokens, out, stop,
                                                         ctx);
    } catch (...) {
        return 0;  // out of memory mid-way: no count to trust, so nothing is reported written
    }
}

uint64_t student_vocab_size(const StudentHandle* h) {
    return h ? h->student.model.vocab_size : 0;
}

void student_free(StudentHandle* h) {
    delete h;
}

const char* student_last_error(void) {
    return last_error.empty() ? nullptr : last_error.c_str();
}

}  // extern "C"
