/*
 * Exercises the task runtime: worker threads that run tasks, a capped pool for blocking jobs, the
 * task counter and the helpers that word join errors. A blocking job runs on a pool thread, and
 * its outcome then goes to a callback on a worker. Runtime threads are detached and cannot be
 * joined, so the tests follow progress by polling the runtime's counts, or by blocking on a gate
 * or an outcome box. Guards placed in lambda captures show when the runtime frees the work it
 * holds. Many lambdas capture test locals by reference, so a test lets its work finish before
 * those locals go out of scope.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vk::rt::JobOutcome;
using vk::rt::Runtime;
using vk::rt::RuntimeConfig;

// Polls until `pred` holds; false after `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  // The deadline is fixed once on the steady clock, so a change of the wall clock cannot stretch
  // or cut the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  // The predicate is tested before the clock, so a condition that already holds passes even with a
  // limit of zero. It is called about once per millisecond on the calling thread, so it must be
  // cheap and take whatever lock its data needs.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Returns null when creation fails. ADD_FAILURE records the error but does not end the test, so
// callers follow up with ASSERT_TRUE(rt) before they use the pointer.
std::shared_ptr<Runtime> make_runtime(RuntimeConfig config = {}) {
  auto rt = Runtime::create(config);
  if (!rt) ADD_FAILURE() << rt.error();
  return rt ? *rt : nullptr;
}

// Shuts the runtime down and waits for its threads to leave, so no test
// leaves threads behind for the next one.
void stop(Runtime& rt) {
  rt.shutdown();
  // Shutdown does not wait for running work, so both counts are polled until they reach zero. A
  // job still held at a closed gate would use up the whole limit and fail here, so gates have to
  // be opened before this call.
  EXPECT_TRUE(eventually([&] { return rt.worker_count() == 0 && rt.pool_threads() == 0; }));
}

// A one-shot gate that many threads can wait on.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    // Notifying under the lock keeps a waiter from returning, and perhaps destroying the gate,
    // before notify_all is done with the condition variable.
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    // The predicate absorbs spurious wakeups and lets a thread that arrives after open() pass at
    // once.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Collects the outcome handed to `then`, from whichever thread.
class OutcomeBox {
 public:
  // A later outcome would replace an earlier one. The notification is sent with the lock held
  // because the box usually lives on the test's stack and may be destroyed as soon as wait()
  // returns.
  void put(JobOutcome o) {
    std::lock_guard lock(mu_);
    outcome_ = std::move(o);
    cv_.notify_all();
  }
  // Returns a copy and leaves the box filled, so a second wait would return at once. An empty
  // optional means that no outcome came within the limit.
  std::optional<JobOutcome> wait(std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return outcome_.has_value(); });
    return outcome_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<JobOutcome> outcome_;
};

// Sets a flag when destroyed: shows that a capture was freed.
struct DropFlag {
  // Shared with the guards, so a guard destroyed late on a runtime thread still writes to live
  // memory.
  std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
  struct Guard {
    std::shared_ptr<std::atomic<bool>> flag;
    // Copies would each report a drop, so a guard can only be moved. This makes a lambda that
    // holds one move-only too.
    Guard(const Guard&) = delete;
    // The moved-from guard is left with a null flag, so destroying the temporaries a lambda passes
    // through on its way into a queue does not count as a drop.
    Guard(Guard&& o) noexcept : flag(std::move(o.flag)) {}
    explicit Guard(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
    ~Guard() {
      if (flag) *flag = true;
    }
  };
  // Guards made from one DropFlag share its flag, so the first one destroyed sets it. The tests
  // take one guard per flag to keep the answer exact.
  Guard guard() const { return Guard(dropped); }
  bool is_dropped() const { return *dropped; }
};

// ---------------------------------------------------------------------------
// Task numbers

TEST(TaskNumber, IncreasesFromAtLeastOneAndSkipsZeroOnWrap) {
  const uint64_t a = vk::rt::next_task_number();
  const uint64_t b = vk::rt::next_task_number();
  EXPECT_GE(a, 1u);
  // An exact step of one holds only while no other thread takes a number between the two calls.
  EXPECT_EQ(b, a + 1);

  // Moves the counter to its last value: the next call returns 2^64 - 1, the increment wraps to 0,
  // and 0 is passed over so that 1 follows.
  vk::rt::set_next_task_number_for_testing(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(vk::rt::next_task_number(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(vk::rt::next_task_number(), 1u);
  EXPECT_EQ(vk::rt::next_task_number(), 2u);

  // Zero is skipped as a starting value too, not just after a wrap.
  vk::rt::set_next_task_number_for_testing(0);
  EXPECT_EQ(vk::rt::next_task_number(), 1u);
}

// The two jobs may run on different pool threads and end in either order, so the numbers are
// expected to follow the order of the spawn_blocking calls. Only growth is checked, not a step of
// one.
TEST(TaskNumber, EachBlockingJobTakesItsOwn) {
  auto rt = make_runtime({.workers = 1});
  ASSERT_TRUE(rt);
  OutcomeBox first, second;
  ASSERT_TRUE(rt->spawn_blocking([] {}, [&](JobOutcome o) { first.put(std::move(o)); }));
  ASSERT_TRUE(rt->spawn_blocking([] {}, [&](JobOutcome o) { second.put(std::move(o)); }));
  auto o1 = first.wait();
  auto o2 = second.wait();
  ASSERT_TRUE(o1 && o2);
  EXPECT_GE(o1->task_number, 1u);
  EXPECT_GT(o2->task_number, o1->task_number);
  stop(*rt);
}

// ---------------------------------------------------------------------------
// Error texts

TEST(JoinErrorText, AllKinds) {
  using K = JobOutcome::Kind;
  // A missing message and an empty one are different cases: nullopt ends the text at "panicked",
  // while an empty string still gives a pair of quotes. A finished job has no error text at all.
  struct Case {
    JobOutcome outcome;
    const char* want;
  } cases[] = {
      {{K::Cancelled, std::nullopt}, "task 7 was cancelled"},
      {{K::Panicked, std::nullopt}, "task 7 panicked"},
      {{K::Panicked, "ab\n\""}, "task 7 panicked with message \"ab\\n\\\"\""},
      {{K::Panicked, ""}, "task 7 panicked with message \"\""},
      {{K::Finished, std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vk::rt::join_error_text(7, c.outcome), c.want);
  }
  // The largest 64-bit value must print in full; a conversion through a signed type would show -1.
  EXPECT_EQ(vk::rt::join_error_text(18446744073709551615ull, {K::Cancelled, std::nullopt}),
            "task 18446744073709551615 was cancelled");
}

TEST(QuotePanicMessage, EscapesAsDocumented) {
  struct Case {
    // Held as std::string rather than a char pointer so that the input with an embedded NUL keeps
    // all three of its bytes.
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"ab\n\"", R"("ab\n\"")"},
      {"a\tb", R"("a\tb")"},
      {std::string("x\0y", 3), R"("x\0y")"},
      {"\r", R"("\r")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's ~ fine", R"("it's ~ fine")"},
      {"\x01", R"("\u{1}")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"e\xCC\x81", R"("e\u{301}")"},                   // combining acute accent
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},    // é is printable
      {"\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xE6\x97\xA5\xF0\x9F\x98\x80\""},  // CJK, emoji
      {"\xC2\xA0", R"("\u{a0}")"},                      // no-break space
      {"\xE2\x80\x8B", R"("\u{200b}")"},                // zero width space (format)
      {"\xE2\x80\xA8", R"("\u{2028}")"},                // line separator
      {"\xEE\x80\x80", R"("\u{e000}")"},                // private use
      {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},          // unassigned
      {"\xEF\xB8\x8F", R"("\u{fe0f}")"},                // variation selector (extender)
      // Ill-formed UTF-8: one U+FFFD per maximal ill-formed subsequence.
      {"\xFF", "\"\xEF\xBF\xBD\""},
      {"a\xE2\x82", "\"a\xEF\xBF\xBD\""},
      {"\xE2\x82z", "\"\xEF\xBF\xBDz\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // In the ill-formed rows, E2 82 is a valid start of a longer sequence, so both bytes together
  // give one U+FFFD and the z after them survives. C0 can never start a sequence and AF cannot
  // stand alone, so C0 AF gives two. ED A0 80 gives three, because A0 is not allowed after ED and
  // each byte then fails by itself.
  for (const auto& c : cases) {
    EXPECT_EQ(vk::rt::quote_panic_message(c.in), c.want) << "input bytes: " << c.in.size();
  }
}

// ---------------------------------------------------------------------------
// Threads

TEST(Runtime, WorkerCount) {
  // sysconf returns -1 when it cannot tell, and the table below turns anything under 1 into 1.
  // Asking for 0 workers means one per online processor, so 8 processors give 8 workers.
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  struct Case {
    unsigned asked;
    unsigned want;
  } cases[] = {{1, 1}, {3, 3}, {0, static_cast<unsigned>(cpus < 1 ? 1 : cpus)}};
  for (const auto& c : cases) {
    auto rt = make_runtime({.workers = c.asked});
    ASSERT_TRUE(rt);
    EXPECT_GE(rt->worker_count(), 1u);
    EXPECT_EQ(rt->worker_count(), c.want);
    EXPECT_EQ(rt->pool_threads(), 0u);  // the pool starts on demand
    stop(*rt);
  }
}

TEST(Runtime, RejectsUnusableConfig) {
  // With a cap of zero no pool thread could ever start, so blocking jobs would wait forever;
  // creation has to refuse it.
  EXPECT_FALSE(Runtime::create({.max_blocking = 0}).has_value());
  // Below the system's minimum stack: no thread can be started with it.
  auto tiny = Runtime::create({.workers = 2, .stack_size = 1});
  // Must be fatal, because error() may only be read when there is no value.
  ASSERT_FALSE(tiny.has_value());
  // rfind with position 0 can only match at the very start, which makes this a prefix test. The
  // system's own wording after the prefix is left unchecked.
  EXPECT_EQ(tiny.error().rfind("runtime: failed to start a worker thread: ", 0), 0u) << tiny.error();
  EXPECT_NE(tiny.error().find("(os error "), std::string::npos) << tiny.error();
}

struct ThreadFacts {
  std::string name;
  size_t stack = 0;
  // Neither of the two detach states has this value on Linux, so a failed query cannot pass for a
  // detached thread.
  int detach = -1;
  pthread_t self{};
};

// Reports on the calling thread, so it has to be called from inside the task, job or callback
// being examined.
ThreadFacts current_thread_facts() {
  ThreadFacts f;
  f.self = pthread_self();
  // Linux thread names take at most 16 bytes with the terminator, so 32 is ample. The zero fill
  // leaves an empty name if the call fails.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  f.name = name;
  pthread_attr_t attr;
  // The attributes are initialised only when this call succeeds, so they are read and destroyed
  // only in that case.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &f.stack);
    pthread_attr_getdetachstate(&attr, &f.detach);
    pthread_attr_destroy(&attr);
  }
  return f;
}

TEST(Runtime, ThreadsAreNamedDetachedWithTheirStack) {
  auto rt = make_runtime({.workers = 1});
  ASSERT_TRUE(rt);
  // Guards the three optionals, which are filled on runtime threads while the test thread polls
  // them.
  std::mutex mu;
  std::optional<ThreadFacts> worker, pool, then_thread;
  ASSERT_TRUE(rt->spawn([&] {
    std::lock_guard lock(mu);
    worker = current_thread_facts();
  }));
  ASSERT_TRUE(rt->spawn_blocking(
      [&] {
        std::lock_guard lock(mu);
        pool = current_thread_facts();
      },
      [&](JobOutcome) {
        std::lock_guard lock(mu);
        then_thread = current_thread_facts();
      }));
  // Once all three are set nothing writes to them again, so the code below reads them without the
  // lock.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return worker && pool && then_thread;
  }));
  for (const ThreadFacts* f : {&*worker, &*pool}) {
    EXPECT_EQ(f->name, vk::rt::kThreadName);
    // The config leaves the stack size alone, so 2 MiB, or 2097152 bytes, is the expected default.
    EXPECT_EQ(f->stack, 2u * 1024 * 1024);
    EXPECT_EQ(f->detach, PTHREAD_CREATE_DETACHED);
  }
  // `then` runs on the (only) worker, not on the pool thread.
  EXPECT_TRUE(pthread_equal(then_thread->self, worker->self));
  EXPECT_FALSE(pthread_equal(pool->self, worker->self));
  stop(*rt);
}

TEST(Runtime, AnExceptionInATaskLeavesTheWorkerRunning) {
  auto rt = make_runtime({.workers = 1});
  ASSERT_TRUE(rt);
  // A single worker serves the queue, so the count reaches 2 only if tasks are still taken after
  // both throws and the empty task. The thrown int covers a handler that catches only
  // std::exception.
  std::atomic<int> ran{0};
  ASSERT_TRUE(rt->spawn([] { throw std::runtime_error("task failure"); }));
  ASSERT_TRUE(rt->spawn([] { throw 5; }));
  ASSERT_TRUE(rt->spawn([&] { ++ran; }));
  ASSERT_TRUE(rt->spawn(nullptr));  // an empty task is simply over
  ASSERT_TRUE(rt->spawn([&] { ++ran; }));
  EXPECT_TRUE(eventually([&] { return ran == 2; }));
  EXPECT_EQ(rt->worker_count(), 1u);
  stop(*rt);
}

TEST(Runtime, OutcomesOfJobsAndWatchedTasks) {
  using K = JobOutcome::Kind;
  struct Case {
    const char* label;
    // A factory rather than a stored function: move_only_function cannot be copied, and each row
    // needs two, one for the blocking job and one for the watched task.
    std::move_only_function<void()> (*make)();
    K kind;
    // Holds what() of a thrown std::exception. The thrown int carries no text, so nullopt is
    // expected there rather than an empty string.
    std::optional<std::string> message;
  } cases[] = {
      {"returns", [] { return std::move_only_function<void()>([] {}); }, K::Finished, std::nullopt},
      {"empty", [] { return std::move_only_function<void()>(); }, K::Finished, std::nullopt},
      {"std::exception",
       [] { return std::move_only_function<void()>([] { throw std::runtime_error("ab\n\""); }); },
       K::Panicked, "ab\n\""},
      {"logic_error",
       [] { return std::move_only_function<void()>([] { throw std::out_of_range("index 9"); }); },
       K::Panicked, "index 9"},
      {"not an exception",
       [] { return std::move_only_function<void()>([] { throw 42; }); }, K::Panicked,
       std::nullopt},
  };
  auto rt = make_runtime({.workers = 2});
  ASSERT_TRUE(rt);
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    OutcomeBox job_box, task_box;
    ASSERT_TRUE(rt->spawn_blocking(c.make(), [&](JobOutcome o) { job_box.put(std::move(o)); }));
    ASSERT_TRUE(rt->spawn_watched(c.make(), [&](JobOutcome o) { task_box.put(std::move(o)); }));
    for (auto* box : {&job_box, &task_box}) {
      auto o = box->wait();
      ASSERT_TRUE(o.has_value());
      EXPECT_EQ(o->kind, c.kind);
      EXPECT_EQ(o->panic_message, c.message);
      EXPECT_GE(o->task_number, 1u);
    }
  }
  // What the lead's glue builds from a panicked job.
  OutcomeBox box;
  ASSERT_TRUE(rt->spawn_blocking([] { throw std::runtime_error("ab\n\""); },
                                 [&](JobOutcome o) { box.put(std::move(o)); }));
  auto o = box.wait();
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(vk::rt::join_error_text(o->task_number, *o),
            "task " + std::to_string(o->task_number) + " panicked with message \"ab\\n\\\"\"");
  stop(*rt);
}

TEST(Runtime, JobCapturesAreFreedBeforeThenRuns) {
  auto rt = make_runtime({.workers = 1});
  ASSERT_TRUE(rt);
  // The capture takes its time to go, so a `then` started before the job's
  // function is destroyed would see it still alive.
  struct SlowToFree {
    std::atomic<bool>* freed;
    SlowToFree(std::atomic<bool>* f) : freed(f) {}
    // Clearing the source matters: otherwise a moved-from temporary would set the flag before the
    // job even ran, and the check would pass without proving anything.
    SlowToFree(SlowToFree&& o) noexcept : freed(std::exchange(o.freed, nullptr)) {}
    ~SlowToFree() {
      if (!freed) return;
      std::this_thread::sleep_for(30ms);
      *freed = true;
    }
  };
  std::atomic<bool> input_freed{false}, freed_before_then{false};
  OutcomeBox box;
  ASSERT_TRUE(rt->spawn_blocking([g = SlowToFree(&input_freed)] {},
                                 [&](JobOutcome o) {
                                   // Recorded before put(), so the result is in place by the time
                                   // wait() returns on the test thread.
                                   freed_before_then = input_freed.load();
                                   box.put(std::move(o));
                                 }));
  ASSERT_TRUE(box.wait().has_value());
  EXPECT_TRUE(freed_before_then.load());
  stop(*rt);
}

TEST(Runtime, PoolIsCappedAndTheRestWaitsQueued) {
  // The config does not set max_blocking, so 512 is the expected default. With 600 jobs, 88 have
  // to stay queued.
  constexpr unsigned kCap = 512;
  constexpr unsigned kJobs = 600;
  auto rt = make_runtime({.workers = 2});
  ASSERT_TRUE(rt);
  Gate gate;
  std::atomic<unsigned> running{0}, peak{0}, done{0};
  for (unsigned i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(rt->spawn_blocking(
        [&] {
          const unsigned now = ++running;
          unsigned p = peak.load();
          // Raises peak to now unless another thread has already stored more. A failed exchange
          // reloads p: if peak was 5, now is 7 and another thread stores 8 first, p becomes 8 and
          // the loop ends.
          while (now > p && !peak.compare_exchange_weak(p, now)) {
          }
          // Every started job stays here and keeps its thread busy, so the pool has to grow to its
          // cap and the remaining jobs cannot start.
          gate.wait();
          --running;
        },
        [&](JobOutcome o) {
          EXPECT_EQ(o.kind, JobOutcome::Kind::Finished);
          ++done;
        }));
  }
  // Checked softly: the gate must open whatever happens, or the threads would
  // outlive what they wait on.
  EXPECT_TRUE(eventually([&] { return running == kCap; }, 5000ms));
  EXPECT_EQ(rt->pool_threads(), kCap);
  EXPECT_EQ(rt->queued_jobs(), size_t{kJobs - kCap});
  gate.open();
  // Waits on the callbacks rather than on running, because they come last and still use the
  // counters on this stack.
  ASSERT_TRUE(eventually([&] { return done == kJobs; }, 5000ms));
  EXPECT_EQ(peak.load(), kCap);
  // Only an upper bound, since threads may leave once the queue is empty.
  EXPECT_LE(rt->pool_threads(), kCap);
  EXPECT_EQ(rt->queued_jobs(), 0u);
  stop(*rt);
}

TEST(Runtime, IdleThreadIsReusedInsteadOfStartingAnother) {
  auto rt = make_runtime({.workers = 1});
  ASSERT_TRUE(rt);
  std::vector<pthread_t> seen;
  std::mutex mu;
  for (int round = 0; round < 3; ++round) {
    OutcomeBox box;
    ASSERT_TRUE(rt->spawn_blocking(
        [&] {
          std::lock_guard lock(mu);
          seen.push_back(pthread_self());
        },
        [&](JobOutcome o) { box.put(std::move(o)); }));
    ASSERT_TRUE(box.wait().has_value());
    // The callback can run before the pool thread has gone back to waiting. Without this wait the
    // next round might find no idle thread and start a second one.
    ASSERT_TRUE(eventually([&] { return rt->idle_pool_threads() == 1; }));
    EXPECT_EQ(rt->pool_threads(), 1u);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(pthread_equal(seen[0], seen[1]));
  EXPECT_TRUE(pthread_equal(seen[0], seen[2]));
  stop(*rt);
}

TEST(Runtime, ABurstUsesEveryIdleThreadAtOnce) {
  // Four idle threads, then four jobs that only finish together: each job
  // must wake its own idle thread and no fifth thread is needed.
  constexpr unsigned kN = 4;
  auto rt = make_runtime({.workers = 1});
  ASSERT_TRUE(rt);
  {
    // Each job blocks until all four have arrived, so the first round cannot finish on fewer than
    // four threads.
    std::latch all_in(kN);
    std::atomic<unsigned> done{0};
    for (unsigned i = 0; i < kN; ++i) {
      ASSERT_TRUE(rt->spawn_blocking([&] { all_in.arrive_and_wait(); }, [&](JobOutcome) { ++done; }));
    }
    // A callback runs after its job's function has returned, so once all four are counted no
    // thread uses the latch and it can go out of scope.
    ASSERT_TRUE(eventually([&] { return done == kN; }));
  }
  // A thread becomes idle some time after its job's callback was sent, so done reaching four is
  // not enough to start the second round.
  ASSERT_TRUE(eventually([&] { return rt->idle_pool_threads() == kN; }));
  // A latch cannot be reset, so the second round needs its own.
  std::latch all_in(kN);
  std::atomic<unsigned> done{0};
  for (unsigned i = 0; i < kN; ++i) {
    ASSERT_TRUE(rt->spawn_blocking([&] { all_in.arrive_and_wait(); }, [&](JobOutcome) { ++done; }));
  }
  // If two jobs were counted against the same idle thread, one would stay queued, the latch would
  // never open and this would time out.
  ASSERT_TRUE(eventually([&] { return done == kN; }));
  EXPECT_EQ(rt->pool_threads(), kN);
  stop(*rt);
}

TEST(Runtime, IdlePoolThreadsExpireAndNewOnesStartLater) {
  auto rt = make_runtime({.workers = 1, .keep_alive = 50ms});
  ASSERT_TRUE(rt);
  // The second round starts from an empty pool, which shows that an expired thread is replaced
  // when new work arrives.
  for (int round = 0; round < 2; ++round) {
    OutcomeBox box;
    ASSERT_TRUE(rt->spawn_blocking([] {}, [&](JobOutcome o) { box.put(std::move(o)); }));
    auto o = box.wait();
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->kind, JobOutcome::Kind::Finished);
    EXPECT_TRUE(eventually([&] { return rt->pool_threads() == 0; }, 2000ms));
    EXPECT_EQ(rt->idle_pool_threads(), 0u);
  }
  EXPECT_EQ(rt->worker_count(), 1u);  // workers never expire
  stop(*rt);
}

TEST(Runtime, ShutdownCancelsQueuedWorkAndDropsLateOutcomes) {
  // One worker and one pool thread: once each is held at a gate, whatever is added next is certain
  // to be queued.
  auto rt = make_runtime({.workers = 1, .max_blocking = 1});
  ASSERT_TRUE(rt);
  Gate release_job, release_task;
  std::atomic<bool> job_started{false}, job_finished{false}, task_started{false};
  std::atomic<int> thens_called{0}, queued_ran{0};
  // One flag per capture, so a function and its callback are shown to be freed separately.
  DropFlag running_then, queued_job, queued_then, queued_task, queued_watcher;

  // One job runs (the only pool thread), two more wait in the queue.
  ASSERT_TRUE(rt->spawn_blocking(
      [&] {
        job_started = true;
        release_job.wait();
        job_finished = true;
      },
      [&, g = running_then.guard()](JobOutcome) { ++thens_called; }));
  // The first job must have left the queue before the others are added, or the count below could
  // be 3 instead of 2.
  ASSERT_TRUE(eventually([&] { return job_started.load(); }));
  ASSERT_TRUE(rt->spawn_blocking([&, g = queued_job.guard()] { ++queued_ran; },
                                 [&, g = queued_then.guard()](JobOutcome) { ++thens_called; }));
  ASSERT_TRUE(rt->spawn_blocking([&] { ++queued_ran; }, [&](JobOutcome) { ++thens_called; }));
  EXPECT_EQ(rt->queued_jobs(), 2u);

  // The only worker is busy, so further tasks wait in its queue.
  ASSERT_TRUE(rt->spawn([&] {
    task_started = true;
    release_task.wait();
  }));
  ASSERT_TRUE(eventually([&] { return task_started.load(); }));
  ASSERT_TRUE(rt->spawn([&, g = queued_task.guard()] { ++queued_ran; }));
  ASSERT_TRUE(rt->spawn_watched([&] { ++queued_ran; },
                                [&, g = queued_watcher.guard()](JobOutcome) { ++thens_called; }));

  const auto before = std::chrono::steady_clock::now();
  // Both gates are still closed here, so a shutdown that waited for running work would never
  // return.
  rt->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);  // never waits for the work

  // Queued work is freed by the shutdown itself.
  EXPECT_TRUE(queued_job.is_dropped());
  EXPECT_TRUE(queued_then.is_dropped());
  EXPECT_TRUE(queued_task.is_dropped());
  EXPECT_TRUE(queued_watcher.is_dropped());
  EXPECT_EQ(rt->queued_jobs(), 0u);

  // Work offered after the shutdown is destroyed unrun.
  DropFlag late_task, late_job, late_then;
  EXPECT_FALSE(rt->spawn([&, g = late_task.guard()] { ++queued_ran; }));
  EXPECT_FALSE(rt->spawn_watched([&] { ++queued_ran; }, [&](JobOutcome) { ++thens_called; }));
  // Unlike the two calls above, this one returns true after the shutdown although neither the job
  // nor its callback will run. Its result therefore does not tell a caller that an outcome will
  // come.
  EXPECT_TRUE(rt->spawn_blocking([&, g = late_job.guard()] { ++queued_ran; },
                                 [&, g = late_then.guard()](JobOutcome) { ++thens_called; }));
  EXPECT_TRUE(late_task.is_dropped());
  EXPECT_TRUE(late_job.is_dropped());
  EXPECT_TRUE(late_then.is_dropped());

  // The running job goes on to its end; its `then` is dropped, not called.
  EXPECT_FALSE(job_finished.load());
  release_job.open();
  release_task.open();
  EXPECT_TRUE(eventually([&] { return job_finished.load() && running_then.is_dropped(); }));
  // The lambdas refer to gates and counters on this stack, so the threads have to be gone before
  // the test returns. With no thread left, the two zero checks below are final as well.
  EXPECT_TRUE(eventually([&] { return rt->worker_count() == 0 && rt->pool_threads() == 0; }));
  EXPECT_EQ(thens_called, 0);
  EXPECT_EQ(queued_ran, 0);
  rt->shutdown();  // a second shutdown does nothing
}

// The shutdown is called on one of the threads it has to end, so waiting for the workers inside it
// would deadlock.
TEST(Runtime, ShutdownFromItsOwnWorker) {
  auto rt = make_runtime({.workers = 2});
  ASSERT_TRUE(rt);
  std::atomic<bool> returned{false};
  ASSERT_TRUE(rt->spawn([&] {
    rt->shutdown();
    returned = true;
  }));
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  // This includes the worker that made the call, which can leave only after its task has returned.
  EXPECT_TRUE(eventually([&] { return rt->worker_count() == 0; }));
  EXPECT_FALSE(rt->spawn([] {}));
}

TEST(Runtime, ShutdownMayDropTheLastOwner) {
  // Queued work that owns the runtime (as the async tasks do) is the last
  // owner once the caller lets go: dropping it ends the Runtime inside its
  // own shutdown.
  auto rt = make_runtime({.workers = 1});
  ASSERT_TRUE(rt);
  // Needed to call shutdown after the caller's own shared_ptr has been given up.
  Runtime* raw = rt.get();
  // Shared with the busy task, which outlives the runtime's owners.
  struct Busy {
    Gate release;
    std::atomic<bool> started{false}, left{false};
  };
  // Held by shared_ptr and captured by value, because once the runtime is gone there is no thread
  // count to poll, and the task may still be finishing when the test returns.
  auto busy = std::make_shared<Busy>();
  DropFlag owner_task;
  ASSERT_TRUE(rt->spawn([busy] {
    busy->started = true;
    busy->release.wait();
    busy->left = true;
  }));
  ASSERT_TRUE(eventually([&] { return busy->started.load(); }));
  // Forms a cycle: the runtime owns its queue, the queue owns this task and the task owns the
  // runtime. It stays queued because the only worker is held at the gate, and the shutdown breaks
  // the cycle by dropping it.
  ASSERT_TRUE(rt->spawn([owner = rt, g = owner_task.guard()] {}));
  std::weak_ptr<Runtime> watch = rt;
  rt.reset();
  // The pointer is still valid here because the queued task owns the runtime. The object ends
  // during this call, so raw must not be used afterwards.
  raw->shutdown();
  EXPECT_TRUE(owner_task.is_dropped());
  EXPECT_TRUE(watch.expired());
  busy->release.open();
  EXPECT_TRUE(eventually([&] { return busy->left.load(); }));
}

TEST(Runtime, DestroyedWhileAJobStillRuns) {
  Gate release;
  std::atomic<bool> started{false}, finished{false};
  DropFlag then_capture;
  {
    auto rt = make_runtime({.workers = 1});
    ASSERT_TRUE(rt);
    ASSERT_TRUE(rt->spawn_blocking(
        [&] {
          started = true;
          release.wait();
          finished = true;
        },
        [&, g = then_capture.guard()](JobOutcome) { ADD_FAILURE() << "then after shutdown"; }));
    ASSERT_TRUE(eventually([&] { return started.load(); }));
  }  // the last owner goes: the runtime shuts down and the thread keeps its state alive
  release.open();
  // The job refers to the gate and flags on this stack, so its end has to be seen before they go.
  // The dropped guard shows that the callback was freed without being called.
  EXPECT_TRUE(eventually([&] { return finished.load() && then_capture.is_dropped(); }));
  // Let the detached pool thread leave before the test program ends.
  std::this_thread::sleep_for(20ms);
}

// What the module's own slot does: the runtime lives in a static, so the
// exit's static destructors shut it down while its threads are still busy.
std::shared_ptr<Runtime>& exit_slot() {
  // Built on the first call and destroyed among the static destructors that std::exit runs.
  static std::shared_ptr<Runtime> slot;
  return slot;
}

[[noreturn]] void exit_with_runtime_threads_alive() {
  auto rt = Runtime::create({.workers = 2, .max_blocking = 1});
  // A distinct code, so that a failed start is not taken for the clean exit the test expects.
  // _Exit ends the process at once, without running static destructors.
  if (!rt) std::_Exit(3);
  exit_slot() = *rt;
  std::atomic<bool> started{false};
  // A job that outlives the process, one queued behind it, a worker stuck in a
  // task and an idle worker.
  (*rt)->spawn_blocking(
      [&] {
        started = true;
        // Far longer than the five seconds the test allows, so an exit that waited for this job
        // would be noticed.
        std::this_thread::sleep_for(60s);
      },
      [](JobOutcome) {});
  (*rt)->spawn_blocking([] {}, [](JobOutcome) {});
  (*rt)->spawn([] { std::this_thread::sleep_for(60s); });
  while (!started) std::this_thread::sleep_for(1ms);
  std::exit(0);
}

TEST(RuntimeDeathTest, ProcessExitsPromptlyWithThreadsAlive) {
  // In this style GoogleTest runs the test program afresh for the child instead of only forking,
  // so the child does not inherit a state shaped by threads of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EXIT(exit_with_runtime_threads_alive(), testing::ExitedWithCode(0), "");
  // The time includes starting the child process, which is why the bound is generous, yet it stays
  // far below the 60 seconds the sleeping work would need.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

}  // namespace
