// The worker runtime behind the asynchronous exports: a fixed set of worker
// threads that run short tasks, and an on-demand pool of threads for the
// blocking work (parsers, the archive writer). Pure C++ on POSIX threads; the
// Node-API side lives elsewhere and reaches it only through this interface.
//
// Every thread is detached and keeps the shared state alive by itself, so the
// Runtime object may go away (or be shut down from one of its own threads, or
// from an environment clean-up hook) while work is still running: nothing
// here ever joins or waits for a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vk::rt {

// Process-wide task numbers: starts at 1, atomic fetch-add, never hands out 0
// (skipped on wrap).
uint64_t next_task_number();
// For tests only: set the counter (to test the wrap).
void set_next_task_number_for_testing(uint64_t v);

struct JobOutcome {
  enum class Kind { Finished, Cancelled, Panicked };
  Kind kind = Kind::Finished;
  // Panicked with a text message (a std::exception's what()).
  std::optional<std::string> panic_message;
  // The number the job (or watched task) took when it was queued; the one to
  // show in join_error_text. 0 for an outcome that the caller built itself.
  uint64_t task_number = 0;
};

// "task {} was cancelled", "task {} panicked", "task {} panicked with message
// {}" (message quoted by quote_panic_message). Finished is no failure and has
// no text: the result is empty.
std::string join_error_text(uint64_t task_number, const JobOutcome& outcome);

// The message between double quotes: \" \\ \0 \t \n \r; non-printable
// characters and grapheme extenders as \u{hex} (lower case, no leading zeros);
// every other printable character plain, the single quote included. Input is
// UTF-8; each maximal ill-formed subsequence counts as one U+FFFD, which is
// printable and so written as that character.
std::string quote_panic_message(std::string_view utf8);

struct RuntimeConfig {
  unsigned workers = 0;            // 0: logical processors reported by the system, at least 1
  unsigned max_blocking = 512;     // blocking-pool threads besides the workers (at least 1)
  std::chrono::milliseconds keep_alive{10000};  // idle pool thread ends after this
  size_t stack_size = 2 * 1024 * 1024;
};

// The one name that every runtime thread bears.
inline constexpr const char* kThreadName = "veskkit-rt";

class Runtime {
 public:
  struct State;

  // Starts the workers. Fails (with a text) when the configuration is unusable
  // or the system refuses to start a worker; the workers started by then stop.
  static std::expected<std::shared_ptr<Runtime>, std::string> create(RuntimeConfig config = {});
  ~Runtime();  // shuts down (without waiting) if not done yet
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` once on a worker thread. After shutdown it is destroyed unrun
  // and false is returned. An exception escaping a task is caught by the
  // worker (the worker survives); the task is then simply over.
  bool spawn(std::move_only_function<void()> task);

  // Like spawn; when `task` has ended, `watcher(outcome)` runs as a further
  // task on a worker: Finished when the task returned, Panicked when an
  // exception escaped it (with what() of a std::exception). A task dropped by
  // shutdown never ends, so its watcher is destroyed without being called.
  bool spawn_watched(std::move_only_function<void()> task,
                     std::move_only_function<void(JobOutcome)> watcher);

  // Queues `job` on the blocking pool; when the job has ended, `then(outcome)`
  // runs as a task on a worker (outcome Finished; or Panicked when an
  // exception escaped the job, with what() for std::exception, none
  // otherwise; task_number is the job's). A job still queued at shutdown, or
  // queued after shutdown began, never runs: the job and `then` are destroyed
  // (freeing what they captured) without being called. A job running at
  // shutdown runs to its end; `then` is then dropped. The job's function is
  // destroyed as soon as it returns, before `then` runs.
  // Returns an error text when the system refuses to start a needed pool
  // thread for a reason other than a temporary one (EAGAIN: the job then waits
  // in the queue for a busy thread instead; when no pool thread exists at all
  // there is none to wait for, and that refusal is reported as well). On an
  // error the job and `then` are destroyed without being called.
  std::expected<void, std::string> spawn_blocking(std::move_only_function<void()> job,
                                                  std::move_only_function<void(JobOutcome)> then);

  // Stops accepting work, cancels queued tasks and jobs (destroyed on the
  // calling thread), lets workers stop; never waits, never joins a thread (it
  // may be called from a thread of the runtime itself or from Node's
  // environment clean-up hook). Calling it again does nothing.
  void shutdown();

  // Introspection for tests.
  unsigned worker_count() const;       // live worker threads
  unsigned pool_threads() const;       // live blocking-pool threads (those being started included)
  unsigned idle_pool_threads() const;
  size_t queued_jobs() const;

  explicit Runtime(std::shared_ptr<State> state);  // use create()

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vk::rt
