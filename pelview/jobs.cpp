// The job runner (jobs.h).  The PNG files are made by worker threads: each
// takes the next job, draws its image and writes it through the safe output
// module.
#include "jobs.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "failure.h"
#include "safe_output.h"

void runJobs(std::size_t count, unsigned maxWorkers, const Job &job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex firstFailure;
  std::string failure;
  auto work = [&] {
    for (std::size_t i; !stop && (i = next++) < count;) {
      std::string error;
      bool done;
      try {
        done = job(i, &error);
      } catch (const std::bad_alloc &) {
        done = false;
        error = "out of memory";
      }
      if (!done) {
        std::lock_guard<std::mutex> lock(firstFailure);
        if (failure.empty()) failure = error;
        stop = true;
      }
    }
  };
  unsigned workers = std::min({maxWorkers, std::max(1u, std::thread::hardware_concurrency()),
                               static_cast<unsigned>(std::min<std::size_t>(count, kMaxWorkers))});
  std::vector<std::thread> threads;
  if (workers > 1) {
    // The fatal signals go to this thread alone, whose handler removes the
    // temporary files of every thread.
    sigset_t previous;
    blockFatalSignals(&previous);
    for (unsigned t = 1; t < workers; t++) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error &) {
        break;  // no more threads to be had: fewer do the work
      }
    }
    restoreSignalMask(&previous);
  }
  work();
  for (std::thread &thread : threads) thread.join();
  if (!failure.empty()) fail(failure);
}
