#include "core/runtime.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VK_SPIN_PAUSE() _mm_pause()
#else
#include <thread>
#define VK_SPIN_PAUSE() std::this_thread::yield()
#endif

#include "core/unicode.h"

namespace vk::rt {

namespace {

// The only mutable global of the runtime.
constinit std::atomic<uint64_t> g_next_task_number{1};

}  // namespace

uint64_t next_task_number() {
  uint64_t n = g_next_task_number.fetch_add(1, std::memory_order_relaxed);
  // Only one caller can see the wrap to 0; it simply takes the next value.
  if (n == 0) n = g_next_task_number.fetch_add(1, std::memory_order_relaxed);
  return n;
}

void set_next_task_number_for_testing(uint64_t v) {
  g_next_task_number.store(v, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Panic message quoting

std::string quote_panic_message(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    const Utf8Char c = decode_utf8(bytes + i, utf8.size() - i);
    const char32_t cp = c.cp;
    i += c.used;
    switch (cp) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      default: break;
    }
    if (is_escaped_in_debug(cp)) {
      append_unicode_escape(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

std::string join_error_text(uint64_t task_number, const JobOutcome& outcome) {
  switch (outcome.kind) {
    case JobOutcome::Kind::Cancelled:
      return "task " + std::to_string(task_number) + " was cancelled";
    case JobOutcome::Kind::Panicked:
      if (outcome.panic_message) {
        return "task " + std::to_string(task_number) + " panicked with message " +
               quote_panic_message(*outcome.panic_message);
      }
      return "task " + std::to_string(task_number) + " panicked";
    case JobOutcome::Kind::Finished:
      break;
  }
  return {};
}

// ---------------------------------------------------------------------------
// The runtime

namespace {

using Task = std::move_only_function<void()>;
using Then = std::move_only_function<void(JobOutcome)>;

struct QueuedTask {
  Task fn;
  Then watcher;  // empty unless the task is watched
  uint64_t number = 0;
};

struct QueuedJob {
  Task fn;
  Then then;
  uint64_t number = 0;
};

// Runs user code; whatever escapes it becomes the outcome. Forced unwinding
// (thread cancellation) is not ours to stop and goes on.
JobOutcome run_guarded(Task& fn) {
  JobOutcome out;
  try {
    if (fn) fn();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    out.kind = JobOutcome::Kind::Panicked;
    try {
      if (const char* what = e.what()) out.panic_message.emplace(what);
    } catch (...) {
      out.panic_message.reset();  // no memory for the text: report it without one
    }
  } catch (...) {
    out.kind = JobOutcome::Kind::Panicked;
  }
  return out;
}

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

struct Runtime::State {
  RuntimeConfig config;

  // The workers' side and the pool's side have a lock each, so that queueing
  // jobs, taking them and handing outcomes to the workers contend less.
  mutable std::mutex task_mu;
  std::condition_variable worker_cv;
  bool tasks_closed = false;  // set by shutdown
  std::deque<QueuedTask> tasks;
  unsigned workers = 0;       // live worker threads
  unsigned idle_workers = 0;  // workers waiting for a task (woken or not)
  unsigned spinning_workers = 0;        // workers looking for a task before they wait
  std::atomic<size_t> queued_tasks{0};  // tasks.size(), for the spinning workers

  mutable std::mutex pool_mu;
  std::condition_variable pool_cv;
  bool jobs_closed = false;  // set by shutdown
  std::deque<QueuedJob> jobs;
  unsigned pool_threads = 0;  // pool threads alive or being started
  unsigned pool_running = 0;  // pool threads that have entered their loop
  unsigned idle_pool = 0;     // pool threads waiting for a job (woken or not)
  unsigned spinning_pool = 0;          // pool threads looking for a job before they wait
  std::atomic<size_t> queued_jobs{0};  // jobs.size(), for the spinning pool threads
  std::atomic<bool> closing{false};

  // Queues a task, numbered first when `number_it`; false (and nothing
  // queued) after shutdown or without memory. A waiting worker is signalled
  // only when one is free for it: waiting threads that were already signalled
  // still count as idle until they take their task, hence the comparison with
  // the queue length.
  bool enqueue(QueuedTask& t, bool number_it) {
    bool wake = false;
    {
      std::lock_guard lock(task_mu);
      if (tasks_closed) return false;
      if (number_it) t.number = next_task_number();
      try {
        tasks.push_back(std::move(t));
      } catch (const std::bad_alloc&) {
        return false;
      }
      queued_tasks.store(tasks.size(), std::memory_order_release);
      // Tasks a spinning worker will take need no signal.
      const size_t uncovered = tasks.size() > spinning_workers ? tasks.size() - spinning_workers : 0;
      wake = uncovered > 0 && idle_workers >= uncovered;
    }
    if (wake) worker_cv.notify_one();
    return true;
  }

  // Hands an outcome to `then` as a task; after shutdown `then` is dropped.
  // A watcher is a task of its own and takes a number; the `then` of a job
  // resumes the work that waited for the job and takes none.
  void deliver(Then& then, JobOutcome outcome, bool own_task) {
    if (!then) return;
    QueuedTask t;
    try {
      t.fn = [then = std::move(then), outcome = std::move(outcome)]() mutable {
        then(std::move(outcome));
      };
    } catch (const std::bad_alloc&) {
      return;  // no memory for the continuation: the outcome is lost, as after shutdown
    }
    enqueue(t, own_task);  // on failure the continuation dies here, outside the lock
  }
};

namespace {

using State = Runtime::State;

// The start routine's argument: owns a reference to the state for as long as
// the thread runs.
struct ThreadStart {
  std::shared_ptr<State> state;
  bool pool = false;
};

// A thread that runs out of work looks for more for a short while before it
// waits: waking a waiting thread costs a system call on each side, and
// asynchronous calls arrive in bursts.
constexpr auto kSpin = std::chrono::microseconds(50);

template <class Ready>
void spin_briefly(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 0;; ++i) {
    if (ready()) return;
    VK_SPIN_PAUSE();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return;
  }
}

void worker_loop(State& st) {
  std::unique_lock lock(st.task_mu);
  // Also runs when a forced unwind leaves the loop.
  struct Leave {
    State& st;
    std::unique_lock<std::mutex>& lock;
    ~Leave() {
      if (!lock.owns_lock()) lock.lock();
      --st.workers;
    }
  } leave{st, lock};
  for (;;) {
    if (!st.tasks_closed && st.tasks.empty()) {
      ++st.spinning_workers;
      lock.unlock();
      spin_briefly([&] {
        return st.queued_tasks.load(std::memory_order_acquire) != 0 || st.closing.load(std::memory_order_acquire);
      });
      lock.lock();
      --st.spinning_workers;
    }
    while (!st.tasks_closed && st.tasks.empty()) {
      ++st.idle_workers;
      st.worker_cv.wait(lock);
      --st.idle_workers;
    }
    if (st.tasks_closed) return;
    {
      QueuedTask t = std::move(st.tasks.front());
      st.tasks.pop_front();
      st.queued_tasks.store(st.tasks.size(), std::memory_order_release);
      lock.unlock();
      JobOutcome outcome = run_guarded(t.fn);
      t.fn = nullptr;  // the task's captures go before its watcher runs
      if (t.watcher) {
        outcome.task_number = t.number;
        st.deliver(t.watcher, std::move(outcome), true);
      }
    }  // whatever is left of the task is destroyed before the lock is taken
    lock.lock();
  }
}

void pool_loop(State& st) {
  std::unique_lock lock(st.pool_mu);
  struct Leave {
    State& st;
    std::unique_lock<std::mutex>& lock;
    ~Leave() {
      if (!lock.owns_lock()) lock.lock();
      --st.pool_running;
      --st.pool_threads;
    }
  } leave{st, lock};
  ++st.pool_running;
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + st.config.keep_alive;
    if (!st.jobs_closed && st.jobs.empty()) {
      ++st.spinning_pool;
      lock.unlock();
      spin_briefly([&] {
        return st.queued_jobs.load(std::memory_order_acquire) != 0 || st.closing.load(std::memory_order_acquire);
      });
      lock.lock();
      --st.spinning_pool;
    }
    while (!st.jobs_closed && st.jobs.empty()) {
      ++st.idle_pool;
      st.pool_cv.wait_until(lock, deadline);
      --st.idle_pool;
      // A thread leaves only with the queue empty, in the same critical
      // section as its count goes down, so a queued job always has a thread.
      if (!st.jobs_closed && st.jobs.empty() && std::chrono::steady_clock::now() >= deadline) {
        return;
      }
    }
    if (st.jobs_closed) return;
    {
      QueuedJob j = std::move(st.jobs.front());
      st.jobs.pop_front();
      st.queued_jobs.store(st.jobs.size(), std::memory_order_release);
      lock.unlock();
      JobOutcome outcome = run_guarded(j.fn);
      j.fn = nullptr;  // free the job's input as soon as it has ended
      outcome.task_number = j.number;
      st.deliver(j.then, std::move(outcome), false);
    }
    lock.lock();
  }
}

void* thread_main(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  pthread_setname_np(pthread_self(), kThreadName);
  if (start->pool) {
    pool_loop(*start->state);
  } else {
    worker_loop(*start->state);
  }
  return nullptr;
}

// Starts one detached runtime thread; 0 or the error number.
int start_thread(const std::shared_ptr<State>& state, bool pool) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_attr_setstacksize(&attr, state->config.stack_size);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) {
    ThreadStart* start = new (std::nothrow) ThreadStart{state, pool};
    if (start == nullptr) {
      rc = ENOMEM;
    } else {
      pthread_t thread;
      rc = pthread_create(&thread, &attr, &thread_main, start);
      if (rc != 0) delete start;
    }
  }
  pthread_attr_destroy(&attr);
  return rc;
}

unsigned logical_processors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1u : static_cast<unsigned>(std::min<long>(n, 4096));
}

}  // namespace

Runtime::Runtime(std::shared_ptr<State> state) : state_(std::move(state)) {}

Runtime::~Runtime() { shutdown(); }

std::expected<std::shared_ptr<Runtime>, std::string> Runtime::create(RuntimeConfig config) {
  if (config.workers == 0) config.workers = logical_processors();
  if (config.max_blocking == 0) return std::unexpected("runtime: max_blocking must be at least 1");
  // Kept within a year so that deadlines computed from it cannot overflow.
  config.keep_alive = std::clamp<std::chrono::milliseconds>(
      config.keep_alive, std::chrono::milliseconds::zero(), std::chrono::hours(24 * 365));
  std::shared_ptr<Runtime> rt;
  try {
    auto state = std::make_shared<State>();
    state->config = config;
    rt = std::make_shared<Runtime>(std::move(state));
  } catch (const std::bad_alloc&) {
    return std::unexpected("runtime: out of memory");
  }
  State& st = *rt->state_;
  {
    // Counted up front so that a worker which stops at once never sees the
    // count go below the ones still starting.
    std::lock_guard lock(st.task_mu);
    st.workers = config.workers;
  }
  for (unsigned i = 0; i < config.workers; ++i) {
    if (const int rc = start_thread(rt->state_, false); rc != 0) {
      {
        std::lock_guard lock(st.task_mu);
        st.workers -= config.workers - i;
      }
      rt->shutdown();  // the workers already started stop by themselves
      return std::unexpected(
          "runtime: failed to start a worker thread: " + os_error_text(rc));
    }
  }
  return rt;
}

bool Runtime::spawn(std::move_only_function<void()> task) {
  QueuedTask t{std::move(task), {}, 0};
  return state_->enqueue(t, true);  // when refused, `t` is destroyed outside the lock
}

bool Runtime::spawn_watched(std::move_only_function<void()> task,
                            std::move_only_function<void(JobOutcome)> watcher) {
  QueuedTask t{std::move(task), std::move(watcher), 0};
  return state_->enqueue(t, true);
}

std::expected<void, std::string> Runtime::spawn_blocking(
    std::move_only_function<void()> job, std::move_only_function<void(JobOutcome)> then) {
  State& st = *state_;
  QueuedJob j{std::move(job), std::move(then), 0};
  uint64_t number = 0;
  bool wake_idle = false;
  {
    std::lock_guard lock(st.pool_mu);
    if (st.jobs_closed) return {};  // cancelled: `j` is destroyed unrun on the way out
    number = next_task_number();
    j.number = number;
    try {
      st.jobs.push_back(std::move(j));
    } catch (const std::bad_alloc&) {
      return std::unexpected("runtime: out of memory");
    }
    st.queued_jobs.store(st.jobs.size(), std::memory_order_release);
    // Jobs a spinning pool thread will take need neither a signal nor a
    // new thread.
    const size_t uncovered = st.jobs.size() > st.spinning_pool ? st.jobs.size() - st.spinning_pool : 0;
    if (uncovered == 0) return {};
    wake_idle = st.idle_pool >= uncovered;
    if (!wake_idle) {
      if (st.pool_threads >= st.config.max_blocking) return {};  // waits for a free thread
      ++st.pool_threads;
    }
  }
  if (wake_idle) {
    st.pool_cv.notify_one();
    return {};
  }
  // pthread_create is slow; the lock is not held for it.
  const int rc = start_thread(state_, true);
  if (rc == 0) return {};

  QueuedJob dropped;
  {
    std::lock_guard lock(st.pool_mu);
    --st.pool_threads;
    auto it = std::find_if(st.jobs.begin(), st.jobs.end(),
                           [&](const QueuedJob& q) { return q.number == number; });
    // Taken by a thread meanwhile: it runs, nothing to report.
    if (it == st.jobs.end()) return {};
    // A temporary refusal leaves the job to a running thread, when there is
    // one: such a thread leaves only once the queue is empty.
    if (rc == EAGAIN && st.pool_running > 0) return {};
    dropped = std::move(*it);
    st.jobs.erase(it);
    st.queued_jobs.store(st.jobs.size(), std::memory_order_release);
  }
  return std::unexpected(
      "runtime: failed to start a blocking-pool thread: " + os_error_text(rc));
}

void Runtime::shutdown() {
  // The dropped work may hold the last owner of this Runtime: the state must
  // outlive it.
  const std::shared_ptr<State> state = state_;
  std::deque<QueuedTask> tasks;
  std::deque<QueuedJob> jobs;
  {
    std::lock_guard lock(state->pool_mu);
    if (state->jobs_closed) return;
    state->jobs_closed = true;
    state->closing.store(true, std::memory_order_release);
    jobs.swap(state->jobs);
    state->queued_jobs.store(0, std::memory_order_release);
  }
  // Closed second: an outcome handed over meanwhile is dropped with the tasks.
  {
    std::lock_guard lock(state->task_mu);
    state->tasks_closed = true;
    tasks.swap(state->tasks);
    state->queued_tasks.store(0, std::memory_order_release);
  }
  state->worker_cv.notify_all();
  state->pool_cv.notify_all();
  // The dropped work is destroyed here, outside the lock: its captures may
  // run any code, even code that calls back into the runtime.
}

unsigned Runtime::worker_count() const {
  std::lock_guard lock(state_->task_mu);
  return state_->workers;
}

unsigned Runtime::pool_threads() const {
  std::lock_guard lock(state_->pool_mu);
  return state_->pool_threads;
}

unsigned Runtime::idle_pool_threads() const {
  std::lock_guard lock(state_->pool_mu);
  return state_->idle_pool;
}

size_t Runtime::queued_jobs() const {
  std::lock_guard lock(state_->pool_mu);
  return state_->jobs.size();
}

}  // namespace vk::rt
