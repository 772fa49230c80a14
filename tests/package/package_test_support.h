// Helpers of the package driver tests: a literal-only difference, a UI that
// keeps one timeline, and a fixture that writes a package into a container file
// (with foreign bytes on both sides) and applies it.
//
// Contract: test use only, one thread. The fixture owns its folder, its
// RunState (texts allocated) and its scripted UI for the test's lifetime.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/file_stream.h"
#include "package/package.h"
#include "platform/platform.h"
#include "model/run_state.h"
#include "support/script_layer.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "tools/writer/package_writer.h"

namespace wym::test {

// Difference data (layout 110) that writes bytes literally.
inline tools::Bytes LiteralDiff(const std::string& bytes) {
  tools::Bytes d = {'W', 'Y', 'F', ' ', 110, 0};
  auto le = [&d](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  le(bytes.size(), 4);  // block size
  le(bytes.size(), 8);  // new size
  d.push_back(6);       // LiteralBytes
  le(bytes.size(), 4);
  d.insert(d.end(), bytes.begin(), bytes.end());
  d.push_back(0);  // End
  return d;
}

// A scripted UI that also keeps one timeline of the driver's events, the
// question, the dialogs and the documents, to check their order.
class TimelineUi : public ScriptedUi {
 public:
  std::vector<std::string> Timeline;

  void Notify(uint32_t event, uintptr_t value) override {
    Timeline.push_back("e" + std::to_string(event));
    ScriptedUi::Notify(event, value);
  }
  bool AskYesNo(const char* text, const char* caption) override {
    Timeline.push_back("ask");
    return ScriptedUi::AskYesNo(text, caption);
  }
  ResultCode PasswordDialog(RunState& state) override {
    Timeline.push_back("password");
    return ScriptedUi::PasswordDialog(state);
  }
  ResultCode FolderDialog(RunState& state) override {
    Timeline.push_back("folder");
    return ScriptedUi::FolderDialog(state);
  }
  void ShowDocument(const char* text) override {
    Timeline.push_back(std::string("doc:") + text);
    ScriptedUi::ShowDocument(text);
  }
  // The timeline without the events of the verification and the file operations.
  std::vector<std::string> DriverTimeline() const {
    static const char* const kDriverEvents[] = {"e28", "e17", "e100", "e4", "e5", "e20", "e19", "e10", "e3", "e13"};
    std::vector<std::string> out;
    for (const std::string& item : Timeline) {
      bool keep = item[0] != 'e';
      for (const char* e : kDriverEvents) keep = keep || item == e;
      if (keep) out.push_back(item);
    }
    return out;
  }
};

inline tools::Digest Md5Text(const std::string& s) { return tools::Md5Of(s.data(), s.size()); }

class PackageFixture : public ::testing::Test {
 public:
  // Bytes before and after the package in its container file: the driver must
  // read neither.
  static constexpr size_t kLead = 7;

  void SetUp() override {
    state.Sys = &sys;
    state.Ui = &ui;
    state.SystemCodePage = 1252;
    AllocateTexts(state);
    std::string d = dir.Path();
    d.pop_back();
    CopyText(state.SpecialFolders[0], d.c_str());
    dir.WriteFile("app\\keep.txt", "");
  }
  void TearDown() override { FreeTexts(state); }

  // A package that updates one file, adds one and deletes one in the folder
  // "app" of the test's folder (found by a special-folder rule).
  static tools::PackageDescription BasicSpec(uint16_t version) {
    tools::PackageDescription spec;
    spec.Version = version;
    spec.Title = "App";
    spec.OldVersionName = "1.0";
    spec.NewVersionName = "2.0";
    spec.Copyright = "(c) Maker";
    tools::FolderRuleDescription rule;
    rule.Kind = 3;
    rule.Index = 0;
    rule.A = "app";
    spec.Rules.push_back(rule);
    tools::EntryDescription mod;
    mod.Name = "mod.txt";
    mod.OldDigest = Md5Text("old content");
    mod.NewDigest = Md5Text("new content");
    mod.WriteTime = FileTime::From(0x01D0000000000000ull);
    mod.Data = LiteralDiff("new content");
    spec.Modify.push_back(mod);
    tools::EntryDescription add;
    add.Name = "sub\\added.txt";
    add.NewDigest = Md5Text("added");
    add.WriteTime = FileTime::From(0x01D0000000000000ull);
    add.Data = tools::Bytes{'a', 'd', 'd', 'e', 'd'};
    spec.Add.push_back(add);
    tools::EntryDescription del;
    del.Name = "gone.txt";
    del.OldDigest = Md5Text("bye");
    spec.Delete.push_back(del);
    return spec;
  }
  // The installed old version that BasicSpec expects.
  void InstallOld() {
    dir.WriteFile("app\\mod.txt", "old content");
    dir.WriteFile("app\\gone.txt", "bye");
  }

  // The old version again after a run: backups and added files go.
  void Reinstall() {
    for (const char* name : {"app\\mod.txt.1.0.old", "app\\gone.txt.1.0.old", "app\\sub\\added.txt"})
      std::remove((dir / name).c_str());
    InstallOld();
  }
  // True when the installed old version is exactly as InstallOld left it.
  bool OldUntouched() const {
    return dir.ReadFile("app\\mod.txt") == "old content" && dir.ReadFile("app\\gone.txt") == "bye" &&
           !dir.Exists("app\\sub\\added.txt") && !dir.Exists("app\\mod.txt.1.0.old");
  }
  // True when BasicSpec's changes were made.
  bool NewInstalled() const {
    return dir.ReadFile("app\\mod.txt") == "new content" && dir.ReadFile("app\\sub\\added.txt") == "added" &&
           !dir.Exists("app\\gone.txt");
  }

  static tools::Bytes Write(const tools::PackageDescription& spec) {
    tools::Bytes bytes;
    std::string error;
    EXPECT_TRUE(tools::WritePackage(spec, &bytes, &error)) << error;
    return bytes;
  }

  // Places the package bytes in a container file between foreign bytes and
  // applies them.
  ResultCode Apply(const tools::Bytes& package) {
    std::string container(kLead, '\xEE');
    container.append(package.begin(), package.end());
    container.append(64, '\xEE');
    dir.WriteFile("container.bin", container);
    FileStream stream(sys);
    EXPECT_EQ(kErrSuccess, stream.OpenRead((dir / "container.bin").c_str(), kShareRead, kAttrNormal));
    record = PackageRecord();
    record.Offset = kLead;
    record.Size = package.size();
    return ApplyPackage(stream, record, state);
  }
  ResultCode Apply(const tools::PackageDescription& spec) { return Apply(Write(spec)); }

  // The package's bytes with a fresh digest: a package that is damaged yet
  // passes its integrity check.
  static tools::Bytes Redigest(tools::Bytes bytes) {
    bytes.resize(bytes.size() - 16);
    tools::Digest d = tools::Md5Of(bytes.data(), bytes.size());
    bytes.insert(bytes.end(), d.begin(), d.end());
    return bytes;
  }

  TempDir dir;
  ScriptLayer sys;
  TimelineUi ui;
  RunState state;
  PackageRecord record;
};

}  // namespace wym::test
