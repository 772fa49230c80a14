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
  uint32_t OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                    uint32_t attributes, FileHandle* out) override {
    return inner_.OpenFile(path, access, share, disposition, attributes, out);
  }
  uint32_t Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) override {
    return inner_.Read(h, buffer, count, done);
  }
  uint32_t ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) override {
    return inner_.ReadAt(h, offset, buffer, count, done);
  }
  uint32_t Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override {
    return inner_.Write(h, buffer, count, done);
  }
  uint32_t Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) override {
    return inner_.Seek(h, distance, origin, position);
  }
  uint32_t Size(FileHandle h, uint64_t* size) override { return inner_.Size(h, size); }
  void Close(FileHandle h) override { inner_.Close(h); }
  uint32_t GetWriteTime(FileHandle h, FileTime* lastWrite) override { return inner_.GetWriteTime(h, lastWrite); }
  uint32_t SetWriteTime(FileHandle h, const FileTime& lastWrite) override {
    return inner_.SetWriteTime(h, lastWrite);
  }
  uint32_t MapFile(FileHandle h, FileView* view) override { return inner_.MapFile(h, view); }
  void UnmapFile(FileView* view) override { inner_.UnmapFile(view); }
  uint32_t CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) override {
    return inner_.CopyFromView(view, offset, buffer, count);
  }

  // ---- names ----
  bool FindFirst(const char* path) override { return inner_.FindFirst(path); }
  uint32_t MakeDirectory(const char* path) override { return inner_.MakeDirectory(path); }
  uint32_t Rename(const char* from, const char* to) override { return inner_.Rename(from, to); }
  uint32_t Remove(const char* path) override { return inner_.Remove(path); }
  uint32_t RemoveFolder(const char* path) override { return inner_.RemoveFolder(path); }
  uint32_t Flush(FileHandle h) override { return inner_.Flush(h); }
  uint32_t RemoveWhileOpen(FileHandle h, const char* path) override { return inner_.RemoveWhileOpen(h, path); }
  uint32_t FileId(FileHandle h, uint64_t* id) override { return inner_.FileId(h, id); }
  uint32_t SetFileSize(FileHandle h, uint64_t size) override { return inner_.SetFileSize(h, size); }
  bool IsLink(const char* path) override { return inner_.IsLink(path); }
  uint32_t SetCurrentDir(const char* path) override { return inner_.SetCurrentDir(path); }
  uint32_t GetCurrentDir(char* buffer, uint32_t size) override { return inner_.GetCurrentDir(buffer, size); }
  uint32_t ModulePath(char* buffer, uint32_t size) override { return inner_.ModulePath(buffer, size); }

  // ---- text ----
  uint32_t AnsiCodePage() override { return inner_.AnsiCodePage(); }
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override { return inner_.IsLeadByte(codePage, byte); }
  uint32_t PathCodePage() override { return inner_.PathCodePage(); }
  uint32_t PathFromAnsi(const char* text, char* out, uint32_t size) override {
    return inner_.PathFromAnsi(text, out, size);
  }

  // ---- time ----
  uint32_t Milliseconds() override { return inner_.Milliseconds(); }
  void SleepMs(uint32_t ms) override { inner_.SleepMs(ms); }
  void LocalTime(uint16_t fields[6]) override { inner_.LocalTime(fields); }
  uint32_t FreeSpace(const char* folder, uint64_t* bytes) override { return inner_.FreeSpace(folder, bytes); }

  // ---- well-known folders ----
  bool WindowsFolder(char* buffer) override { return inner_.WindowsFolder(buffer); }
  bool SystemFolder(char* buffer) override { return inner_.SystemFolder(buffer); }
  bool ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) override {
    return inner_.ShellFolderPath(which, ownerWindow, buffer);
  }
  uint64_t FileVersion(const char* path) override { return inner_.FileVersion(path); }

  // ---- registry and INI files ----
  uint32_t RegOpen(uint32_t rootIndex, const char* subkey, RegView view, RegKey* out) override {
    return inner_.RegOpen(rootIndex, subkey, view, out);
  }
  uint32_t RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) override {
    return inner_.RegQuery(key, valueName, buffer, size);
  }
  void RegCloseKey(RegKey key) override { inner_.RegCloseKey(key); }
  uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                   const char* file) override {
    return inner_.IniRead(section, key, defaultText, buffer, size, file);
  }

  // ---- processes and windows ----
  int OsVersionClass() override { return inner_.OsVersionClass(); }
  uint32_t ListProcesses(bool allModules, std::vector<std::string>* names) override {
    return inner_.ListProcesses(allModules, names);
  }
  bool WindowExists(const char* windowClass, const char* title) override {
    return inner_.WindowExists(windowClass, title);
  }

 private:
  Platform& inner_;
};

}  // namespace wym
