// The builder's services on Linux: names are bytes, taken as UTF-8 as they are.
#include <fcntl.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cwctype>

#include <cstdio>
#include <cstdlib>

#include "platform/posix/iconv_text.h"
#include "tools/cli/host.h"
#include "tools/writer/utf8.h"

namespace wym::cli {

namespace fs = std::filesystem;

namespace {
// The Unix epoch as a count of 100 ns units, the unit of FileTime.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
}

fs::path PathFromUtf8(const std::string& utf8) { return fs::path(utf8); }
std::string Utf8Of(const fs::path& path) { return path.string(); }
std::string GenericUtf8Of(const fs::path& path) { return path.generic_string(); }

FILE* OpenFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
// rename replaces an existing target in one step, but fails when the two paths are on different
// file systems.
bool ReplaceFileUtf8(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}
FILE* CreateNewFileUtf8(const std::string& path) {
  // O_EXCL makes the call fail when the name exists, even as a dangling link, so no existing file
  // is opened or emptied.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "wb");
  // When fdopen fails the descriptor still belongs to this function.
  if (!f) ::close(fd);
  return f;
}

bool RemoveFileUtf8(const std::string& path) { return std::remove(path.c_str()) == 0; }
bool MakeRunnable(const std::string& path) { return chmod(path.c_str(), 0755) == 0; }

FileTime LastWriteTime(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link reports its target's time. A failure gives a default FileTime.
  if (::stat(path.c_str(), &st) != 0) return FileTime{};
  // The sum is signed so that times before the epoch work: -1 s is -10000000 units, and adding the
  // constant gives 116444735990000000.
  uint64_t units = uint64_t(int64_t(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100);
  return FileTime::From(units + kUnixEpochAsFileTime);
}

bool StderrIsTerminal() { return isatty(2) == 1; }

int StderrColumns() {
  struct winsize w {};
  return ioctl(2, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 ? int(w.ws_col) : 80;
}

std::string FoldCase(const std::string& utf8) {
  // Created once and kept for the life of the process. If the system lacks this locale, only a to
  // z are folded.
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = uint8_t(utf8[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte gets length 1 and is copied unchanged below, as is a sequence cut off by the end of the
    // string.
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + size_t(length) > utf8.size()) length = 1;
    // The shift leaves the lead byte's payload bits, 0x1F for two bytes. C3 A9 gives 3, then (3 <<
    // 6) | 0x29 = 0xE9, which folds to 0xC9.
    uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
    if (length == 1 && c >= 0x80) {  // not UTF-8: kept as it is
      out += char(c);
      ++i;
      continue;
    }
    uint32_t up = unicode ? uint32_t(towupper_l(wint_t(cp), unicode)) : (cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
    tools::AppendUtf8(up, &out);
    i += size_t(length);
  }
  return out;
}

std::string OwnPath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

const char* StubFileName(bool extended) { return extended ? "wymupd-x.exe" : "wymupd.exe"; }

bool GetEnvUtf8(const std::string& name, std::string* value) {
  const char* v = std::getenv(name.c_str());
  // A variable that is set but empty still counts as found.
  if (!v) return false;
  *value = v;
  return true;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

namespace {
std::string IconvName(uint32_t codePage) { return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage); }
}  // namespace

bool Recode(const std::string& in, uint32_t fromCodePage, uint32_t toCodePage, std::string* out) {
  // The target comes before the source, the order iconv_open uses.
  return IconvConvert(IconvName(toCodePage).c_str(), IconvName(fromCodePage).c_str(), in, out);
}

SecretFile::SecretFile(const std::string& secret) {
  // Without close-on-exec: the started program opens it through its own
  // descriptor table. The read offset is its own, as the name is reopened.
  handle_ = memfd_create("wym-secret", 0);
  if (handle_ < 0) return;
  // A partial write counts as failure, so the file holds the whole secret or is closed again.
  if (write(handle_, secret.data(), secret.size()) != ssize_t(secret.size())) {
    close(handle_);
    handle_ = -1;
    return;
  }
  // The number is also valid in a started program, because fork copies the descriptor and exec
  // leaves it open. The object must therefore live until that program has opened the name.
  name_ = "/dev/fd/" + std::to_string(handle_);
}

SecretFile::~SecretFile() {
  if (handle_ >= 0) close(handle_);
}

// Runs a program with input on its standard input and collects its standard output and error
// together. The result is its exit code, 128 plus the signal number if a signal ended it (9 gives
// 137), or -1 if it was not started.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
  output->clear();
  if (argv.empty()) return -1;
  // The third pipe reports a failed exec: a successful one closes its write end and the parent
  // reads end of file, while a failed one sends a byte.
  int in[2], out[2], failed[2];
  if (pipe(in) != 0) return -1;
  if (pipe(out) != 0 || pipe2(failed, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    // If the child kept in[1], a program reading its input to the end would wait for itself.
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    close(failed[0]);
    execvp(args[0], args.data());
    const char byte = 1;  // tells the parent that nothing was started
    (void)!write(failed[1], &byte, 1);
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(failed[1]);
  if (pid > 0 && !input.empty()) {
    // The input is a line or two: it fits the pipe before anything is read.
    // A program that ended without reading it must not end this one too.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    (void)!write(in[1], input.data(), input.size());
    sigaction(SIGPIPE, &before, nullptr);
  }
  // Closing comes before the output is read, so that a program waiting for the end of its input
  // can go on.
  close(in[1]);
  char buffer[4096];
  ssize_t n;
  while (pid > 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) output->append(buffer, size_t(n));
  close(out[0]);
  char byte;
  const bool notStarted = pid < 0 || read(failed[0], &byte, 1) == 1;
  close(failed[0]);
  int status = 0;
  // A child whose exec failed is waited for too, so that no zombie remains.
  if (pid > 0) waitpid(pid, &status, 0);
  if (notStarted) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A command the shell cannot find gives the shell's own 127; -1 means that the shell itself did
// not start.
int RunShell(const std::string& command, std::string* output) {
  return RunProgram({"/bin/sh", "-c", command}, "", output);
}

std::string ShellQuote(const std::string& argument) {
  std::string out = "'";
  // A quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace wym::cli
