#pragma once
// The keyring's thread: every call of the credential store reaches the secret service from
// there, one at a time, in the order asked, and its caller waits a bounded time for it.
//
// One at a time, because a locked keyring answers concurrent lookups badly: it shows one
// unlock prompt, and once that is cancelled the lookups that came with it never return. The
// reads of one entry waiting behind a read of it take its answer. A read that fails for want of an
// answer (the entry locked after a cancelled prompt, an error of the service, no answer within the
// bound) fails, with its cause, every read waiting behind it: they were waiting for the same
// prompt. A call that has not answered within its caller's bound is left behind on its thread,
// answering nobody; the calls waiting behind it go to a new thread, so a call that never returns
// holds no one else. A read that carries `late` is not dropped when its caller stops waiting: it
// stays queued (or runs on where it was left behind) and, once it has run, `late` delivers its
// answer to whoever still wants it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnvik::process_security::keyring_thread {

// A write (a store or a delete) is one the operator may be unlocking the keyring for: a
// caller behind it that stops waiting does not leave it behind while its own bound lasts.
enum class CallKind : unsigned char { Read, Write, Other };

struct Call {
    CallKind kind = CallKind::Other;
    // Runs on the keyring's thread and keeps its answer where its caller reads it; for a read
    // the keyring did not answer, returns the cause the reads waiting behind it fail with.
    std::function<std::optional<std::string>()> run;
    // Answers the call, which never runs, with a failure of `cause`.
    std::function<void(const std::string& cause)> fail;
    // A read of `entry` (not empty) answers the reads of the same entry waiting behind it
    // with copies of its answer (`answer`, which `take_answer` copies): one call serves them.
    std::string entry;
    std::shared_ptr<void> answer;
    std::function<void(const Call& from)> take_answer;
    // For a read: runs on the thread the call ran on, after a call whose caller was told no
    // answer came has run, and hands on its answer. Empty: such an answer is dropped.
    std::function<void()> late;
};

// Queues `call` behind the calls asked before it and waits at most `bound` for its answer:
// true once it is answered (run, or failed by a read ahead of it); false when the bound
// passed first, for this caller or one queued after it, and then the call answers nobody and
// the reads waiting behind it fail with `cause`. A write still within its own bound is not
// left behind by a caller queued after it: that caller alone is told no answer came.
bool run_call(std::shared_ptr<Call> call, std::chrono::milliseconds bound,
              const std::string& cause);

// The calls queued and not yet running.
size_t waiting();

}  // namespace tarnvik::process_security::keyring_thread
