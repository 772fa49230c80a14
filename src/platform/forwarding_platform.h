// A Platform that hands every call to another one, unchanged: the base of
// a wrapper that changes a few operations and leaves the rest alone (the
// tests' fault and script layers).
//
// Contract: does not own the inner platform, which must outlive it. Adds no
// state and no locks: it may be called from whatever threads the inner
// platform may be called from. A derived class overrides what it changes
// and calls ForwardingPlatform::Op (or Inner()) for the rest.
//
// Not copyable: a copy would forward to the original's inner platform and
// skip the original itself. To wrap another layer of the same class, pass
// it as a Platform& (static_cast<Platform&>(layer)).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wym {

class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}
  ForwardingPlatform(const ForwardingPlatform&) = delete;
  ForwardingPlatform& operator=(const ForwardingPlatform&) = delete;
  Platform& Inner() const { return inner_; }

  // ---- files and handles ----
  OsError OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition, uint32_t attributes,
                   FileHandle* out) override {
    return inner_.OpenFile(path, access, share, disposition, attributes, out);
  }
  OsError Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) override {
    return inner_.Read(h, buffer, count, done);
  }
  OsError ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) override {
    return inner_.ReadAt(h, offset, buffer, count, done);
  }
  OsError Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override {
    return inner_.Write(h, buffer, count, done);
  }
  OsError Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) override {
    return inner_.Seek(h, distance, origin, position);
  }
  OsError Size(FileHandle h, uint64_t* size) override { return inner_.Size(h, size); }
  void Close(FileHandle h) override { inner_.Close(h); }
  OsError GetWriteTime(FileHandle h, FileTime* lastWrite) override { return inner_.GetWriteTime(h, lastWrite); }
  OsError SetWriteTime(FileHandle h, const FileTime& lastWrite) override { return inner_.SetWriteTime(h, lastWrite); }
  OsError MapFile(FileHandle h, FileView* view) override { return inner_.MapFile(h, view); }
  void UnmapFile(FileView* view) override { inner_.UnmapFile(view); }
  OsError CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) override {
    return inner_.CopyFromView(view, offset, buffer, count);
  }

  // ---- names ----
  bool FindFirst(const char* path) override { return inner_.FindFirst(path); }
  OsError MakeDirectory(const char* path) override { return inner_.MakeDirectory(path); }
  OsError Rename(const char* from, const char* to) override { return inner_.Rename(from, to); }
  OsError Remove(const char* path) override { return inner_.Remove(path); }
  OsError RemoveFolder(const char* path) override { return inner_.RemoveFolder(path); }
  OsError Flush(FileHandle h) override { return inner_.Flush(h); }
  OsError RemoveWhileOpen(FileHandle h, const char* path) override { return inner_.RemoveWhileOpen(h, path); }
  OsError FileId(FileHandle h, uint64_t* id) override { return inner_.FileId(h, id); }
  OsError SetFileSize(FileHandle h, uint64_t size) override { return inner_.SetFileSize(h, size); }
  bool IsLink(const char* path) override { return inner_.IsLink(path); }
  OsError SetCurrentDir(const char* path) override { return inner_.SetCurrentDir(path); }
  OsError GetCurrentDir(char* buffer, uint32_t size) override { return inner_.GetCurrentDir(buffer, size); }
  OsError ModulePath(char* buffer, uint32_t size) override { return inner_.ModulePath(buffer, size); }

  // ---- text ----
  uint32_t AnsiCodePage() override { return inner_.AnsiCodePage(); }
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override { return inner_.IsLeadByte(codePage, byte); }
  uint32_t PathCodePage() override { return inner_.PathCodePage(); }
  OsError PathFromAnsi(const char* text, char* out, uint32_t size) override {
    return inner_.PathFromAnsi(text, out, size);
  }

  // ---- time ----
  uint32_t Milliseconds() override { return inner_.Milliseconds(); }
  void SleepMs(uint32_t ms) override { inner_.SleepMs(ms); }
  void LocalTime(uint16_t fields[6]) override { inner_.LocalTime(fields); }
  OsError FreeSpace(const char* folder, uint64_t* bytes) override { return inner_.FreeSpace(folder, bytes); }

  // ---- well-known folders ----
  bool WindowsFolder(char* buffer) override { return inner_.WindowsFolder(buffer); }
  bool SystemFolder(char* buffer) override { return inner_.SystemFolder(buffer); }
  bool ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) override {
    return inner_.ShellFolderPath(which, ownerWindow, buffer);
  }
  uint64_t FileVersion(const char* path) override { return inner_.FileVersion(path); }

  // ---- registry and INI files ----
  OsError RegOpen(uint32_t rootIndex, const char* subkey, RegView view, RegKey* out) override {
    return inner_.RegOpen(rootIndex, subkey, view, out);
  }
  OsError RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) override {
    return inner_.RegQuery(key, valueName, buffer, size);
  }
  void RegCloseKey(RegKey key) override { inner_.RegCloseKey(key); }
  uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                   const char* file) override {
    return inner_.IniRead(section, key, defaultText, buffer, size, file);
  }

  // ---- processes and windows ----
  int OsVersionClass() override { return inner_.OsVersionClass(); }
  OsError ListProcesses(bool allModules, std::vector<std::string>* names) override {
    return inner_.ListProcesses(allModules, names);
  }
  bool WindowExists(const char* windowClass, const char* title) override {
    return inner_.WindowExists(windowClass, title);
  }

 private:
  Platform& inner_;
};

}  // namespace wym
