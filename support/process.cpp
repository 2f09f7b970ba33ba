#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

extern char **environ;

static std::string slurpAndClose(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

static int tempFile() {
  char name[] = "/tmp/pelmor-run-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  return fd;
}

ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &stdoutPath) {
  int outFd = tempFile();
  int errFd = tempFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutPath.empty())
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);

  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);

  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ProcessResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = slurpAndClose(outFd);
  result.err = slurpAndClose(errFd);
  return result;
}

// Folders made by this process, removed when it exits unless
// PELMOR_KEEP_TEMP is set (to look at the files of a failed test).
static std::vector<std::string> madeDirs;

static void removeMadeDirs() {
  if (std::getenv("PELMOR_KEEP_TEMP") != nullptr) return;
  std::error_code ec;
  for (const std::string &dir : madeDirs) std::filesystem::remove_all(dir, ec);
}

std::string makeTempDir(const std::string &tag) {
  std::string pattern = "/tmp/pelmor-" + tag + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  if (madeDirs.empty()) std::atexit(removeMadeDirs);
  madeDirs.push_back(pattern);
  return pattern;
}

std::vector<std::uint8_t> readFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
