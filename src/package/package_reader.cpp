/*
 * Turns the bytes of a package's header and tables into plain structs, one method per section,
 * with the stream position as the only link between one section and the next. ReadStart comes
 * first, because the version it yields decides which fields the later methods expect and how wide
 * they are. Small field helpers return true on success and otherwise note the field in stopped_,
 * so a chain of && ends at the first failure. Counts of blocks, document sets, lookup entries and
 * table entries are held against the fewest bytes they could take.
 */
#include "package/package_reader.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "io/bounded_stream.h"
#include "io/byte_stream.h"
#include "platform/platform.h"

namespace wym {

namespace {

// The smallest language block: code page, an empty face, the size and one
// length byte per text.
uint64_t MinimumBlockBytes(uint16_t version) {
  return 4 + 1 + 1 + uint64_t(version >= kFullTextsVersion ? kTextCount : kOldTextCount);
}

// The smallest lookup entry: kind, index, three empty texts, slot.
constexpr uint64_t kMinLookupEntryBytes = 6;

uint32_t DocumentsPerSet(uint16_t version) { return version >= kWideEntriesVersion ? 3 : 2; }

// The smallest entry of each table: a name of one byte, the digests, and for
// modify and add entries the write time and the data's place.
uint64_t MinimumEntryBytes(uint16_t version, const TableOptions& options, PackageTable table) {
  // The place is an offset and a size, two u64 or two u32. A modify entry with wide places and new
  // digests thus takes at least 2 + 16 + 16 + 8 + 16 = 58 bytes. These sums must follow the fields
  // that ReadEntry reads.
  const uint64_t place = version >= kWideEntriesVersion ? 16 : 8;
  const uint64_t newDigest = options.HasNewDigests == 1 ? 16 : 0;
  switch (table) {
    case kModifyTable:
      return 2 + 16 + newDigest + 8 + place;
    case kAddTable:
      return 2 + newDigest + 8 + place;
    default:
      return 2 + 16;
  }
}

}  // namespace

uint64_t PackageHeaderLimit(uint64_t offset, uint64_t size) {
  if (size < kPackageDigestSize) return offset;
  const uint64_t end = offset + (size - kPackageDigestSize);
  // A sum that wraps comes out below offset and is replaced by the largest value, so the limit
  // never falls before the package's start.
  return end < offset ? ~uint64_t(0) : end;
}

bool EntryDataInside(const FileEntry& entry, PackageTable table, bool compressed, uint64_t packageSize) {
  const uint64_t dataEnd = packageSize < kPackageDigestSize ? 0 : packageSize - kPackageDigestSize;
  // This test must precede the subtraction below, which would wrap for an offset past dataEnd.
  // With dataEnd 1000 and offset 900, a size of 100 passes and 101 does not; offset 1000 passes
  // with size 0.
  if (entry.DataOffset > dataEnd) return false;
  const bool sizeIsFileLength = table == kAddTable && compressed;
  return sizeIsFileLength || entry.DataSize <= dataEnd - entry.DataOffset;
}

// ---- lookup lists ----

void LookupList::push_back(const LookupEntry& entry) {
  bytes_.push_back(char(entry.Kind));
  bytes_.push_back(char(entry.Index));
  // The slot is last in the package but is packed ahead of the texts, so the fixed part is three
  // bytes and Next can step over it in one go.
  bytes_.push_back(char(entry.Slot));
  for (const ShortText* text : {&entry.Location, &entry.Name, &entry.Key}) {
    bytes_.push_back(char(text->Length));
    // Copies by Length, not up to a zero, because a text may hold zeros itself.
    bytes_.insert(bytes_.end(), text->Text, text->Text + text->Length);
    bytes_.push_back(0);
  }
  ++count_;
}

// The offset must be the start of an entry, as begin() or Next gives it; nothing is checked here.
// The result is a copy that later changes to the list do not touch.
LookupEntry LookupList::At(size_t at) const {
  LookupEntry entry;
  const char* p = bytes_.data() + at;
  entry.Kind = uint8_t(p[0]);
  entry.Index = uint8_t(p[1]);
  entry.Slot = uint8_t(p[2]);
  p += 3;
  for (ShortText* text : {&entry.Location, &entry.Name, &entry.Key}) {
    text->Length = uint8_t(*p++);
    // The extra byte is the stored terminator. The longest text, 255 bytes, fills the 256 of Text
    // exactly.
    std::memcpy(text->Text, p, size_t(text->Length) + 1);
    p += text->Length + 1;
  }
  return entry;
}

size_t LookupList::Next(size_t at) const {
  const char* const start = bytes_.data() + at;
  const char* p = start + 3;
  // Hops over length byte, text and terminator three times: lengths 2, 0 and 1 give 3 + 4 + 2 + 3
  // = 12 bytes. The cast matters where char is signed, since a length of 200 would otherwise step
  // backwards.
  for (int i = 0; i < 3; ++i) p += 1 + uint8_t(*p) + 1;
  return at + size_t(p - start);
}

// Needs i below size(). The walk restarts at the first entry on each call, so going through the
// whole list is cheaper with begin() and end().
LookupEntry LookupList::operator[](uint32_t i) const {
  size_t at = 0;
  for (uint32_t k = 0; k < i; ++k) at = Next(at);
  return At(at);
}

DocumentSet::~DocumentSet() {
  for (char*& doc : Doc) {
    delete[] doc;
    doc = nullptr;
  }
}

char* DocumentSet::Take(int k) {
  char* doc = Doc[k];
  // Clearing the slot keeps the destructor from freeing a document that the caller now owns.
  // Length[k] stays, and a second Take of the same k returns null.
  Doc[k] = nullptr;
  return doc;
}

// ---- the fields ----

bool PackageReader::U8(PackageField field, uint8_t* value) { return !ReadU8(stream_, value) || Fail(field); }
// The stream functions return zero on success, hence the negation. Fail returns false, so these
// helpers can be joined with &&.
bool PackageReader::U16(PackageField field, uint16_t* value) { return !ReadU16(stream_, value) || Fail(field); }
bool PackageReader::U32(PackageField field, uint32_t* value) { return !ReadU32(stream_, value) || Fail(field); }
bool PackageReader::U64(PackageField field, uint64_t* value) { return !ReadU64(stream_, value) || Fail(field); }

bool PackageReader::Bytes(PackageField field, void* buffer, uint32_t count) {
  return stream_.Read(buffer, count, nullptr) == kErrSuccess || Fail(field);
}

bool PackageReader::Text(PackageField field, ShortText* text) {
  uint32_t consumed = 0;
  if (stream_.ReadShortString(text->Text, &consumed) != kErrSuccess) return Fail(field);
  // The consumed count includes the length byte: 6 bytes consumed make a text of 5. Length is left
  // alone when the read fails.
  text->Length = uint8_t(consumed - 1);
  return true;
}

bool PackageReader::Fits(PackageField field, uint64_t needed) {
  // Needing exactly what remains passes. This is only a lower bound, so the reads that follow
  // still check their own results.
  return needed <= RemainingBytes(stream_) || Fail(field);
}

// ---- the sections ----

ResultCode PackageReader::ReadStart(PackageStart* start) {
  if (!Bytes(PackageField::kMagic, start->Magic, sizeof start->Magic) || !U16(PackageField::kVersion, &start->Version))
    return kResultReadFailed;
  if (start->Version > kMaxPackageVersion) {
    // The version was read without trouble, but it is named as the stopping point because the
    // layout after it is unknown. start->Version keeps the value.
    stopped_ = PackageField::kVersion;
    return kResultUnknownPackageVersion;
  }
  return kResultOk;
}

ResultCode PackageReader::ReadNames(PackageNames* names) {
  ShortText* const texts[] = {&names->Title, &names->OldVersionName, &names->NewVersionName, &names->Copyright};
  // Runs parallel to texts: both arrays must keep the order of the file, or a failure would be
  // reported under another field's name.
  const PackageField fields[] = {PackageField::kTitle, PackageField::kOldVersionName, PackageField::kNewVersionName,
                                 PackageField::kCopyright};
  for (int i = 0; i < 4; ++i) {
    if (!Text(fields[i], texts[i])) return kResultReadFailed;
    ++names->FieldsRead;
  }
  if (!U8(PackageField::kPasswordFlag, &names->PasswordFlag)) return kResultReadFailed;
  ++names->FieldsRead;
  // Only the value 1 brings a digest. FieldsRead then ends at 6, otherwise at 5, provided the
  // caller passed a fresh struct: it is counted up here, never reset.
  if (names->PasswordFlag == 1) {
    if (!Bytes(PackageField::kPasswordDigest, names->PasswordDigest, sizeof names->PasswordDigest))
      return kResultReadFailed;
    ++names->FieldsRead;
  }
  return kResultOk;
}

ResultCode PackageReader::ReadLanguageSection(uint16_t version, LanguageSection* section) {
  // Nothing is consumed for an older package, and the struct keeps what the caller put there,
  // normally its defaults with no blocks.
  if (version < kLanguageBlocksVersion) return kResultOk;
  if (!U8(PackageField::kDeleteBackupsDefault, &section->DeleteBackupsDefault) ||
      !U16(PackageField::kLanguageBlockCount, &section->BlockCount) ||
      !Fits(PackageField::kLanguageBlocks, uint64_t(section->BlockCount) * MinimumBlockBytes(version)))
    return kResultReadFailed;
  return kResultOk;
}

ResultCode PackageReader::ReadLanguageBlock(uint16_t version, LanguageBlock* block) {
  // Set before any read, so it holds even if the block ends early. With the smaller count, the
  // rest of Texts is left untouched.
  block->TextCount = version >= kFullTextsVersion ? kTextCount : kOldTextCount;
  if (!U32(PackageField::kLanguageCodePage, &block->CodePage)) return kResultReadFailed;
  ++block->FieldsRead;
  if (!Text(PackageField::kLanguageFace, &block->Face)) return kResultReadFailed;
  ++block->FieldsRead;
  if (!U8(PackageField::kLanguageFontSize, &block->FontSize)) return kResultReadFailed;
  ++block->FieldsRead;
  for (uint32_t i = 0; i < block->TextCount; ++i) {
    if (!Text(PackageField::kLanguageText, &block->Texts[i])) return kResultReadFailed;
    ++block->FieldsRead;
  }
  return kResultOk;
}

ResultCode PackageReader::ReadDisplayMode(uint8_t* mode) {
  // There is no version test here: the caller decides whether the byte exists, and a call for an
  // older package would swallow the first byte of the next section.
  return U8(PackageField::kDisplayMode, mode) ? kResultOk : kResultReadFailed;
}

ResultCode PackageReader::ReadDocumentSetCount(uint16_t version, uint16_t* count) {
  *count = 1;
  if (version < kCountedListsVersion) return kResultOk;
  // A code page and one length per document, all texts empty: 12 bytes for two documents, 16 for
  // three. Ten sets of three therefore need at least 160 bytes.
  const uint64_t minimumSet = 4 + 4 * uint64_t(DocumentsPerSet(version));
  if (!U16(PackageField::kDocumentSetCount, count) || !Fits(PackageField::kDocumentSets, *count * minimumSet))
    return kResultReadFailed;
  return kResultOk;
}

ResultCode PackageReader::ReadDocumentSet(uint16_t version, const DocumentChoice& choice, DocumentSet* set) {
  // Sets without a stored code page get 0, which DocumentChoice keeps whatever code page was asked
  // for.
  set->CodePage = 0;
  set->Count = 2;
  if (version >= kCountedListsVersion) {
    if (!U32(PackageField::kDocumentCodePage, &set->CodePage)) return kResultReadFailed;
    set->Count = DocumentsPerSet(version);
  }
  set->Kept = choice.Keeps(set->CodePage);
  for (uint32_t k = 0; k < set->Count; ++k) {
    // Relies on kDocument1 to kDocument3 being consecutive in PackageField.
    const PackageField field = PackageField(uint32_t(PackageField::kDocument1) + k);
    uint32_t length = 0;
    if (!U32(field, &length) || !Fits(field, length)) return kResultReadFailed;
    if (!set->Kept || length == 0) {
      // The text must be stepped over even when it is not wanted, or the next length would be read
      // from its middle. Doc[k] and Length[k] stay as they were, so null means absent only in a
      // set that was fresh.
      if (length != 0 && stream_.Seek(int64_t(length), kSeekCurrent) == kSeekFailed) {
        Fail(field);
        return kResultReadFailed;
      }
      continue;
    }
    // Allocated only after Fits has bounded the length by what remains. A failed allocation is
    // reported as a failed read of this document instead of throwing.
    char* text = new (std::nothrow) char[size_t(length) + 1];
    if (text == nullptr) {
      Fail(field);
      return kResultReadFailed;
    }
    if (!Bytes(field, text, length)) {
      // The set does not own the buffer yet, so its destructor would not free it.
      delete[] text;
      return kResultReadFailed;
    }
    text[length] = 0;
    delete[] set->Doc[k];
    set->Doc[k] = text;
    set->Length[k] = length;
  }
  return kResultOk;
}

ResultCode PackageReader::ReadFolderSection(uint16_t version, FolderSection* section) {
  if (version >= kConfirmFolderVersion && !U8(PackageField::kConfirmFolder, &section->ConfirmFolder))
    return kResultReadFailed;
  // Without a stored count the default of one rule stands, so an older package still has a rule to
  // read.
  if (version >= kCountedListsVersion && !U8(PackageField::kRuleCount, &section->RuleCount)) return kResultReadFailed;
  return kResultOk;
}

ResultCode PackageReader::ReadFolderRule(uint16_t version, FolderRule* rule, bool keepLookups) {
  if (!U8(PackageField::kRuleKind, &rule->Kind)) return kResultReadFailed;
  // Assumed until the switch finds otherwise. A rule that is not known still returns kResultOk,
  // with only its kind byte consumed.
  rule->Known = true;
  bool ok = true;
  switch (rule->Kind) {
    case kRuleAskUser:
      break;
    case kRuleRegistryValue:
    // Both kinds begin with index and location; only the registry kind has a name after them.
    case kRuleSpecialFolderPath:
      ok = U8(PackageField::kRuleIndex, &rule->Index) && Text(PackageField::kRuleLocation, &rule->Location) &&
           (rule->Kind != kRuleRegistryValue || Text(PackageField::kRuleName, &rule->Name));
      break;
    case kRuleIniValue:
      ok = U8(PackageField::kRuleIndex, &rule->Index) && Text(PackageField::kRuleLocation, &rule->Location) &&
           Text(PackageField::kRuleName, &rule->Name) && Text(PackageField::kRuleKey, &rule->Key);
      break;
    case kRuleLookupList: {
      if (version < kLanguageBlocksVersion) {
        rule->Known = false;
        break;
      }
      uint32_t count = 0;
      ok = U32(PackageField::kLookupCount, &count) &&
           Fits(PackageField::kLookupList, uint64_t(count) * kMinLookupEntryBytes);
      // Emptied even when the lookups are not kept, so a reused rule does not show an earlier
      // list.
      rule->Lookups.clear();
      // The count has passed Fits at 6 bytes an entry and 9 are reserved for each: with 600 bytes
      // left, a count of 100 passes and reserves 900, while 101 needs 606 and is refused.
      if (ok && keepLookups) rule->Lookups.reserve(count);
      LookupEntry e;
      // Stops at the first failed field. The entry being read is not added, but those before it
      // stay in the list.
      for (uint32_t i = 0; ok && i < count; ++i) {
        ok = U8(PackageField::kLookupKind, &e.Kind) && U8(PackageField::kLookupIndex, &e.Index) &&
             Text(PackageField::kLookupText, &e.Location) && Text(PackageField::kLookupText, &e.Name) &&
             Text(PackageField::kLookupText, &e.Key) && U8(PackageField::kLookupSlot, &e.Slot);
        if (ok && keepLookups) rule->Lookups.push_back(e);
      }
      break;
    }
    default:
      rule->Known = false;
      break;
  }
  return ok ? kResultOk : kResultReadFailed;
}

ResultCode PackageReader::ReadRunningRule(RunningRule* rule) {
  if (!U8(PackageField::kRunningKind, &rule->Kind)) return kResultReadFailed;
  bool ok = true;
  // Any kind other than window and process carries nothing further and is accepted as it is.
  if (rule->Kind == kRunningWindow) {
    ok = Text(PackageField::kWindowTitle, &rule->WindowTitle) && Text(PackageField::kWindowClass, &rule->WindowClass) &&
         U8(PackageField::kWaitFlag, &rule->Wait);
  } else if (rule->Kind == kRunningProcess) {
    ok = Text(PackageField::kExecutable, &rule->Executable) && U8(PackageField::kWaitFlag, &rule->Wait);
  }
  return ok ? kResultOk : kResultReadFailed;
}

ResultCode PackageReader::ReadProgramToRun(ShortText* program) {
  return Text(PackageField::kProgramToRun, program) ? kResultOk : kResultReadFailed;
}

ResultCode PackageReader::ReadTableOptions(uint16_t version, TableOptions* options) {
  // This flag shapes the entries, so the options must be read before CheckTableFits and ReadEntry
  // and passed to both unchanged. Flags that the version lacks keep the caller's values.
  if (version >= kCountedListsVersion && !U8(PackageField::kNewDigestsFlag, &options->HasNewDigests))
    return kResultReadFailed;
  if (version >= kLanguageBlocksVersion) {
    // All three report as kOption, so Stopped() does not tell which one failed.
    for (uint8_t* option : {&options->IgnoreMissingOld, &options->OverwriteExisting, &options->IgnoreMissingDelete})
      if (!U8(PackageField::kOption, option)) return kResultReadFailed;
  }
  if (!U8(PackageField::kVerifyMethod, &options->VerifyMethod)) return kResultReadFailed;
  if (version >= kCompressionVersion && !U8(PackageField::kCompressionFlag, &options->DataCompressed))
    return kResultReadFailed;
  return kResultOk;
}

// The counts are taken as they stand. CheckTableFits tests each one later, when the tables before
// it have been read and no longer count as remaining bytes.
ResultCode PackageReader::ReadTableCounts(uint32_t counts[kTableCount]) {
  for (int t = 0; t < kTableCount; ++t)
    if (!U32(PackageField::kEntryCount, &counts[t])) return kResultReadFailed;
  return kResultOk;
}

ResultCode PackageReader::CheckTableFits(uint16_t version, const TableOptions& options, PackageTable table,
                                         uint32_t count) {
  // The table number is added to the first table field, so both enums must list modify, add and
  // delete in the same order.
  const PackageField field = PackageField(uint32_t(PackageField::kModifyTable) + uint32_t(table));
  // Widened before multiplying, since a 32-bit product could wrap to a small number and pass. A
  // hundred delete entries need 1800 bytes.
  return Fits(field, uint64_t(count) * MinimumEntryBytes(version, options, table)) ? kResultOk : kResultReadFailed;
}

ResultCode PackageReader::ReadEntry(uint16_t version, const TableOptions& options, PackageTable table, FileEntry* entry,
                                    uint8_t* nameLength) {
  uint8_t length = 0;
  // The length is one byte, so at most 255 bytes arrive. They are not terminated, which is why the
  // name is assigned with its length.
  char name[256];
  if (!U8(PackageField::kEntryName, &length) || !Bytes(PackageField::kEntryName, name, length))
    return kResultReadFailed;
  entry->Name.assign(name, length);
  *nameLength = length;
  // An added file has no earlier content to digest, and a delete entry ends after this field.
  if (table != kAddTable && !Bytes(PackageField::kOldDigest, entry->OldDigest, 16)) return kResultReadFailed;
  if (table == kDeleteTable) return kResultOk;
  if (options.HasNewDigests == 1 && !Bytes(PackageField::kNewDigest, entry->NewDigest, 16)) return kResultReadFailed;
  if (!U32(PackageField::kWriteTime, &entry->WriteTime.Low) || !U32(PackageField::kWriteTime, &entry->WriteTime.High))
    return kResultReadFailed;
  if (version >= kWideEntriesVersion) {
    if (!U64(PackageField::kDataOffset, &entry->DataOffset) || !U64(PackageField::kDataSize, &entry->DataSize))
      return kResultReadFailed;
  } else {
    // Narrow places are read into 32-bit locals and then widened, so users of FileEntry see one
    // form. Neither width is checked against the package here; EntryDataInside does that.
    uint32_t offset = 0, size = 0;
    if (!U32(PackageField::kDataOffset, &offset) || !U32(PackageField::kDataSize, &size)) return kResultReadFailed;
    entry->DataOffset = offset;
    entry->DataSize = size;
  }
  return kResultOk;
}

}  // namespace wym
