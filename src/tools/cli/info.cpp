// wym info: what a package, a container or a self-extracting file holds.
// The package is read by the updater's own parser (package/package_reader.h),
// over the file's bytes in memory, so what it shows is what the updater reads.
#include <cstdio>
#include <cstring>
#include <memory>

#include "io/bounded_stream.h"
#include "io/memory_stream.h"
#include "model/run_state.h"
#include "package/package_reader.h"
#include "patch/diff_format.h"
#include "tools/cli/codepage.h"
#include "tools/cli/commands.h"
#include "tools/cli/files.h"
#include "tools/writer/package_writer.h"

namespace wym::cli {

using encoder::Bytes;

namespace {

// A small tree that prints as indented text or as JSON.
struct Node {
  enum Kind { Text, Number, Flag, Object, List } kind = Object;
  std::string text;
  uint64_t number = 0;
  bool flag = false;
  std::vector<std::pair<std::string, Node>> fields;
  std::vector<Node> items;

  static Node Str(std::string s) {
    Node n;
    n.kind = Text;
    n.text = std::move(s);
    return n;
  }
  static Node Num(uint64_t v) {
    Node n;
    n.kind = Number;
    n.number = v;
    return n;
  }
  static Node Bool(bool v) {
    Node n;
    n.kind = Flag;
    n.flag = v;
    return n;
  }
  static Node Arr() {
    Node n;
    n.kind = List;
    return n;
  }
  Node& Add(const std::string& key, Node v) {
    fields.emplace_back(key, std::move(v));
    return fields.back().second;
  }
  Node& Push(Node v) {
    items.push_back(std::move(v));
    return items.back();
  }
};

void Json(const Node& n, std::string& o, int depth) {
  auto quote = [&](const std::string& s) {
    o += '"';
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        o += '\\';
        o += char(c);
      } else if (c < 0x20) {
        char b[8];
        std::snprintf(b, sizeof b, "\\u%04x", c);
        o += b;
      } else {
        o += char(c);
      }
    }
    o += '"';
  };
  std::string pad(size_t(depth + 1) * 2, ' '), close(size_t(depth) * 2, ' ');
  switch (n.kind) {
    case Node::Text: quote(n.text); break;
    case Node::Number: o += std::to_string(n.number); break;
    case Node::Flag: o += n.flag ? "true" : "false"; break;
    case Node::Object:
      if (n.fields.empty()) {
        o += "{}";
        break;
      }
      o += "{\n";
      for (size_t i = 0; i < n.fields.size(); ++i) {
        o += pad;
        quote(n.fields[i].first);
        o += ": ";
        Json(n.fields[i].second, o, depth + 1);
        o += i + 1 < n.fields.size() ? ",\n" : "\n";
      }
      o += close + "}";
      break;
    case Node::List:
      if (n.items.empty()) {
        o += "[]";
        break;
      }
      o += "[\n";
      for (size_t i = 0; i < n.items.size(); ++i) {
        o += pad;
        Json(n.items[i], o, depth + 1);
        o += i + 1 < n.items.size() ? ",\n" : "\n";
      }
      o += close + "]";
      break;
  }
}

void Plain(const Node& n, std::string& o, int depth) {
  std::string pad(size_t(depth) * 2, ' ');
  auto scalar = [](const Node& v) {
    switch (v.kind) {
      case Node::Text: return v.text;
      case Node::Number: return std::to_string(v.number);
      case Node::Flag: return std::string(v.flag ? "yes" : "no");
      default: return std::string();
    }
  };
  auto isScalar = [](const Node& v) { return v.kind != Node::Object && v.kind != Node::List; };
  if (n.kind == Node::Object) {
    for (const auto& [k, v] : n.fields) {
      if (isScalar(v)) {
        std::string s = scalar(v);
        // Multi-line texts (documents) go on indented lines of their own.
        if (s.find('\n') != std::string::npos) {
          o += pad + k + ":\n";
          size_t at = 0;
          while (at <= s.size()) {
            size_t nl = s.find('\n', at);
            std::string line = s.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            o += pad + "  | " + line + "\n";
            if (nl == std::string::npos) break;
            at = nl + 1;
          }
        } else {
          o += pad + k + ": " + s + "\n";
        }
      } else if ((v.kind == Node::List && v.items.empty()) || (v.kind == Node::Object && v.fields.empty())) {
        o += pad + k + ": none\n";
      } else {
        o += pad + k + ":\n";
        Plain(v, o, depth + 1);
      }
    }
  } else if (n.kind == Node::List) {
    for (size_t i = 0; i < n.items.size(); ++i) {
      const Node& v = n.items[i];
      if (isScalar(v)) {
        o += pad + "- " + scalar(v) + "\n";
      } else {
        o += pad + "[" + std::to_string(i + 1) + "]\n";
        Plain(v, o, depth + 1);
      }
    }
  }
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

const char* kFolderNames[] = {"windows", "system", "program-files", "drive-root", "desktop", "documents"};
const char* kRootNames[] = {"HKCR", "HKCU", "HKLM", "HKU"};

std::string FolderName(uint64_t i) { return i < 6 ? kFolderNames[i] : "none (" + std::to_string(i) + ")"; }
std::string RootName(uint64_t i) { return i < 4 ? kRootNames[i] : "unknown (" + std::to_string(i) + ")"; }

// What "the package ends inside ..." names; a rule's fields depend on its kind.
const char* FieldLabel(PackageField field, uint8_t ruleKind) {
  const bool registry = ruleKind == kRuleRegistryValue;
  switch (field) {
    case PackageField::kMagic: return "the magic";
    case PackageField::kVersion: return "the version";
    case PackageField::kTitle: return "the title";
    case PackageField::kOldVersionName: return "the old version name";
    case PackageField::kNewVersionName: return "the new version name";
    case PackageField::kCopyright: return "the copyright";
    case PackageField::kPasswordFlag: return "the password flag";
    case PackageField::kPasswordDigest: return "the password digest";
    case PackageField::kDeleteBackupsDefault: return "the delete-backups default";
    case PackageField::kLanguageBlockCount: return "the language block count";
    case PackageField::kLanguageBlocks: return "the language blocks";
    case PackageField::kLanguageCodePage: return "a language block's code page";
    case PackageField::kLanguageFace: return "a font face";
    case PackageField::kLanguageFontSize: return "a font size";
    case PackageField::kLanguageText: return "a text";
    case PackageField::kDisplayMode: return "the display mode";
    case PackageField::kDocumentSetCount: return "the document set count";
    case PackageField::kDocumentSets: return "the document sets";
    case PackageField::kDocumentCodePage: return "a document set's code page";
    case PackageField::kDocument1: return "document 1";
    case PackageField::kDocument2: return "document 2";
    case PackageField::kDocument3: return "document 3";
    case PackageField::kConfirmFolder: return "the confirm-folder flag";
    case PackageField::kRuleCount: return "the folder rule count";
    case PackageField::kRuleKind: return "a rule kind";
    case PackageField::kRuleIndex: return registry ? "a rule's root" : "a rule's folder";
    case PackageField::kRuleLocation:
      return registry ? "a rule's subkey" : ruleKind == kRuleIniValue ? "a rule's file" : "a rule's path";
    case PackageField::kRuleName: return registry ? "a rule's value name" : "a rule's section";
    case PackageField::kRuleKey: return "a rule's key";
    case PackageField::kLookupCount: return "a lookup count";
    case PackageField::kLookupList: return "a lookup list";
    case PackageField::kLookupKind: return "a lookup kind";
    case PackageField::kLookupIndex: return "a lookup index";
    case PackageField::kLookupText: return "a lookup text";
    case PackageField::kLookupSlot: return "a lookup slot";
    case PackageField::kRunningKind: return "the running rule kind";
    case PackageField::kWindowTitle: return "the window title";
    case PackageField::kWindowClass: return "the window class";
    case PackageField::kExecutable: return "the executable name";
    case PackageField::kWaitFlag: return "the wait flag";
    case PackageField::kProgramToRun: return "the program to run";
    case PackageField::kNewDigestsFlag: return "the new-digests flag";
    case PackageField::kOption: return "an option";
    case PackageField::kVerifyMethod: return "the verify method";
    case PackageField::kCompressionFlag: return "the compression flag";
    case PackageField::kEntryCount: return "an entry count";
    case PackageField::kModifyTable: return "the modify table";
    case PackageField::kAddTable: return "the add table";
    case PackageField::kDeleteTable: return "the delete table";
    case PackageField::kEntryName: return "an entry name";
    case PackageField::kOldDigest: return "an old digest";
    case PackageField::kNewDigest: return "a new digest";
    case PackageField::kWriteTime: return "a write time";
    case PackageField::kDataOffset: return "a data offset";
    case PackageField::kDataSize: return "a data size";
    case PackageField::kNone:
    case PackageField::kCount: break;
  }
  return "the package";
}

// The layout of an update's difference data, by its version field (-1: unreadable).
void AddLayout(Node& e, int version) {
  e.Add("layout", Node::Str(version < 0                           ? "unreadable"
                            : version <= kDiffVersion              ? "standard"
                            : version == kExtendedDiffVersion ? "extended"
                                                                   : "unknown"));
  if (version >= 0) e.Add("layout_version", Node::Num(uint64_t(version)));
}

// One package: its fields in the order the updater reads them, printed in
// groups as each group has been read. A section that ends early adds the
// error and stops there.
class PackageInfo {
 public:
  PackageInfo(const uint8_t* data, uint64_t size)
      : data_(data), size_(size), memory_(data, size), header_(memory_, 0, PackageHeaderLimit(0, size)),
        reader_(header_) {}

  Node Read(uint64_t absOffset) {
    Node pkg;
    pkg.Add("offset", Node::Num(absOffset));
    pkg.Add("size", Node::Num(size_));
    if (Start(pkg) && Names(pkg) && Settings(pkg)) Tables(pkg);
    return pkg;
  }

 private:
  bool Ended(Node& pkg) {
    pkg.Add("error", Node::Str(std::string("the package ends inside ") + FieldLabel(reader_.Stopped(), ruleKind_)));
    return false;
  }
  // A text of the package, shown in its first language block's code page.
  Node Text(const char* bytes, size_t length) const { return Node::Str(Readable(std::string(bytes, length), cp_)); }
  Node Text(const ShortText& text) const { return Text(text.Text, text.Length); }

  bool Start(Node& pkg);
  bool Names(Node& pkg);
  bool Settings(Node& pkg);
  bool Documents(Node& list);
  Node Rule(const FolderRule& rule) const;
  Node Lookup(const LookupEntry& e) const;
  void AddPlace(Node& n, bool registry, uint8_t index, const ShortText& location, const ShortText& name,
                const ShortText& key) const;
  Node Running(const RunningRule& rule) const;
  bool Tables(Node& pkg);
  Node Entry(PackageTable table, const FileEntry& entry, uint8_t nameLength) const;

  const uint8_t* data_;
  uint64_t size_;
  MemoryStream memory_;
  BoundedStream header_;  // the package up to its digest, as the updater reads it
  PackageReader reader_;
  uint16_t version_ = 0;
  uint32_t cp_ = 932;
  uint8_t ruleKind_ = 0;  // the kind of the rule being read
  Node languages_ = Node::Arr();
  TableOptions options_;
};

bool PackageInfo::Start(Node& pkg) {
  PackageStart start;
  const ResultCode rc = reader_.ReadStart(&start);
  if (rc != kResultOk && reader_.Stopped() == PackageField::kMagic) return Ended(pkg);
  const std::string magic(start.Magic, sizeof start.Magic);
  if (magic != "WYM ") {
    pkg.Add("error", Node::Str("not a package: the magic is \"" + Readable(magic, 1252) + "\""));
    return false;
  }
  if (rc == kResultReadFailed) return Ended(pkg);
  version_ = start.Version;
  pkg.Add("version", Node::Num(version_));
  if (rc != kResultOk) {
    pkg.Add("error", Node::Str("unknown package version"));
    return false;
  }
  if (size_ >= kPackageDigestSize) {
    const uint8_t* stored = data_ + size_ - kPackageDigestSize;
    tools::Digest want = tools::Md5Of(data_, size_t(size_ - kPackageDigestSize));
    pkg.Add("digest", Node::Str(Hex(stored, kPackageDigestSize)));
    pkg.Add("digest_ok", Node::Bool(std::memcmp(want.data(), stored, kPackageDigestSize) == 0));
  }
  return true;
}

// The names, shown in the code page of the first language block, which
// follows them.
bool PackageInfo::Names(Node& pkg) {
  PackageNames names;
  if (reader_.ReadNames(&names) != kResultOk) return Ended(pkg);
  LanguageSection section;
  if (reader_.ReadLanguageSection(version_, &section) != kResultOk) return Ended(pkg);
  Node langs = Node::Arr();
  for (uint16_t i = 0; i < section.BlockCount; ++i) {
    LanguageBlock block;
    if (reader_.ReadLanguageBlock(version_, &block) != kResultOk) return Ended(pkg);
    if (i == 0 && block.CodePage) cp_ = block.CodePage;
    Node b;
    b.Add("code_page", Node::Num(block.CodePage));
    b.Add("face", Node::Str(Readable(std::string(block.Face.Text, block.Face.Length), block.CodePage)));
    b.Add("size", Node::Num(block.FontSize));
    Node texts;
    for (uint32_t k = 0; k < block.TextCount; ++k) {
      const ShortText& t = block.Texts[k];
      texts.Add(std::to_string(1000 + k), Node::Str(Readable(std::string(t.Text, t.Length), block.CodePage)));
    }
    b.Add("texts", std::move(texts));
    langs.Push(std::move(b));
  }
  pkg.Add("title", Text(names.Title));
  pkg.Add("old_version", Text(names.OldVersionName));
  pkg.Add("new_version", Text(names.NewVersionName));
  pkg.Add("copyright", Text(names.Copyright));
  pkg.Add("password", Node::Bool(names.PasswordFlag == 1));
  if (names.PasswordFlag == 1) pkg.Add("password_md5", Node::Str(Hex(names.PasswordDigest, 16)));
  pkg.Add("delete_backups_default", Node::Num(section.DeleteBackupsDefault));
  languages_ = std::move(langs);
  return true;
}

// The documents, the folder rules, what must not run and the options.
bool PackageInfo::Settings(Node& pkg) {
  Node docs = Node::Arr();
  uint8_t displayMode = 2;
  if (version_ >= 152 && (reader_.ReadDisplayMode(&displayMode) != kResultOk || !Documents(docs))) return Ended(pkg);
  FolderSection folder;
  if (reader_.ReadFolderSection(version_, &folder) != kResultOk) return Ended(pkg);
  Node rules = Node::Arr();
  for (uint32_t i = 0; i < folder.RuleCount; ++i) {
    FolderRule rule;
    const ResultCode rc = reader_.ReadFolderRule(version_, &rule);
    ruleKind_ = rule.Kind;
    if (rc != kResultOk) return Ended(pkg);
    rules.Push(Rule(rule));
  }
  RunningRule running;
  ShortText program;
  if (version_ >= 110 && (reader_.ReadRunningRule(&running) != kResultOk ||
                          reader_.ReadProgramToRun(&program) != kResultOk || (version_ <= 150 && !Documents(docs))))
    return Ended(pkg);
  if (reader_.ReadTableOptions(version_, &options_) != kResultOk) return Ended(pkg);

  pkg.Add("display_mode", Node::Num(displayMode));
  pkg.Add("documents", std::move(docs));
  pkg.Add("confirm_folder", Node::Bool(folder.ConfirmFolder == 1));
  pkg.Add("rules", std::move(rules));
  if (version_ >= 110) {
    pkg.Add("running", Running(running));
    pkg.Add("program_to_run", Text(program));
  }
  pkg.Add("new_digests", Node::Bool(options_.HasNewDigests == 1));
  pkg.Add("ignore_missing_old", Node::Bool(options_.IgnoreMissingOld == 1));
  pkg.Add("overwrite_existing", Node::Bool(options_.OverwriteExisting == 1));
  pkg.Add("ignore_missing_delete", Node::Bool(options_.IgnoreMissingDelete == 1));
  pkg.Add("verify", Node::Str(options_.VerifyMethod == 0 ? "md5" : "date-size"));
  pkg.Add("compressed", Node::Bool(options_.DataCompressed == 1));
  pkg.Add("languages", std::move(languages_));
  return true;
}

// Every document set, each in its own code page (0: the package's).
bool PackageInfo::Documents(Node& list) {
  uint16_t count = 0;
  if (reader_.ReadDocumentSetCount(version_, &count) != kResultOk) return false;
  static const char* const kNames[kMaxDocuments] = {"notice", "success", "failure"};
  for (uint16_t i = 0; i < count; ++i) {
    DocumentSet set;
    if (reader_.ReadDocumentSet(version_, DocumentChoice(), &set) != kResultOk) return false;
    Node node;
    node.Add("code_page", Node::Num(set.CodePage));
    const uint32_t shown = set.CodePage ? set.CodePage : cp_;
    for (uint32_t k = 0; k < set.Count; ++k) {
      const std::string bytes = set.Doc[k] ? std::string(set.Doc[k], set.Length[k]) : std::string();
      node.Add(kNames[k], Node::Str(Readable(bytes, shown)));
    }
    list.Push(std::move(node));
  }
  return true;
}

Node PackageInfo::Rule(const FolderRule& rule) const {
  Node r;
  switch (rule.Known ? rule.Kind : 0xFF) {
    case kRuleAskUser:
      r.Add("kind", Node::Str("ask"));
      break;
    case kRuleRegistryValue:
    case kRuleIniValue:
      r.Add("kind", Node::Str(rule.Kind == kRuleRegistryValue ? "registry" : "ini"));
      AddPlace(r, rule.Kind == kRuleRegistryValue, rule.Index, rule.Location, rule.Name, rule.Key);
      break;
    case kRuleSpecialFolderPath:
      r.Add("kind", Node::Str("special"));
      r.Add("folder", Node::Str(FolderName(rule.Index)));
      r.Add("path", Text(rule.Location));
      break;
    case kRuleLookupList: {
      r.Add("kind", Node::Str("lookup"));
      Node entries = Node::Arr();
      for (const LookupEntry& e : rule.Lookups) entries.Push(Lookup(e));
      r.Add("lookup", std::move(entries));
      break;
    }
    default:
      r.Add("kind", Node::Str("ignored (" + std::to_string(rule.Kind) + ")"));
      break;
  }
  return r;
}

Node PackageInfo::Lookup(const LookupEntry& e) const {
  Node n;
  n.Add("kind", Node::Str(e.Kind == 1 ? "registry" : e.Kind == 2 ? "ini" : "ignored (" + std::to_string(e.Kind) + ")"));
  AddPlace(n, e.Kind == 1, e.Index, e.Location, e.Name, e.Key);
  n.Add("slot", Node::Num(e.Slot));
  return n;
}

// A registry value (root, key, value) or an INI entry (folder, file,
// section, key), as rules and lookups name them.
void PackageInfo::AddPlace(Node& n, bool registry, uint8_t index, const ShortText& location, const ShortText& name,
                           const ShortText& key) const {
  if (registry) {
    n.Add("root", Node::Str(RootName(index)));
    n.Add("key", Text(location));
    n.Add("value", Text(name));
  } else {
    n.Add("folder", Node::Str(FolderName(index)));
    n.Add("file", Text(location));
    n.Add("section", Text(name));
    n.Add("key", Text(key));
  }
}

Node PackageInfo::Running(const RunningRule& rule) const {
  Node n;
  if (rule.Kind == kRunningWindow) {
    n.Add("kind", Node::Str("window"));
    n.Add("title", Text(rule.WindowTitle));
    n.Add("class", Text(rule.WindowClass));
    n.Add("wait", Node::Bool(rule.Wait == 1));
  } else if (rule.Kind == kRunningProcess) {
    n.Add("kind", Node::Str("process"));
    n.Add("exe", Text(rule.Executable));
    n.Add("wait", Node::Bool(rule.Wait == 1));
  } else {
    n.Add("kind", Node::Str("none"));
  }
  return n;
}

bool PackageInfo::Tables(Node& pkg) {
  uint32_t counts[kTableCount];
  if (reader_.ReadTableCounts(counts) != kResultOk) return Ended(pkg);
  static const char* const kTableNames[kTableCount] = {"modify", "add", "delete"};
  uint64_t dataTotal = 0;
  Node tables;
  for (int t = 0; t < kTableCount; ++t) {
    const PackageTable table = PackageTable(t);
    if (reader_.CheckTableFits(version_, options_, table, counts[t]) != kResultOk) return Ended(pkg);
    Node list = Node::Arr();
    for (uint32_t i = 0; i < counts[t]; ++i) {
      FileEntry entry;
      uint8_t nameLength = 0;
      if (reader_.ReadEntry(version_, options_, table, &entry, &nameLength) != kResultOk) return Ended(pkg);
      if (table != kDeleteTable) dataTotal += entry.DataSize;
      list.Push(Entry(table, entry, nameLength));
    }
    tables.Add(kTableNames[t], std::move(list));
  }
  pkg.Add("header_size", Node::Num(header_.Seek(0, kSeekCurrent)));
  pkg.Add("data_size", Node::Num(dataTotal));
  pkg.Add("tables", std::move(tables));
  return true;
}

Node PackageInfo::Entry(PackageTable table, const FileEntry& entry, uint8_t nameLength) const {
  const bool md5 = options_.VerifyMethod == 0;
  Node e;
  e.Add("name", Text(entry.Name, nameLength));
  if (table != kAddTable) e.Add(md5 ? "old_md5" : "old_date_size", Node::Str(Hex(entry.OldDigest, 16)));
  if (table == kDeleteTable) return e;
  if (options_.HasNewDigests == 1) e.Add(md5 ? "new_md5" : "new_date_size", Node::Str(Hex(entry.NewDigest, 16)));
  e.Add("write_time", Node::Num(entry.WriteTime.Value()));
  e.Add("data_offset", Node::Num(entry.DataOffset));
  e.Add("data_size", Node::Num(entry.DataSize));
  if (!EntryDataInside(entry, table, options_.DataCompressed == 1, size_))
    e.Add("error", Node::Str("the data lies outside the package"));
  else if (table == kModifyTable)
    AddLayout(e, encoder::PeekDiffVersion(data_ + entry.DataOffset, size_t(entry.DataSize), options_.DataCompressed == 1));
  return e;
}

// The packages of a batch table (LUMP: 32-bit offsets and sizes, LMP2:
// 64-bit ones); false when the table is damaged or a package lies outside
// the file.
bool ReadBatch(const Bytes& file, uint64_t base, bool lmp2, Node& root, Node& packages) {
  MemoryStream table(file.data() + base, file.size() - base);
  auto ends = [&root](const char* what) {
    root.Add("error", Node::Str(std::string("the container ends inside ") + what));
    return false;
  };
  table.Seek(4, kSeekBegin);  // behind the magic
  uint16_t version = 0, count = 0;
  if (lmp2) {
    if (ReadU16(table, &version) != 0) return ends("the container version");
    root.Add("container_version", Node::Num(version));
  }
  if (ReadU16(table, &count) != 0) return ends("the package count");
  const uint32_t width = lmp2 ? 8 : 4;
  bool ok = true;
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t off = 0, size = 0;
    if (ReadLe(table, width, &off) != 0) return ends("an offset");
    if (ReadLe(table, width, &size) != 0) return ends("a size");
    // Batch offsets are absolute in the self-extracting file.
    uint64_t at = base ? off : off >= kSelfExtractOffset ? off - kSelfExtractOffset : ~uint64_t(0);
    if (at > file.size() || size > file.size() - at) {
      Node p;
      p.Add("offset", Node::Num(off));
      p.Add("size", Node::Num(size));
      p.Add("error", Node::Str("the package lies outside the file"));
      packages.Push(std::move(p));
      ok = false;
      continue;
    }
    packages.Push(PackageInfo(file.data() + at, size).Read(off));
  }
  return ok;
}

}  // namespace

int RunInfo(const std::string& path, bool json) {
  Bytes file;
  std::string error;
  if (!ReadWholeFile(path, &file, &error)) {
    std::fprintf(stderr, "wym: %s\n", error.c_str());
    return 1;
  }
  Node root;
  root.Add("file", Node::Str(path));
  root.Add("file_size", Node::Num(file.size()));
  uint64_t base = 0;
  auto magicAt = [&](uint64_t at) {
    return at + 4 <= file.size() ? std::string(reinterpret_cast<const char*>(file.data() + at), 4) : std::string();
  };
  std::string magic = magicAt(0);
  if (magic != "WYM " && magic != "LUMP" && magic != "LMP2") {
    std::string m = magicAt(kSelfExtractOffset);
    if (m == "WYM " || m == "LUMP" || m == "LMP2") {
      base = kSelfExtractOffset;
      magic = m;
      root.Add("kind", Node::Str("self-extracting file"));
      root.Add("stub_size", Node::Num(kSelfExtractOffset));
    } else {
      std::fprintf(stderr, "wym: %s: neither a package, a container nor a self-extracting file\n", path.c_str());
      return 1;
    }
  } else {
    root.Add("kind", Node::Str(magic == "WYM " ? "package" : "batch container"));
  }
  root.Add("container", Node::Str(magic));
  Node packages = Node::Arr();
  bool bad = false;
  if (magic == "WYM ")
    packages.Push(PackageInfo(file.data() + base, file.size() - base).Read(base));
  else
    bad = !ReadBatch(file, base, magic == "LMP2", root, packages);
  for (const Node& p : packages.items)
    for (const auto& [k, v] : p.fields)
      if (k == "error" || (k == "digest_ok" && !v.flag)) bad = true;
  root.Add("packages", std::move(packages));
  std::string out;
  if (json) {
    Json(root, out, 0);
    out += "\n";
  } else {
    Plain(root, out, 0);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return bad ? 1 : 0;
}

}  // namespace wym::cli
