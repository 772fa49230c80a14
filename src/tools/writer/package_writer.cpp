// Writes packages, batches and self-extracting files in exactly the field
// order the updater reads them. The header is written first with the entry
// offsets left open; once its length is known the entry data is appended and
// the offsets are filled in, then the trailing digest closes the package.
#include "tools/writer/package_writer.h"

#include <zlib.h>

#include <cstring>

#include "model/package_format.h"
#include "model/run_state.h"
#include "platform/md5.h"

namespace wym::tools {
namespace {

constexpr uint32_t kMaxShortString = 255;

// Appends little-endian fields and length-prefixed texts; the first failure
// (a text that does not fit its prefix) is kept and ends the write.
class Out {
 public:
  explicit Out(Bytes* bytes) : b_(*bytes) {}

  void U8(uint8_t v) { b_.push_back(v); }
  void U16(uint16_t v) { Le(v, 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void U64(uint64_t v) { Le(v, 8); }
  void Raw(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    b_.insert(b_.end(), p, p + size);
  }
  void Raw(const Bytes& bytes) { b_.insert(b_.end(), bytes.begin(), bytes.end()); }

  // One length byte, then the text without a terminator. 255 bytes pass; for 256 neither prefix
  // nor text is written.
  void Short(const std::string& text, const char* what) {
    if (text.size() > kMaxShortString) {
      Fail(std::string(what) + " is " + std::to_string(text.size()) + " bytes long; at most 255 fit");
      return;
    }
    U8(uint8_t(text.size()));
    Raw(text.data(), text.size());
  }
  void Long(const std::string& text, const char* what) {
    if (text.size() > 0xFFFFFFFFull) {
      Fail(std::string(what) + " does not fit a 32-bit length");
      return;
    }
    U32(uint32_t(text.size()));
    Raw(text.data(), text.size());
  }

  // Only notes the reason: later calls go on appending, so the bytes are of no use once Failed is
  // true, and the caller must ask before handing them out.
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  size_t Size() const { return b_.size(); }

  // Writes v into size bytes at pos (the bytes must exist).
  void PatchLe(size_t pos, uint64_t v, int size) {
    for (int i = 0; i < size; ++i) b_[pos + i] = uint8_t(v >> (8 * i));
  }

 private:
  // Least significant byte first: 0x1234 with size 2 appends 34, then 12 (hex).
  void Le(uint64_t v, int size) {
    for (int i = 0; i < size; ++i) b_.push_back(uint8_t(v >> (8 * i)));
  }
  Bytes& b_;
  std::string error_;
};

bool SetError(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Texts beyond the version's count are not written (a version-120 block
// holds 69), missing ones are written empty.
void WriteLanguageBlock(Out& o, const LanguageBlockDescription& block, uint16_t v) {
  // The number of texts is not stored; the version alone fixes it. So exactly this many must
  // follow, and a short list is filled up with zero length bytes.
  const size_t count = v >= kFullTextsVersion ? kTextCount : kOldTextCount;
  o.U32(block.CodePage);
  o.Short(block.Face, "a font face");
  o.U8(block.Size);
  for (size_t i = 0; i < count; ++i)
    o.Short(i < block.Texts.size() ? block.Texts[i] : std::string(), "a language text");
}

// Below version 140 only the first set's first two documents exist; the
// third document exists from version 155 on.
void WriteDocuments(Out& o, const std::vector<DocumentSetDescription>& sets, uint16_t v) {
  // This form has neither a set count nor a code page. Without any set, both 32-bit lengths are
  // still written as zero, so that the fields behind keep their place.
  if (v < kCountedListsVersion) {
    o.Long(sets.empty() ? std::string() : sets[0].Doc1, "document 1");
    o.Long(sets.empty() ? std::string() : sets[0].Doc2, "document 2");
    return;
  }
  if (sets.size() > 0xFFFF) {
    o.Fail("more than 65535 document sets");
    return;
  }
  o.U16(uint16_t(sets.size()));
  for (const DocumentSetDescription& set : sets) {
    o.U32(set.CodePage);
    o.Long(set.Doc1, "document 1");
    o.Long(set.Doc2, "document 2");
    if (v >= kWideEntriesVersion) o.Long(set.Doc3, "document 3");
  }
}

void WriteRule(Out& o, const FolderRuleDescription& rule, uint16_t v) {
  if (!rule.Raw.empty()) {
    o.Raw(rule.Raw);
    return;
  }
  o.U8(rule.Kind);
  switch (rule.Kind) {
    case kRuleAskUser:
      break;
    case kRuleRegistryValue:
      o.U8(rule.Index);
      o.Short(rule.A, "a registry subkey");
      o.Short(rule.B, "a registry value name");
      break;
    case kRuleIniValue:
      o.U8(rule.Index);
      o.Short(rule.A, "an INI file name");
      o.Short(rule.B, "an INI section");
      o.Short(rule.C, "an INI key");
      break;
    case kRuleSpecialFolderPath:
      o.U8(rule.Index);
      o.Short(rule.A, "a folder path");
      break;
    case kRuleLookupList:
      // Below kLanguageBlocksVersion the updater ignores the kind byte and
      // reads nothing for it, so nothing more is written.
      if (v < kLanguageBlocksVersion) break;
      if (rule.Lookups.size() > 0xFFFFFFFFull) {
        o.Fail("too many lookup entries");
        return;
      }
      // The count may be zero. Each entry has the same six fields whatever its kind; a text that
      // is empty still takes its length byte.
      o.U32(uint32_t(rule.Lookups.size()));
      for (const LookupEntryDescription& e : rule.Lookups) {
        o.U8(e.Kind);
        o.U8(e.Index);
        o.Short(e.A, "a lookup text");
        o.Short(e.B, "a lookup text");
        o.Short(e.C, "a lookup text");
        o.U8(e.Slot);
      }
      break;
    default:
      break;  // an ignored kind: the bare byte
  }
}

void WriteRunningRule(Out& o, const RunningRuleDescription& rule) {
  o.U8(rule.Kind);
  if (rule.Kind == kRunningWindow) {
    o.Short(rule.WindowTitle, "a window title");
    o.Short(rule.WindowClass, "a window class");
    o.U8(rule.Wait);
  } else if (rule.Kind == kRunningProcess) {
    o.Short(rule.ExeName, "an executable name");
    o.U8(rule.Wait);
  }
}

// size goes in as the room in out and comes back as the length used, to which out is then cut. An
// empty input still gives a stream of a few bytes.
bool Compress(const Bytes& in, int level, Bytes* out, std::string* error) {
  uLongf size = compressBound(uLong(in.size()));
  out->assign(size, 0);
  // data() of an empty vector may be null, so zlib gets a pointer to an empty literal instead.
  int rc = compress2(out->data(), &size, in.empty() ? reinterpret_cast<const Bytef*>("") : in.data(), uLong(in.size()),
                     level);
  if (rc != Z_OK) return SetError(error, "zlib could not compress an entry (" + std::to_string(rc) + ")");
  out->resize(size);
  return true;
}

// Where an entry's offset and size fields lie in the header, and what goes there.
struct PendingData {
  // Position of the offset field; the size field lies right behind it and is as wide.
  size_t FieldPos;
  const EntryDescription* Entry;
  bool IsAdd;
};

}  // namespace

Digest Md5Of(const void* data, size_t size) {
  Digest d{};
  Md5::Digest(data, size, d.data());
  return d;
}

// Works in a local buffer and moves it to out only at the end, so a failure leaves out as it was.
// The order of the statements is the format: moving one field shifts everything behind it.
bool WritePackage(const PackageDescription& package, Bytes* out, std::string* error) {
  const uint16_t v = package.Version;
  Bytes bytes;
  Out o(&bytes);

  // The header, field by field.
  o.Raw("WYM ", 4);
  o.U16(v);
  o.Short(package.Title, "the title");
  o.Short(package.OldVersionName, "the old version name");
  o.Short(package.NewVersionName, "the new version name");
  o.Short(package.Copyright, "the copyright");
  o.U8(package.PasswordFlag);
  if (package.PasswordFlag == 1) o.Raw(package.PasswordDigest.data(), 16);
  if (v >= kLanguageBlocksVersion) {
    o.U8(package.DeleteBackupsDefault);
    if (package.Languages.size() > 0xFFFF) o.Fail("more than 65535 language blocks");
    o.U16(uint16_t(package.Languages.size()));
    for (const LanguageBlockDescription& block : package.Languages) WriteLanguageBlock(o, block, v);
  }
  if (v >= kDisplayModeVersion) {
    o.U8(package.DisplayMode);
    WriteDocuments(o, package.Documents, v);
  }
  if (v >= kConfirmFolderVersion) o.U8(package.ConfirmFolder);
  if (v >= kCountedListsVersion) {
    if (package.Rules.size() > 255) o.Fail("more than 255 folder rules");
    o.U8(uint8_t(package.Rules.size()));
    for (const FolderRuleDescription& rule : package.Rules) WriteRule(o, rule, v);
  } else {
    // Older packages carry exactly one rule and no count: the first one.
    if (package.Rules.empty())
      o.Fail("a package below version " + std::to_string(kCountedListsVersion) + " needs its one folder rule");
    else
      WriteRule(o, package.Rules[0], v);
  }
  if (v >= kRunningRuleVersion) {
    WriteRunningRule(o, package.Running);
    o.Short(package.ProgramToRun, "the program to run");
    if (v <= kLastLateDocumentsVersion) WriteDocuments(o, package.Documents, v);
  }
  if (v >= kCountedListsVersion) o.U8(package.HasNewDigests);
  if (v >= kLanguageBlocksVersion) {
    o.U8(package.IgnoreMissingOld);
    o.U8(package.OverwriteExisting);
    o.U8(package.IgnoreMissingDelete);
  }
  o.U8(package.VerifyMethod);
  if (v >= kCompressionVersion) o.U8(package.DataCompressed);

  // The flag bytes are written as given, but only 1 has an effect: with HasNewDigests 2, the byte
  // 2 is written and the entries carry no new digest.
  const bool newDigests = v >= kCountedListsVersion && package.HasNewDigests == 1;
  const bool compressed = v >= kCompressionVersion && package.DataCompressed == 1;
  const bool wide = v >= kWideEntriesVersion;
  const int offsetBytes = wide ? 8 : 4;

  for (const auto* table : {&package.Modify, &package.Add, &package.Delete})
    if (table->size() > 0xFFFFFFFFull) o.Fail("too many entries");
  o.U32(uint32_t(package.Modify.size()));
  o.U32(uint32_t(package.Add.size()));
  o.U32(uint32_t(package.Delete.size()));

  std::vector<PendingData> pending;
  // Ends a row of the modify and add tables. The position is taken before the zeros go in, so it
  // points at the first of them. The zeros give the header its final length before any data offset
  // is computed.
  auto writeTimeAndData = [&](const EntryDescription& e, bool isAdd) {
    o.U32(e.WriteTime.Low);
    o.U32(e.WriteTime.High);
    pending.push_back({o.Size(), &e, isAdd});
    for (int i = 0; i < 2 * offsetBytes; ++i) o.U8(0);
  };
  for (const EntryDescription& e : package.Modify) {
    o.Short(e.Name, "an entry name");
    o.Raw(e.OldDigest.data(), 16);
    if (newDigests) o.Raw(e.NewDigest.data(), 16);
    writeTimeAndData(e, false);
  }
  for (const EntryDescription& e : package.Add) {
    o.Short(e.Name, "an entry name");
    if (newDigests) o.Raw(e.NewDigest.data(), 16);
    writeTimeAndData(e, true);
  }
  for (const EntryDescription& e : package.Delete) {
    o.Short(e.Name, "an entry name");
    o.Raw(e.OldDigest.data(), 16);
  }
  // The one look at the failures noted so far, including counts that were cut to fit their field.
  // The calls on o that follow cannot fail.
  if (o.Failed()) return SetError(error, o.Error());

  // The entry data, in table order, right behind the header.
  for (const PendingData& p : pending) {
    const EntryDescription& e = *p.Entry;
    uint64_t offset = o.Size();
    uint64_t size;
    // Goes in as it is even when the package is marked compressed, and its own length is recorded,
    // for an added file too.
    if (e.Stored) {
      o.Raw(*e.Stored);
      size = e.Stored->size();
    } else if (compressed) {
      Bytes packed;
      if (!Compress(e.Data, package.CompressionLevel, &packed, error)) return false;
      // If 1000 bytes pack to 400, the buffer grows by 400, but the size field gets 1000 for an
      // added file and 400 for a modified one. The next offset comes from the buffer's length, so
      // it fits both.
      o.Raw(packed);
      // An added file is read up to its own length; a difference section is
      // bounded by its stored size.
      size = p.IsAdd ? e.Data.size() : packed.size();
    } else {
      o.Raw(e.Data);
      size = e.Data.size();
    }
    // The overrides change the recorded numbers, not where the bytes went. They come before the
    // width test, so one too large for 32 bits fails as well.
    if (e.DataOffset) offset = *e.DataOffset;
    if (e.DataSize) size = *e.DataSize;
    if (!wide && (offset > 0xFFFFFFFFull || size > 0xFFFFFFFFull))
      return SetError(error, "the data of \"" + e.Name + "\" does not fit the 32-bit offsets of a version-" +
                                 std::to_string(v) + " package");
    o.PatchLe(p.FieldPos, offset, offsetBytes);
    o.PatchLe(p.FieldPos + offsetBytes, size, offsetBytes);
  }

  // Must come after the last PatchLe, because the digest covers the offsets and sizes as they
  // finally stand.
  Digest digest = Md5Of(bytes.data(), bytes.size());
  o.Raw(digest.data(), digest.size());
  *out = std::move(bytes);
  return true;
}

// Replaces the last 16 bytes in place by the digest of all before them. A package of exactly 16
// bytes passes, with the digest of an empty body.
bool ResealPackage(Bytes* package) {
  if (package->size() < 16) return false;
  size_t body = package->size() - 16;
  Digest digest = Md5Of(package->data(), body);
  std::memcpy(package->data() + body, digest.data(), 16);
  return true;
}

bool PadForSigning(Bytes* package) {
  if (package->size() < 16) return false;
  // 1003 bytes leave 3 over, so 5 zeros make 1008. The outer % 8 turns the 8 of a length that
  // already divides into 0.
  const size_t pad = (8 - package->size() % 8) % 8;
  package->insert(package->end() - 16, pad, uint8_t(0));
  return ResealPackage(package);
}

bool WriteBatchTable(const std::vector<BatchEntry>& entries, bool lmp2, Bytes* out, std::string* error,
                     uint16_t lmp2Version) {
  if (entries.size() > 0xFFFF) return SetError(error, "a batch holds at most 65535 packages");
  // One value beyond 32 bits switches the whole table, since all rows have the same width.
  for (const BatchEntry& e : entries)
    if (e.Offset > 0xFFFFFFFFull || e.Size > 0xFFFFFFFFull) lmp2 = true;
  Bytes bytes;
  Out o(&bytes);
  if (lmp2) {
    o.Raw("LMP2", 4);
    o.U16(lmp2Version);
  } else {
    o.Raw("LUMP", 4);
  }
  // The rows start behind this count, at byte 6 of a LUMP and byte 8 of an LMP2. WriteBatch
  // computes its offsets from these lengths, so both must change together.
  o.U16(uint16_t(entries.size()));
  for (const BatchEntry& e : entries) {
    if (lmp2) {
      o.U64(e.Offset);
      o.U64(e.Size);
    } else {
      o.U32(uint32_t(e.Offset));
      o.U32(uint32_t(e.Size));
    }
  }
  *out = std::move(bytes);
  return true;
}

bool WriteBatch(const std::vector<Bytes>& packages, bool lmp2, Bytes* out, std::string* error) {
  if (packages.size() > 0xFFFF) return SetError(error, "a batch holds at most 65535 packages");
  // The table's length depends only on its kind; a LUMP that cannot hold an
  // offset or size becomes an LMP2, whose longer table moves every package.
  for (int pass = 0; pass < 2; ++pass) {
    // Three packages take 6 + 3 * 8 = 30 bytes as LUMP and 8 + 3 * 16 = 56 as LMP2.
    const uint64_t tableSize = lmp2 ? 8 + 16 * uint64_t(packages.size()) : 6 + 8 * uint64_t(packages.size());
    std::vector<BatchEntry> entries;
    // The first package starts right behind the table and each next one where the one before ends,
    // just as they are appended below.
    uint64_t at = kSelfExtractOffset + tableSize;
    bool needs64 = false;
    for (const Bytes& p : packages) {
      entries.push_back({at, p.size()});
      if (at > 0xFFFFFFFFull || p.size() > 0xFFFFFFFFull) needs64 = true;
      at += p.size();
    }
    // The offsets just computed assumed the short table, so all are computed again. The second
    // pass has lmp2 set and cannot come here, so two passes are enough.
    if (needs64 && !lmp2) {
      lmp2 = true;
      continue;
    }
    Bytes bytes;
    // WriteBatchTable applies the same 32-bit limits, so it keeps the kind whose length the
    // offsets were computed with.
    if (!WriteBatchTable(entries, lmp2, &bytes, error)) return false;
    for (const Bytes& p : packages) bytes.insert(bytes.end(), p.begin(), p.end());
    *out = std::move(bytes);
    return true;
  }
  return SetError(error, "internal: batch layout did not settle");
}

bool MakeSelfExtract(const Bytes& stub, const Bytes& container, Bytes* out, std::string* error) {
  // Without this test the resize below would cut a longer program short. One of exactly
  // kSelfExtractOffset bytes fits and gets no padding.
  if (stub.size() > kSelfExtractOffset)
    return SetError(error, "the updater program is " + std::to_string(stub.size()) + " bytes; at most " +
                               std::to_string(kSelfExtractOffset) + " fit in front of the container");
  Bytes bytes(stub);
  bytes.resize(kSelfExtractOffset, 0);
  // The container now starts at kSelfExtractOffset, the base from which WriteBatch counts its
  // offsets.
  bytes.insert(bytes.end(), container.begin(), container.end());
  *out = std::move(bytes);
  return true;
}

}  // namespace wym::tools
