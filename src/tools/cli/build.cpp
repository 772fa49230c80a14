// wym build: walks the old and the new folder, pairs their files and writes
// one package (and its self-extracting file).
#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "patch/diff_format.h"
#include "platform/md5.h"
#include "run/run_state.h"
#include "tools/cli/codepage.h"
#include "tools/cli/commands.h"
#include "tools/cli/description.h"
#include "tools/cli/host.h"

namespace wym::cli {

namespace fs = std::filesystem;
using encoder::Bytes;
using tools::Digest;
using tools::EntrySpec;

namespace {

struct FileInfo {
  fs::path Path;
  uint64_t Size = 0;
  FileTime WriteTime;
};

// Regular files below root by their '/'-separated relative name.
bool Walk(const std::string& root, std::map<std::string, FileInfo>* files, std::set<std::string>* folders,
          std::string* error) {
  std::error_code ec;
  const fs::path rootPath = PathFromUtf8(root);
  fs::recursive_directory_iterator it(rootPath, fs::directory_options::follow_directory_symlink, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string rel = GenericUtf8Of(fs::relative(p, rootPath, ec));
    if (ec) break;
    if (it->is_directory(ec)) {
      folders->insert(rel);
    } else if (it->is_regular_file(ec)) {
      FileInfo f;
      f.Path = p;
      f.Size = it->file_size(ec);
      f.WriteTime = LastWriteTime(p);
      (*files)[rel] = f;
    } else {
      std::fprintf(stderr, "wym: %s: skipped (not a regular file)\n", Utf8Of(p).c_str());
    }
  }
  if (ec) {
    *error = root + ": " + ec.message();
    return false;
  }
  return true;
}

bool SameContent(const FileInfo& a, const FileInfo& b, std::string* error) {
  if (a.Size != b.Size) return false;
  Bytes x, y;
  if (!ReadWholeFile(Utf8Of(a.Path), &x, error) || !ReadWholeFile(Utf8Of(b.Path), &y, error)) return false;
  return x == y;
}

Digest Fingerprint(const FileInfo& f, const Bytes& content, uint8_t method) {
  Digest d{};
  if (method == 0) return tools::Md5Of(content.data(), content.size());
  for (int i = 0; i < 4; ++i) d[size_t(i)] = uint8_t(f.WriteTime.Low >> (8 * i));
  for (int i = 0; i < 4; ++i) d[size_t(4 + i)] = uint8_t(f.WriteTime.High >> (8 * i));
  for (int i = 0; i < 8; ++i) d[size_t(8 + i)] = uint8_t(f.Size >> (8 * i));
  return d;
}

class Progress {
 public:
  Progress(size_t files, uint64_t bytes) : on_(ProgressWanted()), files_(files), total_(bytes) {}
  void File(size_t index, const char* what, const std::string& name, uint64_t size) {
    index_ = index;
    what_ = what;
    name_ = name;
    size_ = size;
    Show(0);
  }
  void Show(uint64_t doneInFile) {
    if (!on_) return;
    uint64_t all = done_ + doneInFile;
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %3d%% %s %s %3d%%", index_ + 1, files_,
                 total_ ? int(all * 100 / total_) : 100, what_, name_.c_str(),
                 size_ ? int(doneInFile * 100 / size_) : 100);
    std::fflush(stderr);
  }
  void FileDone() { done_ += size_; }
  void Finish() {
    if (on_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  bool on_;
  size_t files_, index_ = 0;
  uint64_t total_, done_ = 0, size_ = 0;
  const char* what_ = "";
  std::string name_;
};

// The encoder's file form, with names opened as UTF-8 on every system.
bool EncodeFilesUtf8(const std::string& oldPath, const std::string& newPath, const encoder::EncodeOptions& options,
                     Bytes* out, std::string* error, encoder::EncodeStats* stats) {
  Bytes old;
  if (!ReadWholeFile(oldPath, &old, error)) return false;
  encoder::OldIndex index;
  if (!index.Build(std::move(old), error)) {
    *error = oldPath + ": " + *error;
    return false;
  }
  FILE* f = OpenFileUtf8(newPath, "rb");
  if (!f) {
    *error = newPath + ": " + std::strerror(errno);
    return false;
  }
  encoder::FileSource src;
  if (!src.Attach(f, newPath, error)) return false;
  if (!encoder::EncodeDiff(index, src, options, out, stats, error)) {
    *error = newPath + ": " + *error;
    return false;
  }
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "wym: %s\n", message.c_str());
  return 1;
}

}  // namespace

int RunBuild(const BuildArgs& args) {
  Description d;
  std::string error;
  if (!LoadDescription(args.Description, &d, &error)) return Fail(error);
  tools::PackageSpec& spec = d.Spec;
  const bool compressed = spec.DataCompressed == 1;

  std::map<std::string, FileInfo> oldFiles, newFiles;
  std::set<std::string> oldFolders, newFolders;
  if (!Walk(d.OldFolder, &oldFiles, &oldFolders, &error) || !Walk(d.NewFolder, &newFiles, &newFolders, &error))
    return Fail(error);

  // A name that is a file on one side and a folder on the other cannot be
  // turned over: files are added before others are deleted.
  for (const auto& [name, f] : oldFiles)
    if (newFolders.count(name)) return Fail(d.NewFolder + "/" + name + ": a file of the old version is a folder in the new one");
  for (const auto& [name, f] : newFiles)
    if (oldFolders.count(name)) return Fail(d.NewFolder + "/" + name + ": a folder of the old version is a file in the new one");

  struct Work {
    enum Kind { Modify, Add, Delete } kind;
    std::string name;
  };
  std::vector<Work> work;
  uint64_t workBytes = 0, newTotal = 0;
  for (const auto& [name, f] : newFiles) {
    newTotal += f.Size;
    auto o = oldFiles.find(name);
    if (o == oldFiles.end()) {
      work.push_back({Work::Add, name});
      workBytes += f.Size;
    } else {
      error.clear();
      bool same = SameContent(o->second, f, &error);
      if (!error.empty()) return Fail(error);
      if (!same) {
        work.push_back({Work::Modify, name});
        workBytes += f.Size;
      }
    }
  }
  for (const auto& [name, f] : oldFiles)
    if (!newFiles.count(name)) work.push_back({Work::Delete, name});

  Progress progress(work.size(), workBytes);
  uint64_t storedTotal = 0;
  for (size_t i = 0; i < work.size(); ++i) {
    const Work& w = work[i];
    EntrySpec e;
    std::string packaged;
    std::string backslashed = w.name;
    for (char& c : backslashed)
      if (c == '/') c = '\\';
    if (!FromUtf8(backslashed, d.CodePage, &packaged))
      return Fail((w.kind == Work::Delete ? d.OldFolder : d.NewFolder) + "/" + w.name +
                  ": the name has characters that code page " + std::to_string(d.CodePage) + " cannot hold");
    if (packaged.size() > 255)
      return Fail(d.NewFolder + "/" + w.name + ": the name is longer than 255 bytes in the package");
    e.Name = packaged;

    if (w.kind == Work::Delete) {
      const FileInfo& f = oldFiles[w.name];
      Bytes content;
      if (spec.VerifyMethod == 0 && !ReadWholeFile(Utf8Of(f.Path), &content, &error)) return Fail(error);
      e.OldDigest = Fingerprint(f, content, spec.VerifyMethod);
      spec.Delete.push_back(std::move(e));
      continue;
    }
    const FileInfo& nf = newFiles[w.name];
    progress.File(i, w.kind == Work::Add ? "adding" : "updating", w.name, nf.Size);
    Bytes newContent;
    if (!ReadWholeFile(Utf8Of(nf.Path), &newContent, &error)) return Fail(error);
    e.NewDigest = Fingerprint(nf, newContent, spec.VerifyMethod);
    e.WriteTime = nf.WriteTime;
    if (w.kind == Work::Add) {
      if (compressed) {
        Bytes packed;
        if (!encoder::ZlibCompress(newContent.data(), newContent.size(), d.Level, &packed, &error)) return Fail(error);
        e.Stored = std::move(packed);
        e.DataSize = newContent.size();  // an added file is read up to its own length
        storedTotal += e.Stored->size();
      } else {
        storedTotal += newContent.size();
        e.Data = std::move(newContent);
      }
      spec.Add.push_back(std::move(e));
    } else {
      const FileInfo& of = oldFiles[w.name];
      encoder::OldIndex index;
      Bytes oldContent;
      if (!ReadWholeFile(Utf8Of(of.Path), &oldContent, &error)) return Fail(error);
      e.OldDigest = Fingerprint(of, oldContent, spec.VerifyMethod);
      if (!index.Build(std::move(oldContent), &error)) return Fail(Utf8Of(of.Path) + ": " + error);
      encoder::EncodeOptions opt;
      opt.Layout = encoder::kLayoutSmallestStandard;
      opt.Compress = compressed;
      opt.Level = d.Level;
      opt.Progress = [&](uint64_t done) { progress.Show(done); };
      encoder::MemorySource src(newContent.data(), newContent.size());
      Bytes data;
      if (!encoder::EncodeDiff(index, src, opt, &data, nullptr, &error)) return Fail(Utf8Of(nf.Path) + ": " + error);
      storedTotal += data.size();
      if (compressed)
        e.Stored = std::move(data);
      else
        e.Data = std::move(data);
      spec.Modify.push_back(std::move(e));
    }
    progress.FileDone();
  }
  progress.Finish();

  // 32-bit offsets and sizes end at 4 GiB; beyond that the package needs version 155 or later.
  const uint64_t kRoom = 0xFFFFFFFFull - (1u << 20);
  if (spec.Version < 155 && storedTotal > kRoom) {
    std::fprintf(stderr, "wym: %s: the data needs 64-bit offsets; writing package version 155 instead of %u\n",
                 d.Path.c_str(), unsigned(spec.Version));
    spec.Version = 155;
  }

  Bytes package;
  if (!tools::WritePackage(spec, &package, &error)) return Fail(d.Path + ": " + error);
  Bytes output;
  if (args.PackageOnly) {
    output = std::move(package);
  } else {
    std::string stub = args.Stub.empty() ? DefaultStub() : args.Stub;
    if (stub.empty()) return Fail("no updater stub found next to the tool; give one with --stub, or --package-only");
    Bytes stubBytes;
    if (!ReadWholeFile(stub, &stubBytes, &error)) return Fail(error);
    // Signing pads the file to 8 bytes before it appends its certificate
    // table; a package that already ends on that boundary keeps its digest
    // at the very end of the signed image.
    if (!tools::PadForSigning(&package)) return Fail(d.Path + ": the package is too short to seal");
    if (!tools::MakeSelfExtract(stubBytes, package, &output, &error)) return Fail(stub + ": " + error);
  }
  // Taken after the padding, so the figure matches what `wym info` reports.
  const uint64_t packageSize = args.PackageOnly ? output.size() : package.size();
  if (!WriteWholeFile(args.Output, output, &error, !args.PackageOnly)) return Fail(error);

  std::printf("%s: %zu updated, %zu added, %zu deleted; package %llu bytes, new folder %llu bytes (%.1f%%)\n",
              args.Output.c_str(), spec.Modify.size(), spec.Add.size(), spec.Delete.size(),
              (unsigned long long)packageSize, (unsigned long long)newTotal,
              newTotal ? 100.0 * double(packageSize) / double(newTotal) : 0.0);
  return 0;
}

int RunBatch(const BatchArgs& args) {
  std::vector<Bytes> packages;
  std::string error;
  for (const std::string& p : args.Packages) {
    Bytes b;
    if (!ReadWholeFile(p, &b, &error)) return Fail(error);
    // A self-extracting file is taken apart to its single package.
    if (b.size() > kSelfExtractOffset + 4 && std::memcmp(b.data() + kSelfExtractOffset, "WYM ", 4) == 0)
      b.erase(b.begin(), b.begin() + ptrdiff_t(kSelfExtractOffset));
    if (b.size() < 22 || std::memcmp(b.data(), "WYM ", 4) != 0) return Fail(p + ": not a package (no \"WYM \" at its start)");
    Digest stored;
    std::memcpy(stored.data(), b.data() + b.size() - 16, 16);
    if (tools::Md5Of(b.data(), b.size() - 16) != stored) return Fail(p + ": the package's digest does not match its bytes");
    packages.push_back(std::move(b));
  }
  Bytes container, output, stubBytes;
  if (!tools::WriteBatch(packages, args.Lmp2, &container, &error)) return Fail(error);
  std::string stub = args.Stub.empty() ? DefaultStub() : args.Stub;
  if (stub.empty()) return Fail("no updater stub found next to the tool; give one with --stub");
  if (!ReadWholeFile(stub, &stubBytes, &error)) return Fail(error);
  if (!tools::MakeSelfExtract(stubBytes, container, &output, &error)) return Fail(stub + ": " + error);
  if (!WriteWholeFile(args.Output, output, &error, true)) return Fail(error);
  std::printf("%s: batch \"%.4s\" of %zu packages, %llu bytes\n", args.Output.c_str(),
              reinterpret_cast<const char*>(container.data()), packages.size(), (unsigned long long)output.size());
  return 0;
}

int RunDiff(const DiffArgs& args) {
  encoder::EncodeOptions opt;
  opt.Layout = args.Layout;
  opt.BlockSize = args.BlockSize;
  opt.Compress = args.Zlib;
  opt.Level = args.Level;
  bool show = ProgressWanted();
  uint64_t total = 0;
  std::error_code ec;
  total = fs::file_size(PathFromUtf8(args.New), ec);
  if (show)
    opt.Progress = [&](uint64_t done) {
      std::fprintf(stderr, "\r\033[K%3d%% %s", total ? int(done * 100 / total) : 100, args.New.c_str());
    };
  Bytes data;
  std::string error;
  encoder::EncodeStats stats;
  auto start = std::chrono::steady_clock::now();
  bool ok = EncodeFilesUtf8(args.Old, args.New, opt, &data, &error, &stats);
  if (show) std::fprintf(stderr, "\r\033[K");
  if (!ok) return Fail(error);
  if (!WriteWholeFile(args.Output, data, &error)) return Fail(error);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %llu bytes (%llu before compression), %llu operations, %llu bytes copied, %llu literal, "
              "block size %u, %.2f s\n",
              args.Output.c_str(), (unsigned long long)data.size(), (unsigned long long)stats.RawSize,
              (unsigned long long)stats.Operations, (unsigned long long)stats.CopiedBytes,
              (unsigned long long)stats.LiteralBytes, stats.BlockSize, secs);
  return 0;
}

bool ParseLayout(const std::string& name, uint16_t* layout) {
  if (name == "extended") {
    *layout = kExtendedDiffVersion;
    return true;
  }
  if (name == "standard") {
    *layout = encoder::kLayoutSmallestStandard;
    return true;
  }
  if (name.empty() || name.size() > 3 || name.find_first_not_of("0123456789") != std::string::npos) return false;
  int v = std::stoi(name);
  if (v > kDiffVersion && v != kExtendedDiffVersion) return false;
  *layout = uint16_t(v);
  return true;
}

int RunApplyDiff(const std::string& old, const std::string& dataPath, const std::string& output) {
  int streamed = ApplyExtendedFiles(old, dataPath, output);
  if (streamed >= 0) return streamed;
  Bytes oldBytes, data, out;
  std::string error;
  if (!ReadWholeFile(old, &oldBytes, &error) || !ReadWholeFile(dataPath, &data, &error)) return Fail(error);
  // Plain data starts with its magic; anything else is taken as a zlib stream.
  bool compressed = !(data.size() >= 4 && std::memcmp(data.data(), "WYF ", 4) == 0);
  if (!encoder::ApplyDiffInMemory(oldBytes.data(), oldBytes.size(), data.data(), data.size(), compressed, &out, &error))
    return Fail(dataPath + ": " + error);
  if (!WriteWholeFile(output, out, &error)) return Fail(error);
  return 0;
}

}  // namespace wym::cli
