// The vendor's side of the formats: writes packages, batches and
// self-extracting files exactly as the updater reads them.
//
// Contract: pure functions over in-memory descriptions; no OS access except
// the platform's MD5. Used by the builder's command line and by the tests,
// which build every package they need with it instead of hand-typed bytes.
// A field that is absent for the description's Version is not written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/package_format.h"
#include "platform/platform.h"

namespace wym::tools {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 16>;

struct LanguageBlockDescription {
  uint32_t CodePage = 932;
  std::string Face;  // 8-bit, in the block's code page
  uint8_t Size = 12;
  std::vector<std::string> Texts;  // 74 (v >= 130) or 69 (v < 130); missing ones are written empty
};

// v >= 140: a list of sets; v < 140: only Sets[0].Doc1 and Doc2 are written, without a count.
struct DocumentSetDescription {
  uint32_t CodePage = 0;         // 0: for every code page
  std::string Doc1, Doc2, Doc3;  // empty: absent; Doc3 only for v >= 155
};

struct LookupEntryDescription {
  uint8_t Kind = 1;  // 1 registry, 2 INI
  uint8_t Index = 0;
  std::string A, B, C;
  uint8_t Slot = 0;
};

struct FolderRuleDescription {
  uint8_t Kind =
      0;  // 0 ask, 1 registry, 2 INI, 3 special folder + path, 4 lookup list, other: written as the bare byte
  uint8_t Index = 0;                            // kind 1: root index; kinds 2 and 3: SpecialFolders index
  std::string A;                                // kind 1: subkey; kind 2: file; kind 3: path
  std::string B;                                // kind 1: value name; kind 2: section
  std::string C;                                // kind 2: key
  std::vector<LookupEntryDescription> Lookups;  // kind 4
  Bytes Raw;  // when not empty: written as it stands in place of the whole rule (tests)
};

struct RunningRuleDescription {
  uint8_t Kind = 0;                      // 1 window, 2 process, other: no body
  std::string WindowTitle, WindowClass;  // kind 1
  std::string ExeName;                   // kind 2
  uint8_t Wait = 0;
};

struct EntryDescription {
  std::string Name;    // backslash-separated, relative
  Digest OldDigest{};  // modify, delete
  Digest NewDigest{};  // modify, add (written when HasNewDigests == 1)
  FileTime WriteTime;  // modify, add
  Bytes Data;          // modify: the "WYF " data; add: the file's bytes (stored plainly or compressed by the writer)
  // Overrides for tests that need inconsistent tables.
  std::optional<uint64_t> DataOffset, DataSize;
  std::optional<Bytes> Stored;  // stored exactly as given in place of Data (never compressed)
};

struct PackageDescription {
  uint16_t Version = 200;
  std::string Title, OldVersionName, NewVersionName, Copyright;
  uint8_t PasswordFlag = 0;  // 1: protected
  Digest PasswordDigest{};
  uint8_t DeleteBackupsDefault = 1;                 // v >= 120
  std::vector<LanguageBlockDescription> Languages;  // v >= 120
  uint8_t DisplayMode = kShowBeforeSearch;          // v >= 152
  std::vector<DocumentSetDescription> Documents;    // v >= 152 early place, 110..150 late place
  uint8_t ConfirmFolder = 0;                        // v >= 156
  std::vector<FolderRuleDescription> Rules;         // v < 140: exactly one rule is written, no count
  RunningRuleDescription Running;                   // v >= 110
  std::string ProgramToRun;                         // v >= 110
  uint8_t HasNewDigests = 0;                        // v >= 140
  uint8_t IgnoreMissingOld = 0, OverwriteExisting = 0, IgnoreMissingDelete = 0;  // v >= 120
  uint8_t VerifyMethod = 0;                                                      // 0 MD5, other date and size
  uint8_t DataCompressed = 0;  // v >= 200; older packages store their data plainly
  int CompressionLevel = 9;
  std::vector<EntryDescription> Modify, Add, Delete;
};

// The whole package: header, entry data, trailing MD5. Offsets are 64-bit
// for v >= 155, 32-bit below (an entry that does not fit is an error).
// On error returns false and says why in *error.
bool WritePackage(const PackageDescription& package, Bytes* out, std::string* error);

// A batch container: "LUMP" (32-bit entries) or, when lmp2 is set or an
// offset or size needs it, "LMP2" (version 100). The packages follow the
// table; offsets are absolute in the final file (the table starts at
// kSelfExtractOffset of the self-extracting file).
bool WriteBatch(const std::vector<Bytes>& packages, bool lmp2, Bytes* out, std::string* error);

// One row of a batch table: absolute offset and size of a package.
struct BatchEntry {
  uint64_t Offset = 0;
  uint64_t Size = 0;
};

// The table alone, for tests that need entries pointing anywhere: "LUMP", or
// "LMP2" with the given container version when lmp2 is set or a value needs
// 64 bits. Fails only for more than 65535 entries.
bool WriteBatchTable(const std::vector<BatchEntry>& entries, bool lmp2, Bytes* out, std::string* error,
                     uint16_t lmp2Version = 100);

// Recomputes the trailing 16-byte digest of a whole package after a test
// has changed bytes of it on purpose (false when it has fewer than 16 bytes).
bool ResealPackage(Bytes* package);

// Code signing appends its certificate table at an 8-byte boundary, padding
// the file with zeros first; the updater then ends a single package where the
// table begins, so the padding would stand where the trailing digest belongs.
// This grows the package to a multiple of 8 bytes with zeros between the last
// entry's data and the digest (the digest covers them; no offset moves) and
// seals it again, so that a self-extracting file made from it stays whole
// when signed. False when it has fewer than 16 bytes. Batches need nothing:
// their table gives every package's size.
bool PadForSigning(Bytes* package);

// stub (at most 0x2A000 bytes) padded with zeros to exactly 0x2A000, then the container.
bool MakeSelfExtract(const Bytes& stub, const Bytes& container, Bytes* out, std::string* error);

// MD5 of bytes, and of a file's bytes ("date and size" fingerprints are made by the caller).
Digest Md5Of(const void* data, size_t size);
inline Digest Md5Of(const Bytes& bytes) { return Md5Of(bytes.data(), bytes.size()); }
inline Digest Md5Of(const std::string& text) { return Md5Of(text.data(), text.size()); }

}  // namespace wym::tools
