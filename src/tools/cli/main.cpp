// wym: the vendor's package builder.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/cli/commands.h"
#include "tools/cli/host.h"

namespace wym::cli {

namespace fs = std::filesystem;

bool ReadWholeFile(const std::string& path, encoder::Bytes* out, std::string* error) {
  FILE* f = OpenFileUtf8(path, "rb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  out->clear();
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) *error = path + ": read failed";
  return !failed;
}

bool WriteWholeFile(const std::string& path, const encoder::Bytes& data, std::string* error, bool program) {
  std::string tmp = path + ".part";
  FILE* f = OpenFileUtf8(tmp, "wb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  int err = ok ? 0 : errno;
  auto failed = [&] {
    ok = false;
    err = errno;
  };
  if (std::fclose(f) != 0 && ok) failed();
  if (ok && program && !MakeRunnable(tmp)) failed();
  errno = 0;  // a failed rename on Windows leaves errno alone
  if (ok && !ReplaceFileUtf8(tmp, path)) failed();
  if (!ok) {
    *error = path + ": " + (err ? std::strerror(err) : "cannot write the file");
    RemoveFileUtf8(tmp);
    return false;
  }
  return true;
}

bool ProgressWanted() { return StderrIsTerminal(); }

std::string DefaultStub() {
  std::string self = OwnPath();
  if (self.empty()) return "";
  std::error_code ec;
  fs::path stub = PathFromUtf8(self).parent_path() / StubFileName();
  return fs::is_regular_file(stub, ec) ? Utf8Of(stub) : "";
}

}  // namespace wym::cli

int main(int argc, char** argv) {
  using namespace wym::cli;
  CLI::App app{"wym: builds update packages from an old and a new folder", "wym"};
  app.require_subcommand(1);

  BuildArgs build;
  auto* b = app.add_subcommand("build", "Build one package from a TOML description");
  b->add_option("description", build.Description, "the package description (TOML)")->required();
  b->add_option("-o,--output", build.Output, "the file to write (self-extracting unless --package-only)")->required();
  b->add_option("--stub", build.Stub, "the updater program to put in front (default: wymupd next to this tool)");
  b->add_flag("--package-only", build.PackageOnly, "write the bare package, for wym batch");

  BatchArgs batch;
  auto* t = app.add_subcommand("batch", "Join packages into one self-extracting batch, applied in order");
  t->add_option("packages", batch.Packages, "packages (or self-extracting files of one package)")->required();
  t->add_option("-o,--output", batch.Output, "the self-extracting file to write")->required();
  t->add_option("--stub", batch.Stub, "the updater program to put in front (default: wymupd next to this tool)");
  t->add_flag("--lmp2", batch.Lmp2, "use 64-bit entries even when 32 bits would do");

  std::string infoPath;
  bool json = false;
  auto* i = app.add_subcommand("info", "Show what a package, container or self-extracting file holds");
  i->add_option("file", infoPath, "the file to read")->required();
  i->add_flag("--json", json, "print JSON");

  DiffArgs diff;
  auto* d = app.add_subcommand("diff", "Write the difference data that turns OLD into NEW");
  d->add_option("old", diff.Old, "the old file")->required();
  d->add_option("new", diff.New, "the new file")->required();
  d->add_option("-o,--output", diff.Output, "the difference data to write")->required();
  std::string layoutName = "extended";
  d->add_option("--layout", layoutName,
                "extended (default; read by the extended updater), standard (the smaller of layouts 110 and 109), "
                "or a layout number: 110, an older one (positions below 4 GiB), 200 (extended)")
      ->check([](const std::string& v) {
        uint16_t layout;
        return ParseLayout(v, &layout) ? std::string() : "not a layout: " + v;
      });
  d->add_option("--block-size", diff.BlockSize, "block size of the operations (default 65536)")
      ->check(CLI::Range(1u, 64u << 20));
  d->add_flag("--zlib", diff.Zlib, "compress the data as one zlib stream");
  d->add_option("--level", diff.Level, "compression level 1..12")->check(CLI::Range(1, 12));

  std::string aOld, aData, aOut;
  auto* a = app.add_subcommand("apply-diff", "Rebuild NEW from OLD and difference data (plain or zlib)");
  a->add_option("old", aOld, "the old file")->required();
  a->add_option("data", aData, "the difference data")->required();
  a->add_option("-o,--output", aOut, "the new file to write")->required();

  PrepareConsole();
  // CLI11 takes the arguments last first, without the program's name.
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (*b) return RunBuild(build);
  if (*t) return RunBatch(batch);
  if (*i) return RunInfo(infoPath, json);
  if (*d) {
    ParseLayout(layoutName, &diff.Layout);
    return RunDiff(diff);
  }
  if (*a) return RunApplyDiff(aOld, aData, aOut);
  return 2;
}
