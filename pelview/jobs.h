// A small job runner: a few worker threads, each taking the next job.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// At most kMaxWorkers files are being written at once, well inside the
// safe output module's table of pending temporary files.
constexpr unsigned kMaxWorkers = 8;

// A job: false with a message when it fails.
using Job = std::function<bool(std::size_t, std::string *)>;

// Runs jobs 0 to count - 1 on at most maxWorkers threads; the first
// failure stops the others from starting new jobs and, once all have
// stopped, ends the run with its message, so that every temporary file is
// removed by the exit that follows.
void runJobs(std::size_t count, unsigned maxWorkers, const Job &job);
