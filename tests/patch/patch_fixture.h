// Shared pieces of the file-operation tests: hand-assembled difference data,
// a container file holding one package's entry data, and a run state aimed
// at a temporary installation folder.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/file_stream.h"
#include "package/package.h"
#include "patch/diff_format.h"
#include "patch/file_ops.h"
#include "model/run_state.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace wym::test {

inline std::string Le(uint64_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

inline std::string Deflate(const std::string& data) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
            9);
  out.resize(size);
  return out;
}

// Difference data, one operation per call.
class Diff {
 public:
  Diff(uint16_t version, uint32_t blockSize, uint64_t newSize = 0) : current_(version == kDiffVersion) {
    bytes_ = "WYF " + Le(version, 2) + Le(blockSize, 4);
    if (current_) bytes_ += Le(newSize, 8);
  }
  Diff& CopyBlock(uint64_t pos) { return Op(kOpCopyBlock) + Pos(pos); }
  Diff& CopyBlocks(uint64_t pos, uint32_t count) { return Op(kOpCopyBlocks) + Pos(pos) + Le(count, 4); }
  Diff& CopyBytes(uint64_t pos, uint32_t length) { return Op(kOpCopyBytes) + Pos(pos) + Le(length, 4); }
  Diff& LiteralBlock(const std::string& block) { return Op(kOpLiteralBlock) + block; }
  Diff& LiteralBlocks(uint32_t count, const std::string& blocks) {
    return Op(kOpLiteralBlocks) + Le(count, 4) + blocks;
  }
  Diff& LiteralBytes(const std::string& data) { return Op(kOpLiteralBytes) + Le(data.size(), 4) + data; }
  Diff& End() { return Op(kOpEnd); }
  Diff& Raw(const std::string& bytes) { return *this + bytes; }
  const std::string& Bytes() const { return bytes_; }

 private:
  Diff& Op(uint8_t op) { return *this + std::string(1, char(op)); }
  std::string Pos(uint64_t pos) const { return Le(pos, current_ ? 8 : 4); }
  Diff& operator+(const std::string& s) {
    bytes_ += s;
    return *this;
  }
  bool current_;
  std::string bytes_;
};

// One package's data in a container file: a few bytes of something else
// first, the entries' data, then a 16-byte stand-in for the digest and more
// bytes after the package, so that reading past either end shows.
class PatchFixture {
 public:
  PatchFixture() {
    state.Sys = &DefaultPlatform();
    state.Ui = &ui;
    CopyText(state.OwnFolder, dir.Path().c_str());
    std::string target = dir / "app\\";
    CopyText(state.TargetFolder, target.c_str());
    package.OldVersionName = "1.0";
  }

  // Appends one entry's data (compressed when the options say so) and
  // returns its entry; call Seal() after the last one.
  FileEntry AddData(const std::string& name, const std::string& data, uint64_t writeTime = 0x01D0000012345678ull) {
    FileEntry e;
    e.Name = name;
    std::string stored = options.DataCompressed == 1 ? Deflate(data) : data;
    e.DataOffset = body_.size();
    e.DataSize = stored.size();
    e.WriteTime = FileTime::From(writeTime);
    body_ += stored;
    return e;
  }

  // Writes the container and opens it as the package stream.
  void Seal() {
    const std::string before = "PREFIX!";
    std::string file = before + body_ + std::string(16, 'D') + std::string(64, 'Z');
    package.Offset = before.size();
    package.Size = body_.size() + 16;
    dir.WriteFile("container.bin", file);
    std::string path = dir / "container.bin";
    container.OpenRead(path.c_str(), kShareRead, kAttrNormal);
  }

  std::string Installed(const std::string& name) const { return dir.ReadFile("app\\" + name); }
  bool IsInstalled(const std::string& name) const { return dir.Exists("app\\" + name); }
  void Install(const std::string& name, const std::string& bytes) const { dir.WriteFile("app\\" + name, bytes); }
  std::string TargetPath(const std::string& name) const { return std::string(state.TargetFolder) + name; }

  uint64_t WriteTimeOf(const std::string& name) {
    FileStream f(*state.Sys);
    std::string path = TargetPath(name);
    if (f.OpenRead(path.c_str(), kShareRead, kAttrNormal) != kErrSuccess) return 0;
    FileTime t;
    state.Sys->GetWriteTime(f.Handle(), &t);
    return t.Value();
  }

  std::vector<uintptr_t> Progress() const { return ui.Values(12); }

  // The package's records, one "kind target -> backup" line each.
  std::vector<std::string> Changes() const {
    static const char* const kKinds[] = {"updated", "overwritten", "added", "deleted", "folder made"};
    std::vector<std::string> lines;
    for (const ChangedPath& c : package.Backups)
      lines.push_back(std::string(kKinds[c.Change]) + " " + c.Target + " -> " + c.Backup);
    return lines;
  }
  // The line expected for an entry of the old version "1.0".
  std::string Change(const char* kind, const std::string& name) const {
    return std::string(kind) + " " + TargetPath(name) + " -> " + TargetPath(name + ".1.0.old");
  }

  // Installs the old file, stores its difference data and updates it.
  ResultCode Update(const std::string& diff, const std::string& old, const std::string& name = "f.bin") {
    Install(name, old);
    entry = AddData(name, diff);
    Seal();
    return ApplyModify(container, entry, options, package, state);
  }

  TempDir dir;
  ScriptedUi ui;
  RunState state;
  TableOptions options;  // the package's
  PackageRecord package;
  FileStream container{DefaultPlatform()};
  FileEntry entry;  // the last one that Update stored

 private:
  std::string body_;
};

}  // namespace wym::test
