#include "tools/cli/package_layouts.h"

#include <memory>

#include "io/bounded_stream.h"
#include "io/memory_stream.h"
#include "package/package_reader.h"
#include "patch/diff_format.h"
#include "tools/encoder/diff_encoder.h"

namespace wym::cli {

namespace {

// The header sections in the updater's order, up to the table options.
bool SkipToTables(PackageReader& r, uint16_t version, TableOptions* options) {
  PackageNames names;
  LanguageSection languages;
  if (r.ReadNames(&names) != kResultOk || r.ReadLanguageSection(version, &languages) != kResultOk) return false;
  auto block = std::make_unique<LanguageBlock>();
  for (uint16_t i = 0; i < languages.BlockCount; ++i)
    if (r.ReadLanguageBlock(version, block.get()) != kResultOk) return false;
  auto documents = [&] {
    uint16_t count = 0;
    if (r.ReadDocumentSetCount(version, &count) != kResultOk) return false;
    for (uint16_t i = 0; i < count; ++i) {
      DocumentSet set;
      if (r.ReadDocumentSet(version, DocumentChoice(), &set) != kResultOk) return false;
    }
    return true;
  };
  uint8_t mode = 0;
  if (version >= 152 && (r.ReadDisplayMode(&mode) != kResultOk || !documents())) return false;
  FolderSection folder;
  if (r.ReadFolderSection(version, &folder) != kResultOk) return false;
  for (uint32_t i = 0; i < folder.RuleCount; ++i) {
    FolderRule rule;
    if (r.ReadFolderRule(version, &rule) != kResultOk) return false;
  }
  RunningRule running;
  ShortText program;
  if (version >= 110 && (r.ReadRunningRule(&running) != kResultOk || r.ReadProgramToRun(&program) != kResultOk ||
                         (version <= 150 && !documents())))
    return false;
  return r.ReadTableOptions(version, options) == kResultOk;
}

}  // namespace

bool PackageHoldsExtendedData(const uint8_t* data, uint64_t size) {
  MemoryStream memory(data, size);
  BoundedStream header(memory, 0, PackageHeaderLimit(0, size));
  PackageReader r(header);
  PackageStart start;
  TableOptions options;
  uint32_t counts[kTableCount];
  if (r.ReadStart(&start) != kResultOk || !SkipToTables(r, start.Version, &options) ||
      r.ReadTableCounts(counts) != kResultOk ||
      r.CheckTableFits(start.Version, options, kModifyTable, counts[kModifyTable]) != kResultOk)
    return false;
  const bool compressed = options.DataCompressed == 1;
  for (uint32_t i = 0; i < counts[kModifyTable]; ++i) {
    FileEntry entry;
    uint8_t nameLength = 0;
    if (r.ReadEntry(start.Version, options, kModifyTable, &entry, &nameLength) != kResultOk) return false;
    if (!EntryDataInside(entry, kModifyTable, compressed, size)) continue;
    const int layout = encoder::PeekDiffVersion(data + entry.DataOffset, size_t(entry.DataSize), compressed);
    if (layout == kExtendedDiffVersion || layout == kExeDiffVersion) return true;
  }
  return false;
}

}  // namespace wym::cli
