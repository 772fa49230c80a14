// The package format: its header read section by section, in file order,
// into plain structs. The package driver calls the sections one by one
// between its own steps (the integrity check, the question, the folder
// search, ...); wym info calls them all in a row and prints what they hold.
//
// Contract: reading only, with no run state, platform or UI behind it. A
// PackageReader reads from a stream that the caller owns, keeps open and
// positions at the section that comes next (the driver's bounded view of
// one package, wym info's memory stream), on the caller's thread. Which
// fields a section has depends on the package version, exactly as the
// updater has always read it. Every length and count is compared with what
// remains of the stream (RemainingBytes) before anything is allocated or
// read for it. A section that ends early returns kResultReadFailed with the
// fields it did read filled in file order (FieldsRead says how many where
// a caller takes them one by one) and the rest as they were; Stopped() then
// names the field that could not be read.
#pragma once

#include <cstdint>
#include <vector>

#include "model/file_entry.h"
#include "model/package_format.h"
#include "model/result_code.h"
#include "model/run_state.h"

namespace wym {

class ByteStream;

constexpr int kMaxDocuments = 3;  // notice, success and (from version 155) failure

// The end of the bytes that the header and the tables may take up: the
// digest follows them. A package too small for its digest has none.
uint64_t PackageHeaderLimit(uint64_t offset, uint64_t size);

// A short string: a u8 length and that many bytes, which may hold zeros;
// Text is terminated after them.
struct ShortText {
  // A constructor rather than member initialisers: with those, each
  // structure that holds short texts is built from a zero image of its
  // whole size in the program's data instead of being cleared.
  ShortText() : Length(0), Text() {}
  uint8_t Length;
  char Text[256];
};

// Every field of the format, in file order; Stopped() names one of them.
enum class PackageField : uint8_t {
  kNone,
  kMagic,
  kVersion,
  kTitle,
  kOldVersionName,
  kNewVersionName,
  kCopyright,
  kPasswordFlag,
  kPasswordDigest,
  kDeleteBackupsDefault,
  kLanguageBlockCount,
  kLanguageBlocks,
  kLanguageCodePage,
  kLanguageFace,
  kLanguageFontSize,
  kLanguageText,
  kDisplayMode,
  kDocumentSetCount,
  kDocumentSets,
  kDocumentCodePage,
  kDocument1,
  kDocument2,
  kDocument3,
  kConfirmFolder,
  kRuleCount,
  kRuleKind,
  kRuleIndex,
  kRuleLocation,
  kRuleName,
  kRuleKey,
  kLookupCount,
  kLookupList,
  kLookupKind,
  kLookupIndex,
  kLookupText,
  kLookupSlot,
  kRunningKind,
  kWindowTitle,
  kWindowClass,
  kExecutable,
  kWaitFlag,
  kProgramToRun,
  kNewDigestsFlag,
  kOption,
  kVerifyMethod,
  kCompressionFlag,
  kEntryCount,
  kModifyTable,
  kAddTable,
  kDeleteTable,
  kEntryName,
  kOldDigest,
  kNewDigest,
  kWriteTime,
  kDataOffset,
  kDataSize,
  kCount  // the number of fields, not a field
};

struct PackageStart {
  char Magic[4] = {};  // "WYM "; the updater reads it without looking
  uint16_t Version = 0;
};

// FieldsRead: title, old version name, new version name, copyright,
// password flag, password digest.
struct PackageNames {
  ShortText Title, OldVersionName, NewVersionName, Copyright;
  uint8_t PasswordFlag = 0;  // 1: PasswordDigest follows
  uint8_t PasswordDigest[16] = {};
  uint32_t FieldsRead = 0;
};

// From version 120; the defaults stand for older packages.
struct LanguageSection {
  uint8_t DeleteBackupsDefault = 1;
  uint16_t BlockCount = 0;
};

// FieldsRead: code page, face, font size, then one per text.
struct LanguageBlock {
  uint32_t CodePage = 0;
  ShortText Face;
  uint8_t FontSize = 0;
  uint32_t TextCount = 0;  // kTextCount, or kOldTextCount below kFullTextsVersion
  ShortText Texts[kTextCount];
  uint32_t FieldsRead = 0;
  uint32_t TextsRead() const { return FieldsRead > 3 ? FieldsRead - 3 : 0; }
};

// The document sets that are loaded: all, or those of code page 0 and of
// the given one; the others are passed over without being allocated.
struct DocumentChoice {
  bool All = true;
  uint32_t CodePage = 0;
  bool Keeps(uint32_t codePage) const { return All || codePage == 0 || codePage == CodePage; }
};

// One set of documents for one code page (0: any). Owns its texts: a
// document that was passed over, is empty or was not reached stays null.
struct DocumentSet {
  uint32_t CodePage = 0;
  uint32_t Count = 0;  // documents in the set: 2, or 3 from version 155
  bool Kept = false;
  char* Doc[kMaxDocuments] = {nullptr, nullptr, nullptr};
  uint32_t Length[kMaxDocuments] = {0, 0, 0};

  DocumentSet() = default;
  DocumentSet(const DocumentSet&) = delete;
  DocumentSet& operator=(const DocumentSet&) = delete;
  ~DocumentSet();
  // Hands document k over to the caller, who frees it with delete[].
  char* Take(int k);
};

// From version 140 the rule count, from 156 the confirmation flag.
struct FolderSection {
  uint8_t ConfirmFolder = 0;
  uint8_t RuleCount = 1;
};

// Location: the registry subkey, the INI file or the path; Name: the value
// name or the INI section; Key: the INI key.
struct LookupEntry {
  uint8_t Kind = 0;   // a LookupKind
  uint8_t Index = 0;  // root index (kind 1) or special folder index (kind 2)
  ShortText Location, Name, Key;
  uint8_t Slot = 0;  // the %0..%9 that receives the value
};

// The entries of a lookup list, packed as the package holds them (kind,
// index and slot, then each text as its length, its bytes and a zero): no
// more than the list's own bytes and three more an entry, however many
// entries the count names. An entry is unpacked when it is looked at.
class LookupList {
 public:
  class Iterator {
   public:
    Iterator(const LookupList* list, size_t at) : list_(list), at_(at) {}
    LookupEntry operator*() const { return list_->At(at_); }
    Iterator& operator++() {
      at_ = list_->Next(at_);
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const LookupList* list_;
    size_t at_;
  };

  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() {
    bytes_.clear();
    count_ = 0;
  }
  // Room for count entries with empty texts: what a list of count entries
  // takes at least (the reader asks only for counts that fit the package).
  void reserve(uint32_t count) { bytes_.reserve(size_t(count) * kPackedEntryMinimum); }
  void push_back(const LookupEntry& entry);
  // The entry at position i, counted from the first (walks the list).
  LookupEntry operator[](uint32_t i) const;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, bytes_.size()); }

 private:
  static constexpr size_t kPackedEntryMinimum = 3 + 3 * 2;
  LookupEntry At(size_t at) const;
  size_t Next(size_t at) const;
  std::vector<char> bytes_;
  uint32_t count_ = 0;
};

// One folder rule; the texts as in LookupEntry (kind 3: Location only).
struct FolderRule {
  uint8_t Kind = 0;
  bool Known = false;  // a kind this version has; the others carry nothing more
  uint8_t Index = 0;   // root index (kind 1) or special folder index (kinds 2 and 3)
  ShortText Location, Name, Key;
  LookupList Lookups;  // kind 4, unless read through without keeping it
};

// From version 110: what must not be running while the package applies.
struct RunningRule {
  uint8_t Kind = kRunningNone;
  ShortText WindowTitle, WindowClass;  // kRunningWindow
  ShortText Executable;                // kRunningProcess
  uint8_t Wait = 0;                    // 1: wait until it has ended
};

enum PackageTable : int { kModifyTable = 0, kAddTable = 1, kDeleteTable = 2, kTableCount = 3 };

// True when an entry's data lies inside the package, before its digest. An
// added file of a compressed package gives its own length as the size,
// which may exceed its section: only its start is bounded then.
bool EntryDataInside(const FileEntry& entry, PackageTable table, bool compressed, uint64_t packageSize);

class PackageReader {
 public:
  explicit PackageReader(ByteStream& stream) : stream_(stream) {}
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  ByteStream& Stream() { return stream_; }
  // The field that the last failed section could not read; kNone before.
  PackageField Stopped() const { return stopped_; }

  // The magic and the version; kResultUnknownPackageVersion above kMaxPackageVersion.
  ResultCode ReadStart(PackageStart* start);
  ResultCode ReadNames(PackageNames* names);
  // The delete-backups default and the block count, which must fit what remains.
  ResultCode ReadLanguageSection(uint16_t version, LanguageSection* section);
  ResultCode ReadLanguageBlock(uint16_t version, LanguageBlock* block);
  // From version 152, before the early documents.
  ResultCode ReadDisplayMode(uint8_t* mode);
  // How many sets follow: counted (and checked against what remains) from
  // version 140, one set of two documents before.
  ResultCode ReadDocumentSetCount(uint16_t version, uint16_t* count);
  ResultCode ReadDocumentSet(uint16_t version, const DocumentChoice& choice, DocumentSet* set);
  ResultCode ReadFolderSection(uint16_t version, FolderSection* section);
  // keepLookups false: a lookup list is read through (and checked) but not
  // kept, as for the rules after the one that found the folder.
  ResultCode ReadFolderRule(uint16_t version, FolderRule* rule, bool keepLookups = true);
  ResultCode ReadRunningRule(RunningRule* rule);
  ResultCode ReadProgramToRun(ShortText* program);
  ResultCode ReadTableOptions(uint16_t version, TableOptions* options);
  // The entry counts of the modify, add and delete tables.
  ResultCode ReadTableCounts(uint32_t counts[kTableCount]);
  // Whether count entries of the table can fit in what remains; to be asked
  // just before the table is read.
  ResultCode CheckTableFits(uint16_t version, const TableOptions& options, PackageTable table, uint32_t count);
  ResultCode ReadEntry(uint16_t version, const TableOptions& options, PackageTable table, FileEntry* entry,
                       uint8_t* nameLength);

 private:
  bool Fail(PackageField field) {
    stopped_ = field;
    return false;
  }
  bool U8(PackageField field, uint8_t* value);
  bool U16(PackageField field, uint16_t* value);
  bool U32(PackageField field, uint32_t* value);
  bool U64(PackageField field, uint64_t* value);
  bool Bytes(PackageField field, void* buffer, uint32_t count);
  bool Text(PackageField field, ShortText* text);
  // True when needed bytes can still follow.
  bool Fits(PackageField field, uint64_t needed);

  ByteStream& stream_;
  PackageField stopped_ = PackageField::kNone;
};

}  // namespace wym
