// The few operating-system services of the package builder. Every name and
// text crossing this boundary is UTF-8 on both systems; the Windows side
// converts to and from UTF-16 so that any file name works, whatever the
// system's code page.
//
// Contract: plain functions, any thread; files returned open belong to the
// caller, who closes them with fclose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wym::cli {

std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);         // the system's separators
std::string GenericUtf8Of(const std::filesystem::path& path);  // '/' separators

// fopen with a UTF-8 name; nullptr with errno set on failure.
FILE* OpenFileUtf8(const std::string& path, const char* mode);
// Creates a file that does not exist yet, for binary writing; nullptr with
// errno set (EEXIST when something has the name) on failure.
FILE* CreateNewFileUtf8(const std::string& path);
// Renames, replacing an existing target.
bool ReplaceFileUtf8(const std::string& from, const std::string& to);
bool RemoveFileUtf8(const std::string& path);
// Makes a written program runnable (nothing to do on Windows).
bool MakeRunnable(const std::string& path);

// The last-write time as the package stores it (100 ns since 1601).
FileTime LastWriteTime(const std::filesystem::path& path);

bool StderrIsTerminal();
// The terminal's width in columns for standard error (80 when unknown).
int StderrColumns();
// A name as Windows compares names: each character in its upper case.
std::string FoldCase(const std::string& utf8);
// This program's own path, or empty.
std::string OwnPath();
// The Windows updater's file name, "wymupd.exe", or "wymupd-x.exe" for the
// one that also reads the extended difference layout: the default stub on
// both systems (the native updaters are used only when they are named).
const char* StubFileName(bool extended);
// An environment variable as UTF-8; false when it is not set.
bool GetEnvUtf8(const std::string& name, std::string* value);
// The command line as UTF-8 arguments, argv[0] included.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Converts text between code pages (65001 is UTF-8); false when a character
// has no form in the target code page or the input is not valid.
bool Recode(const std::string& in, uint32_t fromCodePage, uint32_t toCodePage, std::string* out);
// Lets the console show the UTF-8 that the tool prints.
void PrepareConsole();
// A secret handed to a program that RunProgram starts as a file it opens by
// name (a signing tool's password file), held in memory only: it never
// reaches the disk. POSIX: an anonymous memory file that the started
// program inherits, named /dev/fd/N. Where the system has none, Name() is
// empty and the caller passes the secret on standard input instead. The
// file lives as long as this object; the owning thread only.
class SecretFile {
 public:
  explicit SecretFile(const std::string& secret);
  ~SecretFile();
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;
  const std::string& Name() const { return name_; }

 private:
  int handle_ = -1;
  std::string name_;
};

// Runs a program (argv[0], looked up on the PATH) with input on its
// standard input and waits for it; its standard output and error together
// go to *output. The exit code, or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output);
// Runs a command line through the system's shell (sh -c, cmd /c), as RunProgram.
int RunShell(const std::string& command, std::string* output);
// The command-line form of one argument for the system's shell.
std::string ShellQuote(const std::string& argument);

}  // namespace wym::cli
