// wym: the vendor's package builder.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/cli/commands.h"
#include "tools/cli/host.h"

#ifndef WYM_VERSION
// The fallback must stay a string literal, since the --version text below is joined to it at
// compile time.
#define WYM_VERSION "0"
#endif

namespace {

// Usage errors read like every other error of the tool: one line with its
// name in front, then where to look.
std::string UsageFailure(const CLI::App* app, const CLI::Error& e) {
  // Parents are put in front one by one, so an app named build under wym gives "wym build" and the
  // hint reads "Run 'wym build --help'". The root has no parent and keeps its bare name.
  std::string command = app->get_name();
  for (const CLI::App* parent = app->get_parent(); parent; parent = parent->get_parent())
    command = parent->get_name() + " " + command;
  return "wym: " + std::string(e.what()) + "\nRun '" + command + " --help' for the options.\n";
}

// The first word that is no option names the command; one that names none
// is told as such, with the commands there are (CLI11 would only ask for one).
bool KnownCommand(const CLI::App& app, const std::vector<std::string>& args, std::string* message) {
  // Only the first word that is neither empty nor an option is judged, because both outcomes
  // return from inside the loop. With "frob build" the message is about frob, although build is a
  // command.
  for (const std::string& word : args) {
    if (word.empty() || word[0] == '-') continue;
    std::string list;
    // The empty filter makes CLI11 return the declared subcommands. Without an argument it would
    // return those parsed so far, and nothing has been parsed when this runs.
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->get_name() == word) return true;
      list += (list.empty() ? "" : ", ") + sub->get_name();
    }
    *message =
        "wym: unknown command '" + word + "'; the commands are " + list + "\nRun 'wym --help' for the options.\n";
    return false;
  }
  // Options alone, or no arguments at all, are left to the parser: it answers --help and --version
  // and reports a missing command itself.
  return true;
}

}  // namespace

// Each option is bound to a local variable that the parser fills in, so these variables must live
// until parse has run. After that the chosen command's structure goes to its Run function, whose
// result becomes the exit code; wrong usage found here returns 2 before any command starts.
int main(int argc, char** argv) {
  using namespace wym::cli;
  CLI::App app{
      "wym builds self-extracting updates (Update.exe) from the folders of an old and a new release of a "
      "Windows application.",
      "wym"};
  // Exactly one command is required for each run, which lets the dispatch at the end test the
  // commands one after another.
  app.require_subcommand(1);
  app.set_version_flag("--version", "wym " WYM_VERSION " (package versions 100 to 200)", "Print the version and exit");
  app.failure_message(UsageFailure);
  app.footer("Exit codes: 0 done, 1 failed (one line on standard error for each problem), 2 wrong usage.");

  // The shared flags belong to the root and are stored once here; the commands get their copies
  // after parsing.
  CommonOptions common;
  app.add_flag("-q,--quiet", common.Quiet, "Print only errors and warnings: no summary, no progress");
  app.add_flag("-v,--verbose", common.Verbose, "Print one line for each entry as it is made (on standard error)");
  app.add_flag("--strict", common.Strict, "Treat every warning as an error (nothing is written)");
  // Subcommands inherit this setting when they are added, so it must come before the first
  // add_subcommand. It hands options a command does not know to the root, so "wym build x.toml -o
  // y.exe -q" works with -q at the end.
  app.fallthrough();

  BuildArgs build;
  // The app owns the subcommand; the pointer is kept to ask after parsing whether this command was
  // given.
  auto* b = app.add_subcommand("build",
                               "Build one package from a TOML description, or a batch of packages when its "
                               "[[from]] tables name several old releases");
  b->add_option("description", build.Description, "the package description (TOML)")->required()->type_name("TOML");
  b->add_option("-o,--output", build.Output, "the file to write (self-extracting unless --package-only)")
      ->required()
      ->type_name("FILE");
  b->add_option("--stub", build.Stub,
                "the updater program to put in front (default: wymupd-x.exe for a package with extended data, "
                "else wymupd.exe, beside this tool or in ../lib/wym)")
      ->type_name("FILE");
  b->add_flag("--package-only", build.PackageOnly, "write the bare package, for wym batch");
  // Only the two names pass here, unlike the diff command's --layout, which also takes numbers.
  // Another word fails during parsing and ends with exit code 2.
  b->add_option("--layout", build.Layout,
                "the updates' difference data: extended (the default, or as the description's layout says; "
                "read by wymupd-x.exe, which is then the stub) or standard (read by every updater)")
      ->type_name("LAYOUT")
      ->check(CLI::IsMember({"extended", "standard"}));
  b->add_option("--sign", build.Sign.Pkcs12,
                "sign the self-extracting file with osslsigncode and this PKCS#12 file (certificate and key); "
                "the signature is verified before the file replaces the output")
      ->type_name("FILE");
  // The command line carries the variable's name and not the password itself.
  b->add_option("--sign-password-env", build.Sign.PasswordEnv,
                "the environment variable that holds the PKCS#12 file's password (default WYM_SIGN_PASSWORD; "
                "not set: no password)")
      ->type_name("NAME");
  b->add_option("--timestamp", build.Sign.TimestampUrl, "the RFC 3161 time-stamping server for --sign")
      ->type_name("URL");
  b->add_option("--sign-command", build.Sign.Command,
                "sign with this command line instead, run by the shell; {file} stands for the file to sign in place")
      ->type_name("COMMAND");

  BatchArgs batch;
  auto* t = app.add_subcommand("batch", "Join packages into one self-extracting batch, applied in order");
  t->add_option("packages", batch.Packages, "packages (or self-extracting files of one package)")
      ->required()
      ->type_name("FILE");
  t->add_option("-o,--output", batch.Output, "the self-extracting file to write")->required()->type_name("FILE");
  t->add_option("--stub", batch.Stub,
                "the updater program to put in front (default: wymupd-x.exe when a package holds extended data, "
                "else wymupd.exe, beside this tool or in ../lib/wym)")
      ->type_name("FILE");
  t->add_flag("--lmp2", batch.Lmp2, "use 64-bit entries even when 32 bits would do");

  InfoArgs info;
  auto* i = app.add_subcommand("info", "Show what a package, container or self-extracting file holds");
  i->add_option("file", info.Path, "the file to read")->required()->type_name("FILE");
  i->add_flag("--json", info.Json, "print JSON");
  // The range leaves out 0, so "--code-page 0" is a usage error.
  i->add_option("--code-page", info.CodePage,
                "the code page of the package's names (default: decided from its language blocks)")
      ->check(CLI::Range(1u, 65535u));

  DiffArgs diff;
  auto* d = app.add_subcommand("diff", "Write the difference data that turns OLD into NEW");
  d->add_option("old", diff.Old, "the old file")->required()->type_name("FILE");
  d->add_option("new", diff.New, "the new file")->required()->type_name("FILE");
  d->add_option("-o,--output", diff.Output, "the difference data to write")->required()->type_name("FILE");
  // The layout stays text until the command runs. The check below sees only a value the user
  // typed, while this default goes straight to ParseLayout at the end.
  std::string layoutName = "extended";
  d->add_option("--layout", layoutName,
                "extended (default; read by the extended updater), standard (the smaller of layouts 110 and 109), "
                "or a layout number: 110, an older one (positions below 4 GiB), 200 (the first extended version), "
                "203 (extended, with LZMA and the references of executables predicted, small files also coded "
                "whole after the old one: the extended default), 202 (as 203, never whole), "
                "201 (as 202, predicting blocks of 4 KiB, which applies more slowly)")
      ->type_name("LAYOUT:{extended,standard,110,109,200,201,202,203}")
      ->check([](const std::string& v) {
        // A CLI11 check returns an empty string to accept and an error message to refuse. The
        // number parsed here is dropped; only whether the text can be parsed matters.
        uint16_t layout;
        return ParseLayout(v, &layout) ? std::string() : "not a layout: " + v;
      });
  // Both ends are allowed, and 64u << 20 is 67108864 bytes (64 MiB).
  d->add_option("--block-size", diff.BlockSize,
                "bytes of a block of operations in the standard layout (default 65536), of the frame buffer in "
                "the extended layout (default 1048576, at least 64)")
      ->check(CLI::Range(1u, 64u << 20));
  d->add_flag("--zlib", diff.Zlib, "compress the data as one zlib stream");
  d->add_flag("--breakdown", diff.Breakdown,
              "layouts 201 to 203: also print where the bytes go (each part coded alone by the coder chosen)");
  d->add_option("--level", diff.Level, "compression level 1..12")->check(CLI::Range(1, 12));

  std::string aOld, aData, aOut;
  auto* a = app.add_subcommand("apply-diff", "Rebuild NEW from OLD and difference data (plain or zlib)");
  a->add_option("old", aOld, "the old file")->required()->type_name("FILE");
  a->add_option("data", aData, "the difference data")->required()->type_name("FILE");
  a->add_option("-o,--output", aOut, "the new file to write")->required()->type_name("FILE");
  bool aStats = false;
  a->add_flag("--stats", aStats, "also print how the old file was read (mapped or read; calls, bytes)");

  // This comes before parsing because the parser may already print help, the version or an error.
  PrepareConsole();
  // CLI11 takes the arguments last first, without the program's name.
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  // The program's name would otherwise be taken for the command. The test covers a start with no
  // arguments at all, not even a name.
  if (!args.empty()) args.erase(args.begin());
  std::string unknown;
  // This must see the words in the order typed, so it runs before the reversal. For "info a.exe"
  // the reversed list would start with a.exe, which would be reported as an unknown command.
  if (!KnownCommand(app, args, &unknown)) {
    std::fputs(unknown.c_str(), stderr);
    return 2;
  }
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as ParseError, with code 0. CLI11 has its own number
    // for each kind of error; all of them become 2, as the footer promises.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // The flags have their values only now, so copying them before parse would hand on the defaults.
  build.Common = batch.Common = diff.Common = common;
  if (*b) {
    // An empty result means the signing options fit together. Otherwise its message wins over the
    // one about --package-only, so a single problem is printed even when both apply.
    const std::string wrong = CheckSignOptions(build.Sign);
    if (!wrong.empty() || (build.Sign.Wanted() && build.PackageOnly)) {
      std::fprintf(stderr, "wym: %s\nRun 'wym build --help' for the options.\n",
                   wrong.empty() ? "--package-only writes a bare package, which cannot be signed" : wrong.c_str());
      return 2;
    }
    return RunBuild(build);
  }
  if (*t) return RunBatch(batch);
  if (*i) return RunInfo(info);
  if (*d) {
    // The result can be ignored: the text either passed the check during parsing or is the default
    // name.
    ParseLayout(layoutName, &diff.Layout);
    return RunDiff(diff);
  }
  if (*a) return RunApplyDiff(aOld, aData, aOut, aStats);
  // With no command given, parse has already failed, so this only completes the function.
  return 2;
}
