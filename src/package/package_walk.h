// The one order of a package's sections, from its magic to its last file
// entry, with the version gates that decide which sections a version holds.
// The updater's driver (package/package.cpp), `wym info` and the builder's
// check for extended data walk a package with it: each fills in the hooks
// where it takes, shows, asks or checks, and nothing else of the order is
// written anywhere else. A new field of the header goes into PackageReader
// (how it is read) and here (where it stands).
//
// Contract: a PackageWalk borrows its PackageReader for one Walk and runs on
// the caller's thread; the hooks run on it, in file order, each at most once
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
  ResultCode Walk(PackageReader& reader);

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
  virtual ResultCode OnStart(const PackageStart& start, ResultCode read) { return read; }
  virtual ResultCode OnNames(const PackageNames& names, ResultCode read) { return read; }
  virtual ResultCode OnLanguageSection(const LanguageSection& section, ResultCode read) { return read; }
  virtual ResultCode OnLanguageBlock(uint16_t index);
  virtual ResultCode OnDisplayMode(uint8_t mode, ResultCode read) { return read; }
  virtual ResultCode OnDocuments(DocumentPlace place);
  // After the leading header; read is the walk's result so far (kResultOk,
  // or what ended it there), and the walk goes on only when this returns
  // kResultOk.
  virtual ResultCode OnLeadingHeader(ResultCode read) { return read; }
  virtual ResultCode OnFolderSection(const FolderSection& section, ResultCode read) { return read; }
  // Reads all count rules.
  virtual ResultCode OnFolderRules(uint8_t count);
  virtual ResultCode OnRunningRule(const RunningRule& rule, ResultCode read) { return read; }
  virtual ResultCode OnProgramToRun(const ShortText& program, ResultCode read) { return read; }
  // Every setting before the table options was read.
  virtual ResultCode OnSettings() { return kResultOk; }
  virtual ResultCode OnTableOptions(const TableOptions& options, ResultCode read) { return read; }
  virtual ResultCode OnTableCounts(const uint32_t counts[kTableCount], ResultCode read) { return read; }
  // Before the entries of a table; fits: whether count entries can fit in
  // what remains, asked just before the table is read.
  virtual ResultCode OnTable(PackageTable table, uint32_t count, ResultCode fits) { return fits; }
  virtual ResultCode OnEntry(PackageTable table, uint32_t index);

 private:
  ResultCode LeadingHeader();
  ResultCode Settings();
  ResultCode Tables();

  PackageReader* reader_ = nullptr;
  uint16_t version_ = 0;
  TableOptions options_;
};

}  // namespace wym
