/*
 * Runs a program as a child and hands back its status and output, and adds helpers for temporary
 * folders and whole files. Output goes to unnamed temporary files rather than pipes, so a child
 * can print any amount before the parent reads a byte. startProcess forks and returns the process
 * id with both descriptors; finishProcess must follow once, since it reaps the child and closes
 * them.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

extern char **environ;

// The child's writes moved the file offset it shares with this descriptor, so reading has to go
// back to the start first.
static std::string slurpAndClose(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// With its name unlinked at once, the file lasts only as long as a descriptor to it. Close-on-exec
// keeps this descriptor out of the new program, while the dup2 copies on 1 and 2 stay open.
static int tempFile() {
  char name[] = "/tmp/pelmor-run-XXXXXX";
  int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  return fd;
}

// Everything the child needs is made before fork: between fork and exec
// the child calls only what is safe there (open, dup2, close, sigaction,
// setrlimit).
RunningProcess startProcess(const std::vector<std::string> &argv, const ProcessOptions &options) {
  RunningProcess process;
  process.outFd = tempFile();
  process.errFd = tempFile();
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  const char *stdoutPath = options.stdoutPath.empty() ? nullptr : options.stdoutPath.c_str();
  struct rlimit limit = {options.limitValue, options.limitValue};

  process.pid = fork();
  if (process.pid < 0) throw std::runtime_error("cannot start " + argv[0]);
  if (process.pid == 0) {
    int in = options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY);
    // Without O_CREAT the path must already exist; otherwise the child ends with 127.
    int out = stdoutPath != nullptr ? open(stdoutPath, O_WRONLY) : process.outFd;
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(process.errFd, 2) < 0)
      _exit(127);
    // Has to follow the dup2 calls, which would open 0, 1 and 2 again.
    for (int fd : options.closedFds) close(fd);
    // The program starts as from a shell: what this process ignores or
    // blocks (the safe output module ignores SIGXFSZ) would outlive exec.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ})
      sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.limitResource >= 0 &&
        setrlimit(static_cast<__rlimit_resource_t>(options.limitResource), &limit) != 0)
      _exit(127);
    execve(args[0], args.data(), environ);
    // Reached only when execve fails. Unlike exit, _exit skips the atexit handlers, so the child
    // cannot delete the parent's folders through removeMadeDirs.
    _exit(127);
  }
  return process;
}

ProcessResult finishProcess(const RunningProcess &process) {
  int wstatus = 0;
  while (waitpid(process.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = slurpAndClose(process.outFd);
  result.err = slurpAndClose(process.errFd);
  return result;
}

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options) {
  return finishProcess(startProcess(argv, options));
}

ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &stdoutPath) {
  ProcessOptions options;
  options.stdoutPath = stdoutPath;
  return runProcess(argv, options);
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
  // mkdtemp overwrites the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Registered with the first folder only, so the cleanup runs once.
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
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
