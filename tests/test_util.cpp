#include "test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "variants/build_variant.h"

ScratchDir::ScratchDir() {
  std::string tmpl = "/tmp/zfx-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;  // a left-over folder in /tmp does no harm
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes, int mode) const {
  std::string path = file(name);
  ::unlink(path.c_str());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool ScratchDir::exists(const std::string& name) const {
  struct stat st;
  return ::lstat(file(name).c_str(), &st) == 0;
}

void ScratchDir::mkdir(const std::string& name) const { ::mkdir(file(name).c_str(), 0755); }

namespace {

// The child's user is switched before anything else when one is given.
RunOutput run_child(const uid_t* user, const std::string& folder, const std::string& program,
                    const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (user != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
      ::_exit(125);
    }
    ::setsid();  // no controlling terminal: the banner draws nowhere
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    // A run that hangs is ended, and fails its test, instead of the suite.
    ::alarm(kRunTimeLimitSeconds);
    for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  RunOutput result{{}, -1};
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peak_kib = usage.ru_maxrss;
  return result;
}

}  // namespace

RunOutput run_program_in(const std::string& folder, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  return run_child(nullptr, folder, program, args, env);
}

RunOutput run_program_as(unsigned user, const std::string& folder, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  uid_t id = user;
  return run_child(&id, folder, program, args, env);
}

const Build kTstHost = {"tsthost", ZFX_TSTHOST_BIN, &kTstHostVariant};
const Build kFbb = {"fbb", ZFX_FBB_BIN, &kFbbVariant};
const Build* const kBuilds[2] = {&kTstHost, &kFbb};

std::string write_fake_archiver(const ScratchDir& dir) {
  std::ifstream in(ZFX_FAKE_OLDZIP_BIN, std::ios::binary);
  std::stringstream program;
  program << in.rdbuf();
  dir.mkdir("bin");
  dir.write("bin/OLDZIP", program.str(), 0755);
  return dir.file("bin");
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
