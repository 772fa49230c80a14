/*
 * Walks a package front to back, from the leading header through the settings to the tables, and
 * hands each section to a hook together with the result of its read. The hook's answer replaces
 * that result, so it alone decides whether the walk goes on. The version taken from the start
 * gates the optional sections and is passed to most later reads, and the table options are kept
 * for reading the entries. Default hooks for repeated items read them and drop the values, which
 * moves the reader on to the next section.
 */
#include "package/package_walk.h"

namespace wym {

ResultCode PackageWalk::Walk(PackageReader& reader) {
  reader_ = &reader;
  // OnLeadingHeader runs even when the header failed; if it answers kResultOk to a failure,
  // Settings still follows.
  ResultCode rc = OnLeadingHeader(LeadingHeader());
  if (rc == kResultOk) rc = Settings();
  if (rc == kResultOk) rc = Tables();
  return rc;
}

ResultCode PackageWalk::LeadingHeader() {
  PackageStart start;
  ResultCode rc = reader_->ReadStart(&start);
  // Stored before the result is looked at, so that OnStart already finds it in version_.
  version_ = start.Version;
  if ((rc = OnStart(start, rc)) != kResultOk) return rc;

  PackageNames names;
  rc = reader_->ReadNames(&names);
  if ((rc = OnNames(names, rc)) != kResultOk) return rc;

  LanguageSection languages;
  rc = reader_->ReadLanguageSection(version_, &languages);
  if ((rc = OnLanguageSection(languages, rc)) != kResultOk) return rc;
  for (uint16_t i = 0; i < languages.BlockCount; ++i)
    if ((rc = OnLanguageBlock(i)) != kResultOk) return rc;

  if (version_ >= kDisplayModeVersion) {
    uint8_t mode = 0;
    rc = reader_->ReadDisplayMode(&mode);
    if ((rc = OnDisplayMode(mode, rc)) != kResultOk) return rc;
    if ((rc = OnDocuments(DocumentPlace::kEarly)) != kResultOk) return rc;
  }
  return kResultOk;
}

ResultCode PackageWalk::Settings() {
  FolderSection folder;
  ResultCode rc = reader_->ReadFolderSection(version_, &folder);
  if ((rc = OnFolderSection(folder, rc)) != kResultOk) return rc;
  if ((rc = OnFolderRules(folder.RuleCount)) != kResultOk) return rc;

  if (version_ >= kRunningRuleVersion) {
    RunningRule running;
    rc = reader_->ReadRunningRule(&running);
    if ((rc = OnRunningRule(running, rc)) != kResultOk) return rc;
    ShortText program;
    rc = reader_->ReadProgramToRun(&program);
    if ((rc = OnProgramToRun(program, rc)) != kResultOk) return rc;
    if (version_ <= kLastLateDocumentsVersion && (rc = OnDocuments(DocumentPlace::kLate)) != kResultOk) return rc;
  }
  return OnSettings();
}

ResultCode PackageWalk::Tables() {
  ResultCode rc = reader_->ReadTableOptions(version_, &options_);
  if ((rc = OnTableOptions(options_, rc)) != kResultOk) return rc;
  // Zeroed so that a count left unfilled by a failed read gives no entries if the hook goes on.
  uint32_t counts[kTableCount] = {0, 0, 0};
  rc = reader_->ReadTableCounts(counts);
  if ((rc = OnTableCounts(counts, rc)) != kResultOk) return rc;
  for (int t = 0; t < kTableCount; ++t) {
    const PackageTable table = PackageTable(t);
    // Asked inside the loop, once the entries of the tables before have been passed, so the check
    // is made where this table begins.
    rc = reader_->CheckTableFits(version_, options_, table, counts[t]);
    if ((rc = OnTable(table, counts[t], rc)) != kResultOk) return rc;
    for (uint32_t i = 0; i < counts[t]; ++i)
      if ((rc = OnEntry(table, i)) != kResultOk) return rc;
  }
  return kResultOk;
}

ResultCode PackageWalk::OnLanguageBlock(uint16_t) {
  LanguageBlock block;
  return reader_->ReadLanguageBlock(version_, &block);
}

ResultCode PackageWalk::OnDocuments(DocumentPlace) {
  uint16_t count = 0;
  ResultCode rc = reader_->ReadDocumentSetCount(version_, &count);
  // A failed count skips the loop and a failed set ends it; either way rc carries the failure out.
  for (uint16_t i = 0; rc == kResultOk && i < count; ++i) {
    DocumentSet set;
    rc = reader_->ReadDocumentSet(version_, DocumentChoice(), &set);
  }
  return rc;
}

ResultCode PackageWalk::OnFolderRules(uint8_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    FolderRule rule;
    if (ResultCode rc = reader_->ReadFolderRule(version_, &rule); rc != kResultOk) return rc;
  }
  return kResultOk;
}

ResultCode PackageWalk::OnEntry(PackageTable table, uint32_t) {
  FileEntry entry;
  uint8_t nameLength = 0;
  return ReadEntry(table, &entry, &nameLength);
}

}  // namespace wym
