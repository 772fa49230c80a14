// wym info: what a package, a container or a self-extracting file holds.
// The package is read by the updater's own parser (package/package_reader.h),
// over the file's bytes in memory, so what it shows is what the updater reads.
// Fields carry the names and values that a description uses, texts are shown
// as UTF-8 and file times in ISO 8601 (UTC).
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "io/bounded_stream.h"
#include "io/memory_stream.h"
#include "model/run_state.h"
#include "package/container.h"
#include "package/package_reader.h"
#include "package/package_walk.h"
#include "patch/diff_format.h"
#include "tools/cli/codepage.h"
#include "tools/cli/commands.h"
#include "tools/cli/files.h"
#include "tools/cli/host.h"
#include "tools/cli/plan.h"
#include "tools/cli/signer.h"
#include "tools/writer/package_writer.h"
#include "tools/writer/pe_resources.h"
#include "tools/writer/update_identity.h"

namespace wym::cli {

using encoder::Bytes;

namespace {

// A small tree that prints as indented text or as JSON.
struct Node {
  // The kind says which member below holds the value. Object is the default, so a plain "Node n;"
  // is an empty object ready for Add, and a list has to be made with Arr.
  enum Kind { Text, Number, Flag, Object, List } kind = Object;
  std::string text;
  bool packageBytes = false;  // text holds bytes of the package's code page, not yet UTF-8
  uint64_t number = 0;
  bool flag = false;
  // Fields keep the order in which they were added, and both printers follow it. Add does not look
  // for an existing key, so adding a key twice prints it twice, while Field finds the first.
  std::vector<std::pair<std::string, Node>> fields;
  std::vector<Node> items;

  // The field of an object by its key, or none.
  const Node* Field(const std::string& key) const {
    // The result points into the fields vector, so it must not be used after another Add to this
    // node or after the node has been moved.
    for (const auto& [k, v] : fields)
      if (k == key) return &v;
    return nullptr;
  }
  // The text must already be UTF-8, because the printers copy its bytes as they are. Text still in
  // the package's code page goes through Bytes instead.
  static Node Str(std::string s) {
    Node n;
    n.kind = Text;
    n.text = std::move(s);
    return n;
  }
  // Bytes in the package's code page, converted once it is known.
  static Node Bytes(std::string s) {
    // The mark makes CollectBytes find this node later. PackageInfo::Read then converts the text
    // and clears the mark, so nothing should be printed before that.
    Node n = Str(std::move(s));
    n.packageBytes = true;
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
    // The returned reference lives inside the vector and holds until the next Add to the same
    // node, which may move the elements. PackageInfo::OnTable relies on this and takes a new
    // pointer after each Add.
    fields.emplace_back(key, std::move(v));
    return fields.back().second;
  }
  Node& Push(Node v) {
    items.push_back(std::move(v));
    return items.back();
  }
};

// Appends the node to o without indenting its first line, since the caller has already written the
// key or the padding in front of it. Depth counts the blocks around the node and sets only the
// indentation.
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
  // Items stand one level deeper than the bracket that closes them. At depth 1 the pad is four
  // spaces and the close is two.
  std::string pad(size_t(depth + 1) * 2, ' '), close(size_t(depth) * 2, ' ');
  // An object or a list: "{}" or "[]" when empty, else one item a line.
  auto block = [&](size_t count, char open, char end, auto&& item) {
    o += open;
    if (count > 0) {
      o += '\n';
      for (size_t i = 0; i < count; ++i) {
        o += pad;
        item(i);
        // The comma is left out after the last item, as JSON allows no trailing comma.
        o += i + 1 < count ? ",\n" : "\n";
      }
      o += close;
    }
    o += end;
  };
  switch (n.kind) {
    case Node::Text:
      quote(n.text);
      break;
    case Node::Number:
      o += std::to_string(n.number);
      break;
    case Node::Flag:
      o += n.flag ? "true" : "false";
      break;
    case Node::Object:
      block(n.fields.size(), '{', '}', [&](size_t i) {
        quote(n.fields[i].first);
        o += ": ";
        Json(n.fields[i].second, o, depth + 1);
      });
      break;
    case Node::List:
      block(n.items.size(), '[', ']', [&](size_t i) { Json(n.items[i], o, depth + 1); });
      break;
  }
}

// Writes the fields or items of an object or list. A scalar passed as the top node prints nothing:
// scalars are written by the level that holds them, next to their key or dash.
void Plain(const Node& n, std::string& o, int depth) {
  std::string pad(size_t(depth) * 2, ' ');
  auto scalar = [](const Node& v) {
    switch (v.kind) {
      case Node::Text:
        return v.text;
      case Node::Number:
        return std::to_string(v.number);
      case Node::Flag:
        return std::string(v.flag ? "true" : "false");
      default:
        // Objects and lists have no one-line form. Callers ask isScalar first, so this branch just
        // gives the lambda a value for the remaining kinds.
        return std::string();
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
          // The test is <= so that a text ending in a line break still shows its empty last line.
          // For "a\r\nb\n" the loop prints "a" and "b", then comes round with at equal to the
          // size, prints an empty line and leaves through the break.
          while (at <= s.size()) {
            size_t nl = s.find('\n', at);
            std::string line = s.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            // Documents may use CR LF. The split is at the LF, so the CR left at the end of the
            // line is dropped here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            o += pad + "  | " + line + "\n";
            if (nl == std::string::npos) break;
            at = nl + 1;
          }
        } else {
          o += pad + k + ": " + s + "\n";
        }
      } else if ((v.kind == Node::List && v.items.empty()) || (v.kind == Node::Object && v.fields.empty())) {
        // An empty list or object gets a word, since a bare key with nothing under it would look
        // like output cut short.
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
        // List items that are objects are numbered from 1, which matches the "package 1" and
        // "language block 1" wording used in messages.
        o += pad + "[" + std::to_string(i + 1) + "]\n";
        Plain(v, o, depth + 1);
      }
    }
  }
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  // Two hex digits and the terminating zero that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// A file time (100 ns since 1601-01-01, UTC) in ISO 8601, with the
// fraction of a second only when there is one.
std::string IsoTime(uint64_t fileTime) {
  // Worked example for the whole method: file time 0 gives z = 584694, era 4, dayOfEra 306,
  // yearOfEra 0, dayOfYear 306, mp 10, day 1, month 1 and year 0 + 1600 + 1, printed as
  // 1601-01-01T00:00:00Z.
  const uint64_t seconds = fileTime / 10000000, fraction = fileTime % 10000000;
  const uint64_t ofDay = seconds % 86400;
  // Days since 0000-03-01, so that a leap day ends its year.
  const int64_t z = int64_t(seconds / 86400) + 584694;
  // The Gregorian calendar repeats after 400 years, which are 146097 days. z cannot be negative
  // because the file time is unsigned, so plain division rounds the right way.
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
  // 146096 - 100 + 4 - 1 = 145999, which gives year 399; without the last term it would be 146000
  // and give year 400, which the era does not have.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months are counted from March, so mp 0 is March and 10 is January. Five months from March on
  // have 31+30+31+30+31 = 153 days, and the formula spreads the days over the months by that
  // pattern without a table.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began the March before, so they belong to the next
  // calendar year.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  // The largest 64-bit file time falls near the year 60000. Its five-digit year, seven digits of
  // fraction and the Z still fit this buffer.
  char b[48];
  int n = std::snprintf(b, sizeof b, "%04lld-%02lld-%02lldT%02u:%02u:%02u", static_cast<long long>(year),
                        static_cast<long long>(month), static_cast<long long>(day), unsigned(ofDay / 3600),
                        unsigned(ofDay / 60 % 60), unsigned(ofDay % 60));
  // Padded to seven digits because the unit is 100 ns: a fraction of 5 is ".0000005", not ".5".
  if (fraction) n += std::snprintf(b + n, sizeof b - size_t(n), ".%07u", unsigned(fraction));
  std::snprintf(b + n, sizeof b - size_t(n), "Z");
  return b;
}

// The names that a description gives to numbered values; a value without
// one shows as its number.
const char* const kFolderNames[] = {"windows", "system", "program-files", "drive-root", "desktop", "documents"};
// Position is meaning here: the index into these arrays is the number stored in the package. A
// name put in the middle would relabel the values behind it.
const char* const kRootNames[] = {"HKCR", "HKCU", "HKLM", "HKU"};
// DisplayModeIs looks these up with kDisplayModeCount as the bound, so the number of names here
// and that constant must stay equal.
const char* const kDisplayModes[] = {"before-confirmation", "before-password", "before-search",
                                     "after-search",        "before-files",    "never"};

// The bound is tested before the array is read, so a value from a damaged or newer package shows
// as its number. Root 2 gives "HKLM", root 9 gives the number 9.
Node Named(uint64_t value, const char* const* names, uint64_t count) {
  return value < count ? Node::Str(names[value]) : Node::Num(value);
}
// 255 stands outside the table and means that no folder is named. The 6 is the length of
// kFolderNames and has to change with it.
Node FolderName(uint8_t i) { return i == 255 ? Node::Str("none") : Named(i, kFolderNames, 6); }
Node RootName(uint8_t i) { return Named(i, kRootNames, 4); }

// What "the package ends inside ..." names; a rule's fields depend on its kind.
const char* FieldLabel(PackageField field, uint8_t ruleKind) {
  // The same field of a rule has another meaning in a registry rule than in an INI or folder rule,
  // so the label needs the kind. OnFolderRules records that kind before it reports an error.
  const bool registry = ruleKind == kRuleRegistryValue;
  switch (field) {
    case PackageField::kMagic:
      return "the magic";
    case PackageField::kVersion:
      return "the version";
    case PackageField::kTitle:
      return "the title";
    case PackageField::kOldVersionName:
      return "the old version name";
    case PackageField::kNewVersionName:
      return "the new version name";
    case PackageField::kCopyright:
      return "the copyright";
    case PackageField::kPasswordFlag:
      return "the password flag";
    case PackageField::kPasswordDigest:
      return "the password digest";
    case PackageField::kDeleteBackupsDefault:
      return "the delete-backups default";
    case PackageField::kLanguageBlockCount:
      return "the language block count";
    case PackageField::kLanguageBlocks:
      return "the language blocks";
    case PackageField::kLanguageCodePage:
      return "a language block's code page";
    case PackageField::kLanguageFace:
      return "a font face";
    case PackageField::kLanguageFontSize:
      return "a font size";
    case PackageField::kLanguageText:
      return "a text";
    case PackageField::kDisplayMode:
      return "the display mode";
    case PackageField::kDocumentSetCount:
      return "the document set count";
    case PackageField::kDocumentSets:
      return "the document sets";
    case PackageField::kDocumentCodePage:
      return "a document set's code page";
    case PackageField::kDocument1:
      return "document 1";
    case PackageField::kDocument2:
      return "document 2";
    case PackageField::kDocument3:
      return "document 3";
    case PackageField::kConfirmFolder:
      return "the confirm-folder flag";
    case PackageField::kRuleCount:
      return "the folder rule count";
    case PackageField::kRuleKind:
      return "a rule kind";
    case PackageField::kRuleIndex:
      return registry ? "a rule's root" : "a rule's folder";
    case PackageField::kRuleLocation:
      return registry ? "a rule's subkey" : ruleKind == kRuleIniValue ? "a rule's file" : "a rule's path";
    case PackageField::kRuleName:
      return registry ? "a rule's value name" : "a rule's section";
    case PackageField::kRuleKey:
      return "a rule's key";
    case PackageField::kLookupCount:
      return "a lookup count";
    case PackageField::kLookupList:
      return "a lookup list";
    case PackageField::kLookupKind:
      return "a lookup kind";
    case PackageField::kLookupIndex:
      return "a lookup index";
    case PackageField::kLookupText:
      return "a lookup text";
    case PackageField::kLookupSlot:
      return "a lookup slot";
    case PackageField::kRunningKind:
      return "the running rule kind";
    case PackageField::kWindowTitle:
      return "the window title";
    case PackageField::kWindowClass:
      return "the window class";
    case PackageField::kExecutable:
      return "the executable name";
    case PackageField::kWaitFlag:
      return "the wait flag";
    case PackageField::kProgramToRun:
      return "the program to run";
    case PackageField::kNewDigestsFlag:
      return "the new-digests flag";
    case PackageField::kOption:
      return "an option";
    case PackageField::kVerifyMethod:
      return "the verify method";
    case PackageField::kCompressionFlag:
      return "the compression flag";
    case PackageField::kEntryCount:
      return "an entry count";
    case PackageField::kModifyTable:
      return "the modify table";
    case PackageField::kAddTable:
      return "the add table";
    case PackageField::kDeleteTable:
      return "the delete table";
    case PackageField::kEntryName:
      return "an entry name";
    case PackageField::kOldDigest:
      return "an old digest";
    case PackageField::kNewDigest:
      return "a new digest";
    case PackageField::kWriteTime:
      return "a write time";
    case PackageField::kDataOffset:
      return "a data offset";
    case PackageField::kDataSize:
      return "a data size";
    // The two values that name no field are listed in place of a default, so a compiler that
    // checks enum switches can point out a new field without a label. They fall through to the
    // general wording at the end.
    case PackageField::kNone:
    case PackageField::kCount:
      break;
  }
  return "the package";
}

// The layout of an update's difference data, by its version field (-1: unreadable).
// The layout of one entry's difference data; readable is false when it does
// not start as difference data.
void AddLayout(Node& e, bool readable, uint16_t version) {
  // The order of the tests matters: unreadable data has no version worth looking at, and the
  // extended test is reached only by versions above kDiffVersion. What neither test accepts is
  // "unknown", not an error.
  e.Add("layout", Node::Str(!readable                        ? "unreadable"
                            : version <= kDiffVersion        ? "standard"
                            : IsExtendedDiffVersion(version) ? "extended"
                                                             : "unknown"));
  if (readable) e.Add("layout_version", Node::Num(uint64_t(version)));
}

bool IsDoubleByte(uint32_t codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

// The chosen code page with the reason for it in words. PackageInfo::Read shows the two as
// code_page and code_page_from, so a reader can tell a given code page from a deduced one.
struct CodePageChoice {
  uint32_t CodePage = 932;
  std::string From;
};

// The code page that a package's names (header texts, rule texts, file
// names, documents and blocks of code page 0) were written in. The package
// does not record it: the builder writes them in its description's
// code_page. So: the one given; else, when every name is ASCII, the first
// language block's; else the first block whose code page reads every name,
// the double-byte ones (932, 936, 949, 950) tried before the single-byte
// ones, which read nearly any bytes. 932 is tried after the single-byte
// ones when no name holds a byte 0x81..0x9F: every full-width kana or sign and
// common kanji in 932 starts with one, Western text seldom has one, and
// Western letters do read as 932 (a-umlaut and c: one kanji). Else the first
// block's; without blocks, 932, the builder's default.
CodePageChoice ChooseCodePage(const std::vector<const std::string*>& names, const std::vector<uint32_t>& blocks,
                              uint32_t given) {
  // Zero means that none was given. A given code page wins without any check that the names can be
  // read in it.
  if (given) return {given, "--code-page"};
  bool ascii = true, leadBytes = false;
  for (const std::string* n : names)
    for (unsigned char c : *n) {
      ascii = ascii && c < 0x80;
      // One such byte in any name is enough to move 932 to the front rank. A name holding 0x83
      // does so; "caf" followed by 0xE9 does not.
      leadBytes = leadBytes || (c >= 0x81 && c <= 0x9F);
    }
  // A lower rank is tried earlier: 0 for double-byte pages, 1 for single-byte ones, 2 for 932
  // without lead bytes. With blocks 932 and 1252 and a name holding only 0xE9 above ASCII, 1252 is
  // tried first; once a 0x83 appears, 932 is.
  auto rank = [&](uint32_t cp) { return !IsDoubleByte(cp) ? 1 : cp == 932 && !leadBytes ? 2 : 0; };
  std::vector<size_t> order;  // indexes into blocks, in the order they are tried
  // Going through the blocks once per rank keeps the package's order among blocks of equal rank.
  // Blocks with code page 0 are left out, as they use the very code page that is being looked for.
  for (int r = 0; r <= 2; ++r)
    for (size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i] && rank(blocks[i]) == r) order.push_back(i);
  if (order.empty()) return {932, "the builder's default (no language block with a code page)"};
  size_t first = order.front();
  // Finds the lowest index again after the sorting by rank. With order {1, 0} the first block is
  // 0, although block 1 is tried first.
  for (size_t i : order) first = i < first ? i : first;
  // Blocks are numbered from 1 in the text shown. The index is the one in the whole block list, so
  // skipped blocks of code page 0 still count.
  auto block = [&](size_t i, const char* why) {
    return CodePageChoice{blocks[i], "language block " + std::to_string(i + 1) + " (" + why + ")"};
  };
  if (ascii) return block(first, "the names are ASCII");
  for (size_t i : order) {
    bool reads = true;
    std::string utf8;
    // The converted text is thrown away; what counts is whether every name converts. After the
    // first failure the remaining names are not tried for this block.
    for (const std::string* n : names) reads = reads && ToUtf8(*n, blocks[i], &utf8);
    if (reads) return block(i, "the names read in it");
  }
  return block(first, "the names read in no block's code page");
}

// Gathers pointers to the marked texts in the tree under n, so they can be looked at together and
// then changed in place. The pointers hold as long as no field or item is added to those nodes.
void CollectBytes(Node& n, std::vector<Node*>* out) {
  if (n.kind == Node::Text && n.packageBytes) out->push_back(&n);
  for (auto& field : n.fields) CollectBytes(field.second, out);
  for (Node& item : n.items) CollectBytes(item, out);
}

const Node* Field(const Node& n, const char* key) {
  for (const auto& [k, v] : n.fields)
    if (k == key) return &v;
  return nullptr;
}

// The order in which a package's fields are shown: the header's texts and
// choices first, with the description's names, then the long lists.
const char* const kPackageKeys[] = {"offset",
                                    "size",
                                    "version",
                                    "digest",
                                    "digest_ok",
                                    "title",
                                    "old_version",
                                    "new_version",
                                    "copyright",
                                    "code_page",
                                    "code_page_from",
                                    "password_md5",
                                    "delete_backups",
                                    "display_mode",
                                    "documents",
                                    "confirm_folder",
                                    "rule",
                                    "running",
                                    "program_to_run",
                                    "new_digests",
                                    "ignore_missing_old",
                                    "overwrite_existing",
                                    "ignore_missing_delete",
                                    "verify",
                                    "compression",
                                    "language",
                                    "header_size",
                                    "data_size",
                                    "tables",
                                    "error"};

// One package: its fields as the updater reads them, section by section.
// What a section that ends early did hold is still shown, with the error
// after it.
class PackageInfo final : private PackageWalk<PackageInfo> {
 public:
  // Copies nothing: data must stay alive and unchanged for as long as this object is used. size
  // runs to the end of the package, digest included, because OnStart finds the digest by counting
  // back from there.
  PackageInfo(const uint8_t* data, uint64_t size, uint32_t codePage)
      : data_(data),
        size_(size),
        givenCodePage_(codePage),
        memory_(data, size),
        header_(memory_, 0, PackageHeaderLimit(0, size)),
        reader_(header_) {}

  // Meant to be called once per object: it moves the collected fields out and leaves the verdict
  // for Problem and Damaged, which have nothing to say before it. absOffset is only shown; reading
  // goes by the data given to the constructor.
  Node Read(uint64_t absOffset);
  // The first thing wrong with the package, for the verdict; empty when
  // none. Damaged() tells a damaged package from one of a newer version.
  const std::string& Problem() const { return problem_; }
  // Has a meaning only when Problem is not empty, since it starts out true. The one case that
  // clears it is a version newer than the tool reads.
  bool Damaged() const { return damaged_; }

 private:
  // The walk's base class calls the hooks below, which are private like the inheritance itself, so
  // it has to be a friend.
  friend class PackageWalk<PackageInfo>;

  // Creates the slot as an empty object if it is not there yet. The reference stays good while
  // other slots are added, because a map does not move its elements.
  Node& Slot(const char* key) { return slots_[key]; }
  void Set(const char* key, Node v) { slots_[key] = std::move(v); }
  ResultCode Ended() {
    // Takes the field name from where the reader stopped, so it has to be called straight after
    // the failed read, before the reader is used again.
    Set("error", Node::Str(std::string("the package ends inside ") + FieldLabel(reader_.Stopped(), ruleKind_)));
    return kResultReadFailed;
  }
  // A text in the package's code page.
  static Node Text(const char* bytes, size_t length) { return Node::Bytes(std::string(bytes, length)); }
  static Node Text(const ShortText& text) { return Text(text.Text, text.Length); }
  // A text in the given code page; 0: the package's.
  static Node TextIn(uint32_t codePage, const std::string& bytes) {
    // A text with a code page of its own can be converted at once. One with code page 0 has to
    // wait until Read has chosen the package's code page from all the names.
    return codePage ? Node::Str(Readable(bytes, codePage)) : Node::Bytes(bytes);
  }

  // The walk's hooks, in file order; each that stops sets the error.
  ResultCode OnStart(const PackageStart& start, ResultCode read);
  // In hooks with a "read" parameter the walk has already done the reading, and the result is
  // passed in. OnLanguageBlock, OnDocuments, OnFolderRules and OnEntry have none and must read
  // their part themselves, or the next hook would start at the wrong place in the file.
  ResultCode OnNames(const PackageNames& names, ResultCode read);
  ResultCode OnLanguageSection(const LanguageSection& section, ResultCode read);
  ResultCode OnLanguageBlock(uint16_t index);
  ResultCode OnDisplayMode(uint8_t mode, ResultCode read);
  ResultCode OnDocuments(DocumentPlace place);
  ResultCode OnLeadingHeader(ResultCode read);
  ResultCode OnFolderSection(const FolderSection& section, ResultCode read);
  ResultCode OnFolderRules(uint8_t count);
  ResultCode OnRunningRule(const RunningRule& rule, ResultCode read);
  ResultCode OnProgramToRun(const ShortText& program, ResultCode read);
  ResultCode OnTableOptions(const TableOptions& options, ResultCode read);
  ResultCode OnTableCounts(const uint32_t counts[kTableCount], ResultCode read);
  ResultCode OnTable(PackageTable table, uint32_t count, ResultCode fits);
  ResultCode OnEntry(PackageTable table, uint32_t index);

  void DisplayModeIs(uint8_t mode);
  Node Block(const LanguageBlock& block);
  Node Rule(const FolderRule& rule) const;
  Node Lookup(const LookupEntry& e) const;
  void AddPlace(Node& n, bool registry, uint8_t index, const ShortText& location, const ShortText& name,
                const ShortText& key) const;
  Node Running(const RunningRule& rule) const;
  Node Entry(PackageTable table, const FileEntry& entry, uint8_t nameLength) const;
  void Judge(const Node& pkg);

  const uint8_t* data_;
  uint64_t size_;
  uint32_t givenCodePage_;  // 0: decided from the language blocks
  // This member, header_ and reader_ are built on one another, and members are initialized in the
  // order of their declaration. Reordering these three lines would hand a stream to the next one
  // before it exists.
  MemoryStream memory_;
  BoundedStream header_;  // the package up to its digest, as the updater reads it
  PackageReader reader_;
  uint8_t ruleKind_ = 0;  // the kind of the rule being read
  // Holds the code page of every block shown, zeros included, so that index + 1 is the block
  // number that ChooseCodePage names.
  std::vector<uint32_t> blockPages_;
  // Points into the "tables" slot. Adding the next table may move the lists, so OnTable sets it
  // anew each time and OnEntry uses only the current one.
  Node* tableList_ = nullptr;  // the entries of the table being read
  uint64_t dataTotal_ = 0;
  // Hooks may fill these in any order, and the map would sort them by key; the order shown comes
  // from kPackageKeys.
  std::map<std::string, Node> slots_;
  std::string problem_;
  bool damaged_ = true;
};

Node PackageInfo::Read(uint64_t absOffset) {
  Set("offset", Node::Num(absOffset));
  Set("size", Node::Num(size_));
  // The sizes are shown only after a complete walk. The stream then stands behind the last table
  // entry, so its position is the size of the header; after an early stop it would be just the
  // place of the error.
  if (Walk(reader_) == kResultOk) {
    Set("header_size", Node::Num(header_.Seek(0, kSeekCurrent)));
    Set("data_size", Node::Num(dataTotal_));
  }

  // The texts in the package's code page, once every one has been read.
  if (slots_.count("title")) {
    // The title is the first text stored in the package's code page, so without it there is
    // nothing to convert and no code page to report.
    std::vector<Node*> texts;
    for (auto& [key, node] : slots_) CollectBytes(node, &texts);
    std::vector<const std::string*> names;
    // These point at the very strings that are replaced below, so the choice must be finished
    // before the first text is converted.
    for (const Node* t : texts) names.push_back(&t->text);
    const CodePageChoice choice = ChooseCodePage(names, blockPages_, givenCodePage_);
    for (Node* t : texts) {
      t->text = Readable(t->text, choice.CodePage);
      t->packageBytes = false;
    }
    Set("code_page", Node::Num(choice.CodePage));
    Set("code_page_from", Node::Str(choice.From));
  }
  Node pkg;
  // A slot whose key is missing from kPackageKeys is dropped silently here. A new Set therefore
  // needs its key in that array too.
  for (const char* key : kPackageKeys) {
    auto it = slots_.find(key);
    if (it != slots_.end()) pkg.Add(key, std::move(it->second));
  }
  // Comes after the conversion, so that an entry name quoted in the problem is already UTF-8.
  Judge(pkg);
  return pkg;
}

// The most telling problem: where reading stopped, then an entry whose data
// lies outside, then a digest that does not match (a package cut short has
// a wrong digest as well).
void PackageInfo::Judge(const Node& pkg) {
  if (const Node* error = Field(pkg, "error")) {
    problem_ = error->text;
    return;
  }
  if (const Node* tables = Field(pkg, "tables"))
    for (const auto& [name, list] : tables->fields)
      for (const Node& entry : list.items)
        if (const Node* error = Field(entry, "error")) {
          // The result reads like "modify entry app.exe: the data lies outside the package". The
          // first such entry ends the search, in the order modify, add, delete.
          const Node* entryName = Field(entry, "name");
          problem_ = name + " entry " + (entryName ? entryName->text : std::string()) + ": " + error->text;
          return;
        }
  // The field is absent when the package is too short to hold a digest; then nothing is said about
  // a mismatch.
  const Node* digestOk = Field(pkg, "digest_ok");
  if (digestOk && !digestOk->flag) problem_ = "the digest does not match the package's bytes";
}

ResultCode PackageInfo::OnStart(const PackageStart& start, ResultCode rc) {
  // When reading stopped inside the magic, its four bytes are not complete and must not be
  // compared. Later failures wait until the magic has been tested, so a foreign file is called
  // "not a package" and not a package cut short.
  if (rc != kResultOk && reader_.Stopped() == PackageField::kMagic) return Ended();
  const std::string magic(start.Magic, sizeof start.Magic);
  if (magic != "WYM ") {
    Set("error", Node::Str("not a package: the magic is \"" + Readable(magic, 1252) + "\""));
    return kResultReadFailed;
  }
  if (rc == kResultReadFailed) return Ended();
  Set("version", Node::Num(Version()));
  // A read failure was dealt with above, so what is left here is a version the reader refuses.
  // That is no damage, and the verdict then goes without the word "damaged".
  if (rc != kResultOk) {
    Set("error", Node::Str("package version " + std::to_string(Version()) + " is newer than this tool reads (" +
                           std::to_string(kMaxPackageVersion) + " at most)"));
    damaged_ = false;
    return rc;
  }
  // Without this test the subtraction below would wrap for a package shorter than its digest and
  // point far outside the data.
  if (size_ >= kPackageDigestSize) {
    const uint8_t* stored = data_ + size_ - kPackageDigestSize;
    // The stored digest is the last part of the package and covers all bytes before it. A mismatch
    // does not stop the walk, so the fields are still shown.
    tools::Digest want = tools::Md5Of(data_, size_t(size_ - kPackageDigestSize));
    Set("digest", Node::Str(Hex(stored, kPackageDigestSize)));
    Set("digest_ok", Node::Bool(std::memcmp(want.data(), stored, kPackageDigestSize) == 0));
  }
  return kResultOk;
}

ResultCode PackageInfo::OnNames(const PackageNames& names, ResultCode rc) {
  const ShortText* const texts[] = {&names.Title, &names.OldVersionName, &names.NewVersionName, &names.Copyright};
  const char* const keys[] = {"title", "old_version", "new_version", "copyright"};
  // FieldsRead counts in file order, the four texts first. With FieldsRead 2 the title and the old
  // version are shown, and the missing ones are left out, not shown as empty.
  for (uint32_t i = 0; i < 4 && i < names.FieldsRead; ++i) Set(keys[i], Text(*texts[i]));
  // Six fields means that the flag and the digest were both read. Without a password the field is
  // left out altogether.
  if (names.FieldsRead == 6 && names.PasswordFlag == 1) Set("password_md5", Node::Str(Hex(names.PasswordDigest, 16)));
  return rc != kResultOk ? Ended() : kResultOk;
}

ResultCode PackageInfo::OnLanguageSection(const LanguageSection& section, ResultCode rc) {
  if (rc != kResultOk) return Ended();
  // A value other than 0 or 1 is shown as its number, so an odd byte is visible and not folded
  // into true or false.
  Set("delete_backups", section.DeleteBackupsDefault <= 1 ? Node::Bool(section.DeleteBackupsDefault == 1)
                                                          : Node::Num(section.DeleteBackupsDefault));
  // Made even when no block follows, so that the output says "none" or [] and does not leave the
  // section out.
  Slot("language") = Node::Arr();
  return kResultOk;
}

ResultCode PackageInfo::OnLanguageBlock(uint16_t) {
  LanguageBlock block;
  const ResultCode rc = reader_.ReadLanguageBlock(Version(), &block);
  // Looks at what was read before it looks at the result: a block that breaks off in the middle is
  // still shown, as long as its code page was read.
  if (block.FieldsRead > 0) {
    blockPages_.push_back(block.CodePage);
    Slot("language").Push(Block(block));
  }
  return rc != kResultOk ? Ended() : kResultOk;
}

// A language block as far as it was read; its texts are in its own code
// page (0: the package's).
Node PackageInfo::Block(const LanguageBlock& block) {
  Node b;
  b.Add("code_page", Node::Num(block.CodePage));
  if (block.FieldsRead >= 2) b.Add("face", TextIn(block.CodePage, std::string(block.Face.Text, block.Face.Length)));
  // The later fields are added only as far as reading got, so an unread text never shows as an
  // empty one. When reading stops right after the font size, "texts" is an empty object.
  if (block.FieldsRead >= 3) {
    b.Add("size", Node::Num(block.FontSize));
    Node texts;
    for (uint32_t k = 0; k < block.TextsRead(); ++k) {
      const ShortText& t = block.Texts[k];
      // The keys are the text's number counted from 1000: the first text is "1000", the third
      // "1002".
      texts.Add(std::to_string(1000 + k), TextIn(block.CodePage, std::string(t.Text, t.Length)));
    }
    b.Add("texts", std::move(texts));
  }
  return b;
}

// The display mode, and the list its documents go into.
void PackageInfo::DisplayModeIs(uint8_t mode) {
  Set("display_mode", Named(mode, kDisplayModes, kDisplayModeCount));
  // Starts the list afresh, so calling this after OnDocuments would drop the sets gathered there.
  Slot("documents") = Node::Arr();
}

ResultCode PackageInfo::OnDisplayMode(uint8_t mode, ResultCode rc) {
  if (rc != kResultOk) return Ended();
  DisplayModeIs(mode);
  return kResultOk;
}

// Packages without a display mode show their first document before the search.
ResultCode PackageInfo::OnLeadingHeader(ResultCode rc) {
  if (rc == kResultOk && Version() < kDisplayModeVersion) DisplayModeIs(kShowBeforeSearch);
  return rc;
}

// Every document set, each in its own code page (0: the package's).
ResultCode PackageInfo::OnDocuments(DocumentPlace) {
  Node& list = Slot("documents");
  uint16_t count = 0;
  if (reader_.ReadDocumentSetCount(Version(), &count) != kResultOk) return Ended();
  static const char* const kNames[kMaxDocuments] = {"notice", "success", "failure"};
  for (uint16_t i = 0; i < count; ++i) {
    DocumentSet set;
    // Sets read so far are already in the slot and stay visible. The set that fails is not shown
    // in part, unlike a language block.
    if (reader_.ReadDocumentSet(Version(), DocumentChoice(), &set) != kResultOk) return Ended();
    Node node;
    node.Add("code_page", Node::Num(set.CodePage));
    for (uint32_t k = 0; k < set.Count; ++k)
      node.Add(kNames[k], TextIn(set.CodePage, set.Doc[k] ? std::string(set.Doc[k], set.Length[k]) : std::string()));
    list.Push(std::move(node));
  }
  return kResultOk;
}

ResultCode PackageInfo::OnFolderSection(const FolderSection& folder, ResultCode rc) {
  if (rc != kResultOk) return Ended();
  // Only the value 1 counts as set; any other shows as false. The flags in OnTableOptions follow
  // the same rule.
  Set("confirm_folder", Node::Bool(folder.ConfirmFolder == 1));
  Slot("rule") = Node::Arr();
  return kResultOk;
}

ResultCode PackageInfo::OnFolderRules(uint8_t count) {
  Node& rules = Slot("rule");
  for (uint32_t i = 0; i < count; ++i) {
    FolderRule rule;
    const ResultCode rc = reader_.ReadFolderRule(Version(), &rule);
    // Stored before the result is tested, because Ended words the field by this kind. A registry
    // rule cut off in its location gives "the package ends inside a rule's subkey"; with the kind
    // of the rule before, it could say "a rule's file".
    ruleKind_ = rule.Kind;
    if (rc != kResultOk) return Ended();
    rules.Push(Rule(rule));
  }
  return kResultOk;
}

ResultCode PackageInfo::OnRunningRule(const RunningRule& running, ResultCode rc) {
  if (rc != kResultOk) return Ended();
  Set("running", Running(running));
  return kResultOk;
}

ResultCode PackageInfo::OnProgramToRun(const ShortText& program, ResultCode rc) {
  if (rc != kResultOk) return Ended();
  Set("program_to_run", Text(program));
  return kResultOk;
}

ResultCode PackageInfo::OnTableOptions(const TableOptions& options, ResultCode rc) {
  if (rc != kResultOk) return Ended();
  Set("new_digests", Node::Bool(options.HasNewDigests == 1));
  Set("ignore_missing_old", Node::Bool(options.IgnoreMissingOld == 1));
  Set("overwrite_existing", Node::Bool(options.OverwriteExisting == 1));
  Set("ignore_missing_delete", Node::Bool(options.IgnoreMissingDelete == 1));
  // The method also decides how Entry names the digests of each file, so an unknown value shows as
  // its number here and its digests go under the date_size names there.
  Set("verify", options.VerifyMethod == 0   ? Node::Str("md5")
                : options.VerifyMethod == 1 ? Node::Str("date-size")
                                            : Node::Num(options.VerifyMethod));
  Set("compression", Node::Str(options.DataCompressed == 1 ? "zlib" : "none"));
  return kResultOk;
}

Node PackageInfo::Rule(const FolderRule& rule) const {
  Node r;
  // An unknown rule is sent to the default by way of 0xFF, whatever its number is, and is then
  // shown with that number alone. No real rule kind may have the value 0xFF.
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
      r.Add("folder", FolderName(rule.Index));
      r.Add("path", Text(rule.Location));
      break;
    case kRuleLookupList: {
      r.Add("kind", Node::Str("lookup"));
      Node entries = Node::Arr();
      for (const LookupEntry& e : rule.Lookups) entries.Push(Lookup(e));
      r.Add("lookup", std::move(entries));
      break;
    }
    default:  // passed over by the updater
      r.Add("kind", Node::Num(rule.Kind));
      break;
  }
  return r;
}

Node PackageInfo::Lookup(const LookupEntry& e) const {
  Node n;
  // Only a registry lookup gets the root, key and value fields. A kind that is not known shows as
  // its number and its place is printed in the INI form.
  n.Add("kind", e.Kind == kLookupRegistryValue ? Node::Str("registry")
                : e.Kind == kLookupIniValue    ? Node::Str("ini")
                                               : Node::Num(e.Kind));
  AddPlace(n, e.Kind == kLookupRegistryValue, e.Index, e.Location, e.Name, e.Key);
  n.Add("slot", Node::Num(e.Slot));
  return n;
}

// A registry value (root, key, value) or an INI entry (folder, file,
// section, key), as rules and lookups name them.
void PackageInfo::AddPlace(Node& n, bool registry, uint8_t index, const ShortText& location, const ShortText& name,
                           const ShortText& key) const {
  if (registry) {
    n.Add("root", RootName(index));
    // "key" means two things in the output: for a registry value it is the subkey, taken from the
    // location, and for an INI entry it is the name inside the section. The key argument is not
    // used for a registry value.
    n.Add("key", Text(location));
    n.Add("value", Text(name));
  } else {
    n.Add("folder", FolderName(index));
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
    // With no running rule, or one of an unknown kind, there is nothing to show but the kind.
    n.Add("kind", rule.Kind == kRunningNone ? Node::Str("none") : Node::Num(rule.Kind));
  }
  return n;
}

ResultCode PackageInfo::OnTableCounts(const uint32_t[kTableCount], ResultCode rc) {
  if (rc != kResultOk) return Ended();
  // Just creates the empty object, so that a package that fails at its first table still shows the
  // "tables" section.
  Slot("tables");
  return kResultOk;
}

ResultCode PackageInfo::OnTable(PackageTable table, uint32_t, ResultCode fits) {
  if (fits != kResultOk) return Ended();
  // Indexed by the PackageTable value, so these names must stand in the order of that enum.
  static const char* const kTableNames[kTableCount] = {"modify", "add", "delete"};
  tableList_ = &Slot("tables").Add(kTableNames[table], Node::Arr());
  return kResultOk;
}

ResultCode PackageInfo::OnEntry(PackageTable table, uint32_t) {
  FileEntry entry;
  uint8_t nameLength = 0;
  if (ReadEntry(table, &entry, &nameLength) != kResultOk) return Ended();
  // Deleted files carry no data, so only the modify and add tables count toward data_size.
  if (table != kDeleteTable) dataTotal_ += entry.DataSize;
  tableList_->Push(Entry(table, entry, nameLength));
  return kResultOk;
}

Node PackageInfo::Entry(PackageTable table, const FileEntry& entry, uint8_t nameLength) const {
  // With another verify method the same 16 bytes hold something other than an MD5, so the key is
  // changed to keep a reader from comparing them with one.
  const bool md5 = Options().VerifyMethod == 0;
  Node e;
  e.Add("name", Text(entry.Name.data(), nameLength));
  if (table != kAddTable) e.Add(md5 ? "old_md5" : "old_date_size", Node::Str(Hex(entry.OldDigest, 16)));
  // An entry for a deleted file ends here: it has a name and an old digest, but no write time,
  // offset or size worth showing.
  if (table == kDeleteTable) return e;
  if (Options().HasNewDigests == 1) e.Add(md5 ? "new_md5" : "new_date_size", Node::Str(Hex(entry.NewDigest, 16)));
  e.Add("write_time", Node::Str(IsoTime(entry.WriteTime.Value())));
  e.Add("data_offset", Node::Num(entry.DataOffset));
  e.Add("data_size", Node::Num(entry.DataSize));
  if (!EntryDataInside(entry, table, Options().DataCompressed == 1, size_))
    e.Add("error", Node::Str("the data lies outside the package"));
  else if (table == kModifyTable) {
    uint16_t version = 0;
    // Reads straight from the package's bytes at the entry's offset, so it may run only once
    // EntryDataInside has accepted that range. The "else if" is what guarantees this.
    const bool readable = encoder::PeekDiffVersion(data_ + entry.DataOffset, size_t(entry.DataSize),
                                                   Options().DataCompressed == 1, &version);
    AddLayout(e, readable, version);
  }
  return e;
}

// What is wrong with a file, for the one line on standard error.
struct Verdict {
  std::string text;  // empty: nothing
  bool damaged = true;
  void Note(const std::string& what, bool isDamage = true) {
    // The first problem stays and later ones are ignored. Noting an empty text changes nothing
    // that matters, because the next real problem sets both members; RunInfo counts on this for a
    // package without one.
    if (!text.empty()) return;
    text = what;
    damaged = isDamage;
  }
};

// The packages of a batch table (LUMP: 32-bit offsets and sizes, LMP2:
// 64-bit ones); the verdict names the first package that is damaged or
// lies outside the file.
void ReadBatch(const Bytes& file, uint64_t base, ContainerKind kind, uint32_t codePage, Node& root, Node& packages,
               Verdict* verdict) {
  // The stream begins at the container, behind the updater if there is one. base must not be
  // greater than the file size, which RunInfo has made sure of by finding the magic there.
  MemoryStream stream(file.data() + base, file.size() - base);
  stream.Seek(4, kSeekBegin);  // behind the magic
  BatchTable table;
  ReadBatchTable(stream, kind, false, &table);
  if (kind == ContainerKind::kBatch64 && table.Stopped != BatchField::kVersion)
    root.Add("container_version", Node::Num(table.Version));
  // Indexed by the BatchField value where reading stopped. The first element belongs to kNone and
  // is never used, because of the test below.
  static const char* const kEnds[] = {nullptr, "the container version", "the package count", "an offset", "a size"};
  if (table.Stopped != BatchField::kNone) {
    const std::string error = std::string("the container ends inside ") + kEnds[int(table.Stopped)];
    root.Add("error", Node::Str(error));
    // Reading goes on with the packages whose places were read before the table broke off, so they
    // are still shown. This note comes first and so remains the verdict.
    verdict->Note(error);
  }
  const std::vector<PackageRecord>& places = table.Packages;
  for (size_t i = 0; i < places.size(); ++i) {
    const uint64_t off = places[i].Offset, size = places[i].Size;
    const std::string which = "package " + std::to_string(i + 1) + ": ";
    // Batch offsets are absolute in the self-extracting file.
    uint64_t at = base ? off : off >= kSelfExtractOffset ? off - kSelfExtractOffset : ~uint64_t(0);
    // For a bare container, at is the stored offset less the updater's size: kSelfExtractOffset +
    // 100 becomes 100. A smaller offset became the largest 64-bit value, which lies in no file.
    // The pointer into the file below is formed only after this test has passed.
    if (!PackageInside(at, size, file.size())) {
      Node p;
      p.Add("offset", Node::Num(off));
      p.Add("size", Node::Num(size));
      p.Add("error", Node::Str("the package lies outside the file"));
      packages.Push(std::move(p));
      verdict->Note(which + "the package lies outside the file");
      continue;
    }
    PackageInfo info(file.data() + at, size, codePage);
    // Passes the offset as the table stores it, so for a bare container the "offset" shown is
    // larger than the package's place in this file.
    packages.Push(info.Read(off));
    if (!info.Problem().empty()) verdict->Note(which + info.Problem(), info.Damaged());
  }
}

// What the updater program in front says of itself: the execution level,
// the version resource's texts, the icon's sizes.
Node UpdaterInfo(const Bytes& file) {
  Node n;
  tools::ImageIdentity id;
  std::string error;
  // Takes the updater alone, without the container. The caller asks for this only when a container
  // was found at kSelfExtractOffset, so the file is at least that long.
  const Bytes image(file.begin(), file.begin() + ptrdiff_t(kSelfExtractOffset));
  // An updater for another system does not start with MZ. It is reported as such, and that does
  // not count as damage.
  if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') {
    n.Add("kind", Node::Str("not a Windows program"));
    return n;
  }
  if (!tools::ReadIdentity(image, &id, &error)) {
    n.Add("error", Node::Str(error));
    return n;
  }
  n.Add("execution_level", Node::Str(id.ExecutionLevel.empty() ? "(no manifest)" : id.ExecutionLevel));
  const uint16_t* v = id.FileVersion;
  n.Add("file_version", Node::Str(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                                  std::to_string(v[3])));
  for (const auto& [key, value] : id.Strings) n.Add(key.c_str(), Node::Str(value));
  Node icons = Node::Arr();
  for (const auto& [w, h] : id.IconSizes) icons.Push(Node::Str(std::to_string(w) + "x" + std::to_string(h)));
  n.Add("icon", std::move(icons));
  uint32_t stored = 0, computed = 0;
  // Uses the whole file and not just the updater's part, since the checksum of a Windows program
  // covers what is appended to it as well.
  if (tools::ImageChecksums(file, &stored, &computed)) n.Add("checksum_ok", Node::Bool(stored == computed));
  return n;
}

}  // namespace

// Returns 0 when nothing is wrong, 1 when the file cannot be read, is not recognized or has a
// problem, and 2 for a code page the system lacks. A damaged file is still printed in full to
// standard output; just the one-line verdict goes to standard error.
int RunInfo(const InfoArgs& args) {
  const std::string& path = args.Path;
  if (args.CodePage) {
    std::string probe;
    // Converting one letter is enough to learn whether the system knows the code page, and doing
    // it before the file is read reports a wrong option at once.
    if (!Recode("A", args.CodePage, 65001, &probe)) {
      std::fprintf(stderr, "wym: --code-page %u: this system has no such code page\n", unsigned(args.CodePage));
      return 2;
    }
  }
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
  auto kindAt = [&](uint64_t at) {
    // The length is tested first, so a file shorter than four bytes, or one that ends before the
    // updater's size, is unknown and is not read past its end.
    return at + 4 <= file.size() ? ContainerKindOf(reinterpret_cast<const char*>(file.data() + at))
                                 : ContainerKind::kUnknown;
  };
  ContainerKind kind = kindAt(0);
  // The start of the file is tried first. A base of 0 afterwards means a bare package or
  // container, and the code below uses it as that flag.
  if (kind == ContainerKind::kUnknown) {
    kind = kindAt(kSelfExtractOffset);
    if (kind == ContainerKind::kUnknown) {
      std::fprintf(stderr, "wym: %s: neither a package, a container nor a self-extracting file\n", path.c_str());
      return 1;
    }
    base = kSelfExtractOffset;
    root.Add("kind", Node::Str("self-extracting file"));
    root.Add("stub_size", Node::Num(kSelfExtractOffset));
  } else {
    root.Add("kind", Node::Str(kind == ContainerKind::kPackage ? "package" : "batch container"));
  }
  root.Add("container", Node::Str(std::string(reinterpret_cast<const char*>(file.data() + base), 4)));
  if (base) root.Add("updater", UpdaterInfo(file));
  // A signed file's certificate table lies behind the container, which ends where it begins.
  uint64_t end = file.size(), tableAt = 0, tableSize = 0;
  if (base && tools::CertificateTable(file, &tableAt, &tableSize) && tableAt >= base) {
    // A package's digest is looked for at its very end, so the signature behind it has to be cut
    // off or the digest would not match. The test that the table lies at or after base keeps end -
    // base from wrapping.
    end = tableAt;
    const std::string signer = SignerOf(file.data() + tableAt, size_t(tableSize));
    root.Add("signed_by", Node::Str(signer.empty() ? "(a certificate table that names no signer)" : signer));
  }
  Node packages = Node::Arr();
  Verdict verdict;
  if (kind == ContainerKind::kPackage) {
    PackageInfo info(file.data() + base, end - base, args.CodePage);
    packages.Push(info.Read(base));
    verdict.Note(info.Problem(), info.Damaged());
  } else {
    ReadBatch(file, base, kind, args.CodePage, root, packages, &verdict);
  }
  // A batch's plan, as its packages' names and sizes lead a user of each version.
  std::vector<PlanRow> plan;
  uint64_t packagesTotal = 0;
  if (kind != ContainerKind::kPackage) {
    std::vector<std::string> oldNames, newNames;
    std::vector<uint64_t> sizes;
    for (const Node& p : packages.items) {
      const Node* from = p.Field("old_version");
      const Node* to = p.Field("new_version");
      const Node* size = p.Field("size");
      // A package that broke off before its version names has no place in the plan. Skipping it as
      // a whole keeps the three vectors the same length, with one index for one package.
      if (!from || !to || !size) continue;
      oldNames.push_back(from->text);
      newNames.push_back(to->text);
      sizes.push_back(size->number);
      packagesTotal += size->number;
    }
    plan = PlanFromPackages(oldNames, newNames, sizes);
  }
  // Counted before the list is moved into the root, since it may not be read afterwards.
  const size_t packageCount = packages.items.size();
  root.Add("packages", std::move(packages));
  std::string out;
  if (args.Json) {
    // A single package has no plan, and neither has a batch without one usable package; the key is
    // then left out.
    if (!plan.empty()) {
      Node rows = Node::Arr();
      for (const PlanRow& r : plan) {
        Node row;
        row.Add("from", Node::Str(r.From));
        row.Add("steps", Node::Num(r.Steps));
        row.Add("bytes", Node::Num(r.Bytes));
        row.Add("path", Node::Str(r.Path));
        rows.Push(std::move(row));
      }
      root.Add("plan", std::move(rows));
    }
    Json(root, out, 0);
    out += "\n";
  } else {
    Plain(root, out, 0);
    // The text form takes the plan as a finished table, while the JSON form builds its rows as
    // nodes, with steps and bytes as numbers.
    if (!plan.empty()) out += "plan:\n" + FormatPlanTable(plan, packagesTotal, packageCount);
  }
  // Written by length and not as a C string, so a zero byte inside a text of the package cannot
  // cut the output short.
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Flushed before the verdict goes to standard error, so the two come out in this order when both
  // lead to the same terminal or file.
  std::fflush(stdout);
  if (verdict.text.empty()) return 0;
  std::fprintf(stderr, "wym: %s: %s%s\n", path.c_str(), verdict.damaged ? "damaged: " : "", verdict.text.c_str());
  return 1;
}

}  // namespace wym::cli
