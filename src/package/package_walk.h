// The one order of a package's sections, from its magic to its last file
// entry, with the version gates that decide which sections a version holds.
// The updater's driver (package/package.cpp), `wym info` and the builder's
// check for extended data walk a package with it: each fills in the hooks
// where it takes, shows, asks or checks, and nothing else of the order is
// written anywhere else. A new field of the header goes into PackageReader
// (how it is read) and here (where it stands).
//
// Contract: a PackageWalk<Derived> borrows its PackageReader for one Walk and
// runs on the caller's thread; Derived names the hooks it fills in (a hook of
// the same name and signature hides the default; Derived befriends its base
// when its hooks are private). The walk is a template, so that a program
// carries only the hooks it uses; the hooks run on it, in file order, each at most once
// a section (once an item for repeated ones). Nothing here throws. Every
// length and count is checked by the reader against what remains before it
// is used.
#pragma once

#include <cstdint>

#include "model/file_entry.h"
#include "model/package_format.h"
#include "model/result_code.h"
#include "package/package_reader.h"

namespace wym {

// Where a package's document sets stand: early (from kDisplayModeVersion,
// after the display mode) or late (kRunningRuleVersion to
// kLastLateDocumentsVersion, after the program to run).
enum class DocumentPlace : uint8_t { kEarly, kLate };

template <typename Derived>
class PackageWalk {
 public:
  PackageWalk(const PackageWalk&) = delete;
  PackageWalk& operator=(const PackageWalk&) = delete;

  // The sections in order:
  //   the leading header: start, names, language section and blocks, and
  //     from kDisplayModeVersion the display mode and the early documents;
  //   OnLeadingHeader, whether that was read or not;
  //   the folder section and its rules; from kRunningRuleVersion the running
  //     rule, the program to run and, up to kLastLateDocumentsVersion, the
  //     late documents; OnSettings;
  //   the table options and counts, then each table (modify, add, delete)
  //     with its entries.
  // kResultOk when every hook went on to the end; else the result of the
  // hook that ended the walk.
  ResultCode Walk(PackageReader& reader) {
    reader_ = &reader;
    ResultCode rc = Self().OnLeadingHeader(LeadingHeader());
    if (rc == kResultOk) rc = Settings();
    if (rc == kResultOk) rc = Tables();
    return rc;
  }

 protected:
  PackageWalk() = default;
  ~PackageWalk() = default;

  uint16_t Version() const { return version_; }
  PackageReader& Reader() { return *reader_; }
  // The table options, as far as they were read (defaults before).
  const TableOptions& Options() const { return options_; }
  // One entry of a table, for OnEntry.
  ResultCode ReadEntry(PackageTable table, FileEntry* entry, uint8_t* nameLength) {
    return reader_->ReadEntry(version_, options_, table, entry, nameLength);
  }

  // The hooks. A hook that is handed a section is given how its read went
  // (read: kResultOk, or the reader's failure); a hook named after repeated
  // items reads one item itself, through Reader(). Each returns kResultOk to
  // go on, or the result that the walk ends with. The defaults go on exactly
  // when the read succeeded, and read repeated items through.
  ResultCode OnStart(const PackageStart& start, ResultCode read) { return read; }
  ResultCode OnNames(const PackageNames& names, ResultCode read) { return read; }
  ResultCode OnLanguageSection(const LanguageSection& section, ResultCode read) { return read; }
  ResultCode OnLanguageBlock(uint16_t) {
    LanguageBlock block;
    return reader_->ReadLanguageBlock(version_, &block);
  }
  ResultCode OnDisplayMode(uint8_t mode, ResultCode read) { return read; }
  ResultCode OnDocuments(DocumentPlace) {
    uint16_t count = 0;
    ResultCode rc = reader_->ReadDocumentSetCount(version_, &count);
    for (uint16_t i = 0; rc == kResultOk && i < count; ++i) {
      DocumentSet set;
      rc = reader_->ReadDocumentSet(version_, DocumentChoice(), &set);
    }
    return rc;
  }
  // After the leading header; read is the walk's result so far (kResultOk,
  // or what ended it there), and the walk goes on only when this returns
  // kResultOk.
  ResultCode OnLeadingHeader(ResultCode read) { return read; }
  ResultCode OnFolderSection(const FolderSection& section, ResultCode read) { return read; }
  // Reads all count rules.
  ResultCode OnFolderRules(uint8_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      FolderRule rule;
      if (ResultCode rc = reader_->ReadFolderRule(version_, &rule); rc != kResultOk) return rc;
    }
    return kResultOk;
  }
  ResultCode OnRunningRule(const RunningRule& rule, ResultCode read) { return read; }
  ResultCode OnProgramToRun(const ShortText& program, ResultCode read) { return read; }
  // Every setting before the table options was read.
  ResultCode OnSettings() { return kResultOk; }
  ResultCode OnTableOptions(const TableOptions& options, ResultCode read) { return read; }
  ResultCode OnTableCounts(const uint32_t counts[kTableCount], ResultCode read) { return read; }
  // Before the entries of a table; fits: whether count entries can fit in
  // what remains, asked just before the table is read.
  ResultCode OnTable(PackageTable table, uint32_t count, ResultCode fits) { return fits; }
  ResultCode OnEntry(PackageTable table, uint32_t) {
    FileEntry entry;
    uint8_t nameLength = 0;
    return ReadEntry(table, &entry, &nameLength);
  }

 private:
  Derived& Self() { return *static_cast<Derived*>(this); }
  ResultCode LeadingHeader() {
    PackageStart start;
    ResultCode rc = reader_->ReadStart(&start);
    version_ = start.Version;
    if ((rc = Self().OnStart(start, rc)) != kResultOk) return rc;

    PackageNames names;
    rc = reader_->ReadNames(&names);
    if ((rc = Self().OnNames(names, rc)) != kResultOk) return rc;

    LanguageSection languages;
    rc = reader_->ReadLanguageSection(version_, &languages);
    if ((rc = Self().OnLanguageSection(languages, rc)) != kResultOk) return rc;
    for (uint16_t i = 0; i < languages.BlockCount; ++i)
      if ((rc = Self().OnLanguageBlock(i)) != kResultOk) return rc;

    if (version_ >= kDisplayModeVersion) {
      uint8_t mode = 0;
      rc = reader_->ReadDisplayMode(&mode);
      if ((rc = Self().OnDisplayMode(mode, rc)) != kResultOk) return rc;
      if ((rc = Self().OnDocuments(DocumentPlace::kEarly)) != kResultOk) return rc;
    }
    return kResultOk;
  }

  ResultCode Settings() {
    FolderSection folder;
    ResultCode rc = reader_->ReadFolderSection(version_, &folder);
    if ((rc = Self().OnFolderSection(folder, rc)) != kResultOk) return rc;
    if ((rc = Self().OnFolderRules(folder.RuleCount)) != kResultOk) return rc;

    if (version_ >= kRunningRuleVersion) {
      RunningRule running;
      rc = reader_->ReadRunningRule(&running);
      if ((rc = Self().OnRunningRule(running, rc)) != kResultOk) return rc;
      ShortText program;
      rc = reader_->ReadProgramToRun(&program);
      if ((rc = Self().OnProgramToRun(program, rc)) != kResultOk) return rc;
      if (version_ <= kLastLateDocumentsVersion && (rc = Self().OnDocuments(DocumentPlace::kLate)) != kResultOk)
        return rc;
    }
    return Self().OnSettings();
  }

  ResultCode Tables() {
    ResultCode rc = reader_->ReadTableOptions(version_, &options_);
    if ((rc = Self().OnTableOptions(options_, rc)) != kResultOk) return rc;
    uint32_t counts[kTableCount] = {0, 0, 0};
    rc = reader_->ReadTableCounts(counts);
    if ((rc = Self().OnTableCounts(counts, rc)) != kResultOk) return rc;
    for (int t = 0; t < kTableCount; ++t) {
      const PackageTable table = PackageTable(t);
      rc = reader_->CheckTableFits(version_, options_, table, counts[t]);
      if ((rc = Self().OnTable(table, counts[t], rc)) != kResultOk) return rc;
      for (uint32_t i = 0; i < counts[t]; ++i)
        if ((rc = Self().OnEntry(table, i)) != kResultOk) return rc;
    }
    return kResultOk;
  }

  PackageReader* reader_ = nullptr;
  uint16_t version_ = 0;
  TableOptions options_;
};

}  // namespace wym
