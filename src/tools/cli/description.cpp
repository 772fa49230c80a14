// Turns a TOML description into a LoadedDescription. LoadDescription reads and parses the bytes,
// lets Read walk the root table through a Reader, then sorts the complaints by line and hands the
// result over only if there are none. Reader's getters add to a shared error list and return a
// default, so the walk goes on after a bad value. The order in Read matters: version and code page
// come first because later limits and conversions use them, rules come before the identity, and
// language blocks before documents.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "model/package_format.h"
#include "model/run_state.h"
#include "tools/cli/codepage.h"
#include "tools/cli/description.h"
#include "tools/cli/host.h"
#include "tools/writer/languages.h"

namespace wym::cli {

namespace fs = std::filesystem;
using tools::FolderRuleDescription;
using tools::LookupEntryDescription;

namespace {

constexpr size_t kFaceMax = 31;  // the platform's font description holds 31 characters

// Reads values out of the parsed file; every complaint names the file, the
// line of the value (when it has one) and the field. A complaint does not
// stop the reading: the value reads as its default and the next one is
// judged, so that one run names every problem of the file.
class Reader {
 public:
  // Keeps pointers to the root table and to both lists, without owning them, so these must outlive
  // the reader.
  Reader(std::string file, const toml::table& root, std::vector<std::string>* errors,
         std::vector<std::string>* warnings)
      : file_(std::move(file)), root_(&root), errors_(errors), warnings_(warnings) {}

  void Fail(const std::string& field, const std::string& message, const toml::node* at = nullptr) const {
    errors_->push_back(Where(at) + (field.empty() ? "" : field + ": ") + message);
  }
  void Warn(const std::string& field, const std::string& message, const toml::node* at = nullptr) const {
    warnings_->push_back(Where(at) + (field.empty() ? "" : field + ": ") + message);
  }

  // A misspelled optional key would otherwise read silently as its default. Only the keys of t
  // itself are judged, so a nested table needs its own call with its own list. With where
  // "rule[2]", a key "knd" is told as "rule[2].knd: unknown key".
  void AllowOnly(const toml::table& t, const std::string& where, std::initializer_list<const char*> keys) const {
    std::set<std::string> allowed(keys.begin(), keys.end());
    for (const auto& [k, v] : t) {
      std::string key(k.str());
      if (!allowed.count(key)) Fail(where.empty() ? key : where + "." + key, "unknown key", &v);
    }
  }

  static std::string Field(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
  }

  // An absent key gives def without a complaint; callers that need the value test for that
  // themselves. A value of another type is a complaint and gives def too.
  std::string Utf8(const toml::table& t, const std::string& where, const char* key, const std::string& def = "") const {
    const toml::node* n = t.get(key);
    if (!n) return def;
    if (!n->is_string()) {
      Fail(Field(where, key), "must be a string", n);
      return def;
    }
    return n->as_string()->get();
  }

  // A text in the package's code page, at most max bytes.
  std::string Text(const toml::table& t, const std::string& where, const char* key, uint32_t codePage, size_t max = 255,
                   const std::string& def = "") const {
    // The default is converted and measured like a written value. For an absent key t.get(key) is
    // null, and a complaint then carries no line number.
    std::string utf8 = Utf8(t, where, key, def);
    return Convert(utf8, Field(where, key), codePage, max, t.get(key));
  }

  std::string Convert(const std::string& utf8, const std::string& field, uint32_t codePage, size_t max,
                      const toml::node* at) const {
    std::string out;
    if (!FromUtf8(utf8, codePage, &out)) {
      Fail(field, "has characters that code page " + std::to_string(codePage) + " cannot hold", at);
      return "";
    }
    // The limit counts bytes after conversion, not characters: 128 two-byte characters in code
    // page 932 make 256 bytes and do not fit 255. A text that is too long is refused whole, since
    // cutting it could split a character.
    if (out.size() > max) {
      Fail(field,
           "is " + std::to_string(out.size()) + " bytes long in code page " + std::to_string(codePage) + "; at most " +
               std::to_string(max) + " fit",
           at);
      return "";
    }
    return out;
  }

  // Both bounds are inclusive, and a value outside them reads as def instead of being clamped.
  // Callers cast the result to narrower types and rely on lo and hi for that; def itself is not
  // checked, so it has to fit as well.
  int64_t Int(const toml::table& t, const std::string& where, const char* key, int64_t def, int64_t lo,
              int64_t hi) const {
    const toml::node* n = t.get(key);
    if (!n) return def;
    if (!n->is_integer()) {
      Fail(Field(where, key), "must be an integer", n);
      return def;
    }
    int64_t v = n->as_integer()->get();
    if (v < lo || v > hi) {
      Fail(Field(where, key), "must lie between " + std::to_string(lo) + " and " + std::to_string(hi), n);
      return def;
    }
    return v;
  }

  bool Bool(const toml::table& t, const std::string& where, const char* key, bool def) const {
    const toml::node* n = t.get(key);
    if (!n) return def;
    if (!n->is_boolean()) {
      Fail(Field(where, key), "must be true or false", n);
      return def;
    }
    return n->as_boolean()->get();
  }

  // A name from a list, or the number of one of them: any other number
  // would be read by the updater as something the description does not say.
  uint8_t Choice(const toml::table& t, const std::string& where, const char* key,
                 const std::map<std::string, uint8_t>& names, uint8_t def, bool required = false) const {
    const toml::node* n = t.get(key);
    if (!n) {
      // There is no value node to point at, so the complaint takes the line of the table that
      // lacks the key.
      if (required) Fail(Field(where, key), "is missing", &t);
      return def;
    }
    std::string list;
    for (const auto& [name, value] : names) {
      // The number is compared at full width before it is narrowed, so 258 is not taken for 2.
      if (n->is_integer() && n->as_integer()->get() == value) return value;
      if (n->is_string() && n->as_string()->get() == name) return value;
      // Grows while nothing matches, so it is complete by the time the complaint needs it. The
      // map's order makes it alphabetical, and two names of one value are both listed.
      list += (list.empty() ? "" : ", ") + name + " (" + std::to_string(value) + ")";
    }
    Fail(Field(where, key), "must be one of " + list, n);
    return def;
  }

  // Null stands for an absent key as well as for a value of the wrong type; only the latter is a
  // complaint.
  const toml::table* Table(const toml::table& t, const char* key) const {
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    if (!n->is_table()) {
      Fail(key, "must be a table", n);
      return nullptr;
    }
    return n->as_table();
  }

  // An array of tables ([[key]]), possibly absent.
  std::vector<const toml::table*> Tables(const toml::table& t, const std::string& where, const char* key) const {
    std::vector<const toml::table*> out;
    const toml::node* n = t.get(key);
    if (!n) return out;
    if (!n->is_array_of_tables()) {
      Fail(Field(where, key), "must be written as [[" + std::string(key) + "]] tables", n);
      return out;
    }
    // The check above has made sure that each element is a table, so as_table() gives no null
    // here. The pointers lead into the parsed tree and are good only as long as the root table
    // lives.
    for (const auto& e : *n->as_array()) out.push_back(e.as_table());
    return out;
  }

  const std::string& File() const { return file_; }

 private:
  // "file:line: ", or "file: " for the whole file and for values without a
  // place (the root table has none of its own).
  std::string Where(const toml::node* at) const {
    // LoadDescription reads the line number back out of this prefix to sort the complaints, so the
    // form "file:line: " must stay the same in both places.
    if (at && at != root_) {
      const auto line = at->source().begin.line;
      if (line > 0) return file_ + ":" + std::to_string(line) + ": ";
    }
    return file_ + ": ";
  }

  std::string file_;
  // Compared by address in Where, never read through.
  const toml::table* root_;
  std::vector<std::string>* errors_;
  std::vector<std::string>* warnings_;
};

// Long and short spellings share a number, which becomes the Index of a registry rule or lookup
// entry. ReadsMachineWide knows HKLM by its 2.
const std::map<std::string, uint8_t> kRoots = {
    {"HKCR", 0}, {"HKEY_CLASSES_ROOT", 0},  {"HKCU", 1}, {"HKEY_CURRENT_USER", 1},
    {"HKLM", 2}, {"HKEY_LOCAL_MACHINE", 2}, {"HKU", 3},  {"HKEY_USERS", 3}};
// These numbers become the Index of ini and special-folder rules. ReadsMachineWide repeats the 2
// of program-files as a constant, so a change here must be made there too.
const std::map<std::string, uint8_t> kFolders = {{"windows", 0},    {"system", 1},  {"program-files", 2},
                                                 {"drive-root", 3}, {"desktop", 4}, {"documents", 5},
                                                 {"none", 255}};
const std::map<std::string, uint8_t> kRuleKinds = {{"ask", kRuleAskUser},
                                                   {"registry", kRuleRegistryValue},
                                                   {"ini", kRuleIniValue},
                                                   {"special", kRuleSpecialFolderPath},
                                                   {"lookup", kRuleLookupList}};
const std::map<std::string, uint8_t> kLookupKinds = {{"registry", kLookupRegistryValue}, {"ini", kLookupIniValue}};
const std::map<std::string, uint8_t> kRunningKinds = {
    {"none", kRunningNone}, {"window", kRunningWindow}, {"process", kRunningProcess}};
const std::map<std::string, uint8_t> kDisplayModes = {{"before-confirmation", kShowBeforeConfirmation},
                                                      {"before-password", kShowBeforePassword},
                                                      {"before-search", kShowBeforeSearch},
                                                      {"after-search", kShowAfterSearch},
                                                      {"before-files", kShowBeforeFiles},
                                                      {"never", kShowNever}};
const std::map<std::string, uint8_t> kVerify = {{"md5", 0}, {"date-size", 1}};

// Windows paths are written with backslashes; forward slashes are taken as
// the same separator.
std::string Backslashes(std::string s) {
  // Callers pass bytes already converted to the package's code page. In code page 932 the second
  // byte of a character starts at 0x40, so a slash (0x2F) is never half of one and can be replaced
  // byte by byte.
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Reads one [[rule]] table. The kind is read first because it decides which other keys are allowed
// and what Index, A, B and C hold: a "file" key is right in an ini rule and unknown in a registry
// rule.
FolderRuleDescription ReadRule(const Reader& r, const toml::table& t, const std::string& where, uint32_t cp) {
  FolderRuleDescription rule;
  rule.Kind = r.Choice(t, where, "kind", kRuleKinds, 0, true);
  switch (rule.Kind) {
    case kRuleAskUser:
      r.AllowOnly(t, where, {"kind"});
      break;
    case kRuleRegistryValue:
      r.AllowOnly(t, where, {"kind", "root", "key", "value"});
      // The 2 is used only after a complaint, since root is required here. The folder of an ini
      // rule may be left out and is then 0, the Windows folder.
      rule.Index = r.Choice(t, where, "root", kRoots, 2, true);
      rule.A = r.Text(t, where, "key", cp);
      rule.B = r.Text(t, where, "value", cp);
      break;
    case kRuleIniValue:
      r.AllowOnly(t, where, {"kind", "folder", "file", "section", "key"});
      rule.Index = r.Choice(t, where, "folder", kFolders, 0);
      rule.A = Backslashes(r.Text(t, where, "file", cp));
      rule.B = r.Text(t, where, "section", cp);
      rule.C = r.Text(t, where, "key", cp);
      break;
    case kRuleSpecialFolderPath:
      r.AllowOnly(t, where, {"kind", "folder", "path"});
      rule.Index = r.Choice(t, where, "folder", kFolders, 2, true);
      rule.A = Backslashes(r.Text(t, where, "path", cp));
      break;
    case kRuleLookupList: {
      r.AllowOnly(t, where, {"kind", "lookup"});
      auto entries = r.Tables(t, where, "lookup");
      if (entries.empty()) r.Fail(where + ".lookup", "a lookup rule needs at least one [[rule.lookup]] entry", &t);
      for (size_t i = 0; i < entries.size(); ++i) {
        const toml::table& e = *entries[i];
        // Entries are counted from 1 in messages, so the second entry of the first rule reads
        // "rule[1].lookup[2]".
        std::string w = where + ".lookup[" + std::to_string(i + 1) + "]";
        LookupEntryDescription l;
        // The fallback of 1 follows a complaint, as kind is required; it only decides which branch
        // judges the remaining keys.
        l.Kind = r.Choice(e, w, "kind", kLookupKinds, 1, true);
        // The range 0 to 9 makes the cast lossless. The slot is read before the branch because
        // both kinds of entry take it.
        l.Slot = uint8_t(r.Int(e, w, "slot", 0, 0, 9));
        if (l.Kind == kLookupRegistryValue) {
          r.AllowOnly(e, w, {"kind", "root", "key", "value", "slot"});
          l.Index = r.Choice(e, w, "root", kRoots, 2, true);
          l.A = r.Text(e, w, "key", cp);
          l.B = r.Text(e, w, "value", cp);
        } else {
          r.AllowOnly(e, w, {"kind", "folder", "file", "section", "key", "slot"});
          l.Index = r.Choice(e, w, "folder", kFolders, 0);
          l.A = Backslashes(r.Text(e, w, "file", cp));
          l.B = r.Text(e, w, "section", cp);
          l.C = r.Text(e, w, "key", cp);
        }
        rule.Lookups.push_back(l);
      }
      break;
    }
    default:
      // Choice lets through only the kinds in kRuleKinds and its fallback, so a kind added to that
      // map without a case here ends up in this complaint.
      r.Fail(where + ".kind", "unknown rule kind " + std::to_string(rule.Kind), t.get("kind"));
  }
  return rule;
}

// Reads one document, given either as text under key or as a file under key plus "_file", such as
// notice and notice_file. With neither, the result is empty. With both, a complaint is made and
// the file is the one read.
std::string ReadDocumentText(const Reader& r, const toml::table& t, const std::string& where, const char* key,
                             uint32_t cp) {
  std::string fileKey = std::string(key) + "_file";
  if (t.contains(key) && t.contains(fileKey))
    r.Fail(where + "." + key, "give the text or a file, not both", t.get(key));
  std::string utf8;
  if (t.contains(fileKey)) {
    fs::path p = PathFromUtf8(r.Utf8(t, where, fileKey.c_str()));
    // Relative to the folder of the description, not to the current directory, so a build gives
    // the same result wherever it is started.
    if (p.is_relative()) p = PathFromUtf8(r.File()).parent_path() / p;
    std::ifstream in(p, std::ios::binary);
    // Reading goes on with an empty text after this; the complaint alone makes the load fail.
    if (!in) r.Fail(where + "." + fileKey, "cannot read " + Utf8Of(p), t.get(fileKey));
    std::stringstream ss;
    ss << in.rdbuf();
    utf8 = ss.str();
  } else {
    utf8 = r.Utf8(t, where, key);
  }
  // Documents are shown with Windows line ends.
  std::string crlf;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Looks back at the source, not at the output, so an existing pair is left as it is:
    // "a\nb\r\nc" becomes "a\r\nb\r\nc". A lone carriage return is kept. This works on UTF-8,
    // where neither byte can be part of a longer character.
    if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r')) crlf += '\r';
    crlf += utf8[i];
  }
  // The limit is the largest 32-bit length instead of the 255 bytes of short texts. It is applied
  // after the line ends were widened, so the added bytes count. The complaint points at whichever
  // of the two keys gave the text.
  return r.Convert(crlf, where + "." + key, cp, 0xFFFFFFFFu, t.get(t.contains(fileKey) ? fileKey : std::string(key)));
}

// A code page number that this system cannot convert into would take every
// text outside ASCII for an error; it is named as what it is (0 is the
// package's own).
void KnownCodePage(const Reader& r, uint32_t codePage, const std::string& field, const toml::node* at) {
  std::string probe;
  // Calls Recode directly because FromUtf8 copies ASCII without asking the system, so "a" would
  // pass there with any number.
  if (codePage != 0 && !Recode("a", 65001, codePage, &probe))
    r.Fail(field, "code page " + std::to_string(codePage) + " is not one that this system can convert to", at);
}

// A per-machine installation: a rule that reads HKLM or the program-files folder.
bool ReadsMachineWide(const std::vector<FolderRuleDescription>& rules) {
  // The same numbers as HKLM in kRoots and program-files in kFolders. Index means a root or a
  // folder depending on the kind, so each test checks both.
  constexpr uint8_t kMachineRoot = 2, kProgramFiles = 2;
  for (const FolderRuleDescription& rule : rules) {
    if ((rule.Kind == kRuleRegistryValue && rule.Index == kMachineRoot) ||
        ((rule.Kind == kRuleIniValue || rule.Kind == kRuleSpecialFolderPath) && rule.Index == kProgramFiles))
      return true;
    // The Index of a lookup rule is not set by ReadRule; what it reads is in its entries, and one
    // machine-wide entry is enough.
    if (rule.Kind == kRuleLookupList)
      for (const LookupEntryDescription& l : rule.Lookups)
        if ((l.Kind == kLookupRegistryValue && l.Index == kMachineRoot) ||
            (l.Kind == kLookupIniValue && l.Index == kProgramFiles))
          return true;
  }
  return false;
}

// What Explorer and the elevation prompt show of the updater: the texts as
// written (UTF-8), the execution level and the icon.
void ReadIdentity(const Reader& r, const toml::table& root, LoadedDescription* d) {
  // Title and versions are read a second time here, as UTF-8, because the package's own fields
  // hold them in its code page. The identity is therefore not bound to what that code page can
  // hold.
  tools::UpdateIdentity& id = d->Identity;
  id.Company = r.Utf8(root, "", "company");
  id.Copyright = r.Utf8(root, "", "copyright");
  id.Product = r.Utf8(root, "", "title");
  id.Version = r.Utf8(root, "", "new_version");
  id.Description = id.Product + " " + r.Utf8(root, "", "old_version") + " \xE2\x86\x92 " + id.Version + " update";
  // The default depends on the rules, so they must already be in d->Package: a rule on HKLM gives
  // "admin", one that only asks the user gives "user". A written value overrides this either way.
  const std::string level = r.Utf8(root, "", "elevation", ReadsMachineWide(d->Package.Rules) ? "admin" : "user");
  if (level != "admin" && level != "user") r.Fail("elevation", "must be \"admin\" or \"user\"", root.get("elevation"));
  id.Administrator = level == "admin";
  // The icon is optional; without the key, IconName and Icon keep their defaults.
  if (!root.contains("icon")) return;
  id.IconName = r.Utf8(root, "", "icon");
  fs::path p = PathFromUtf8(id.IconName);
  if (p.is_relative()) p = PathFromUtf8(r.File()).parent_path() / p;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    r.Fail("icon", "cannot read " + Utf8Of(p), root.get("icon"));
    return;
  }
  id.Icon.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An empty file opens and reads without failure, so it has to be caught by its size.
  if (id.Icon.empty()) r.Fail("icon", Utf8Of(p) + " is empty", root.get("icon"));
}

// Fills d even where values are wrong, with defaults in their place; the caller drops the result
// if there was a complaint. A new root key must be added to the list below as well, or it is
// refused as unknown.
void Read(const Reader& r, const toml::table& root, LoadedDescription* d) {
  r.AllowOnly(root, "",
              {"version",
               "title",
               "old_version",
               "new_version",
               "copyright",
               "code_page",
               "password",
               "password_env",
               "delete_backups",
               "display_mode",
               "confirm_folder",
               "program_to_run",
               "verify",
               "compression",
               "level",
               "layout",
               "new_digests",
               "ignore_missing_old",
               "overwrite_existing",
               "ignore_missing_delete",
               "old",
               "new",
               "new_archive",
               "from",
               "max_steps",
               "rule",
               "running",
               "language",
               "documents",
               "elevation",
               "company",
               "icon"});
  tools::PackageDescription& s = d->Package;
  // Kept apart because the default of 200 below hides whether the key was written.
  d->VersionGiven = root.contains("version");
  s.Version = uint16_t(r.Int(root, "", "version", 200, 100, 200));
  // 0 is not allowed here: in language blocks and document sets it stands for this very code page.
  d->CodePage = uint32_t(r.Int(root, "", "code_page", 932, 1, 65535));
  KnownCodePage(r, d->CodePage, "code_page", root.get("code_page"));
  const uint32_t cp = d->CodePage;
  s.Title = r.Text(root, "", "title", cp);
  // Without a node the complaint has no line, and so it is sorted ahead of those that have one.
  if (s.Title.empty()) r.Fail("title", "is missing");
  s.OldVersionName = r.Text(root, "", "old_version", cp);
  s.NewVersionName = r.Text(root, "", "new_version", cp);
  // The mere presence of "from" selects a batch: old versions and their folders or archives then
  // come from its tables, and the root keys for them are refused.
  const bool batch = root.contains("from");
  if (batch && root.contains("old_version"))
    r.Fail("old_version", "a description with [[from]] tables names its old versions there", root.get("old_version"));
  if (!batch && s.OldVersionName.empty()) r.Fail("old_version", "is missing");
  if (s.NewVersionName.empty()) r.Fail("new_version", "is missing");
  s.Copyright = r.Text(root, "", "copyright", cp);

  if (root.contains("password") && root.contains("password_env"))
    r.Fail("password", "give password or password_env, not both", root.get("password"));
  std::string password;
  if (root.contains("password")) password = r.Utf8(root, "", "password");
  // Read second, so with both keys given the variable's value replaces the written one, after the
  // complaint above. A variable that is set but empty counts as not set.
  if (root.contains("password_env")) {
    std::string var = r.Utf8(root, "", "password_env");
    std::string v;
    if (!GetEnvUtf8(var, &v) || v.empty())
      r.Fail("password_env", "the environment variable " + var + " is not set", root.get("password_env"));
    password = v;
  }
  // An empty password leaves the flag and the digest at their defaults.
  if (!password.empty()) {
    // The digest is taken over the bytes in the package's code page, not over UTF-8. An é is the
    // single byte E9 in code page 1252 but C3 A9 in UTF-8, so the two would give different
    // digests.
    std::string bytes = r.Convert(password, "password", cp, 255, root.get("password"));
    s.PasswordFlag = 1;
    s.PasswordDigest = tools::Md5Of(bytes.data(), bytes.size());
  }

  s.DeleteBackupsDefault = r.Bool(root, "", "delete_backups", true) ? 1 : 0;
  s.DisplayMode = r.Choice(root, "", "display_mode", kDisplayModes, kShowBeforeSearch);
  s.ConfirmFolder = r.Bool(root, "", "confirm_folder", false) ? 1 : 0;
  s.ProgramToRun = Backslashes(r.Text(root, "", "program_to_run", cp));
  s.VerifyMethod = r.Choice(root, "", "verify", kVerify, 0);
  s.HasNewDigests = r.Bool(root, "", "new_digests", true) ? 1 : 0;
  s.IgnoreMissingOld = r.Bool(root, "", "ignore_missing_old", false) ? 1 : 0;
  s.OverwriteExisting = r.Bool(root, "", "overwrite_existing", false) ? 1 : 0;
  s.IgnoreMissingDelete = r.Bool(root, "", "ignore_missing_delete", false) ? 1 : 0;
  // The default follows the version, so that a package below 200 without this key gets "none" and
  // passes the check below; only a written "zlib" fails it.
  std::string compression = r.Utf8(root, "", "compression", s.Version >= 200 ? "zlib" : "none");
  if (compression != "zlib" && compression != "none")
    r.Fail("compression", "must be \"zlib\" or \"none\"", root.get("compression"));
  if (compression == "zlib" && s.Version < 200)
    r.Fail("compression", "zlib needs package version 200", root.get("compression"));
  s.DataCompressed = compression == "zlib" ? 1 : 0;
  d->Level = int(r.Int(root, "", "level", 12, 1, 12));
  std::string layout = r.Utf8(root, "", "layout", "extended");
  if (layout != "extended" && layout != "standard")
    r.Fail("layout", "must be \"extended\" or \"standard\"", root.get("layout"));
  d->ExtendedLayout = layout == "extended";

  // Folders and archives named in the description are taken from here, not from the current
  // directory.
  const fs::path base = PathFromUtf8(r.File()).parent_path();
  // A folder or an archive named by key of t, relative to the description;
  // empty when the key is absent (the caller tells that) or its value is no
  // path (told here).
  auto place = [&](const toml::table& t, const std::string& where, const char* key, bool folder) -> std::string {
    const toml::node* at = t.get(key);
    if (at == nullptr) return "";
    const std::string v = r.Utf8(t, where, key);
    if (v.empty()) {
      // A value that is not a string also comes back empty, but Utf8 has already complained about
      // it.
      if (at->is_string()) r.Fail(Reader::Field(where, key), "is empty", at);
      return "";
    }
    fs::path p = PathFromUtf8(v);
    if (p.is_relative()) p = base / p;
    // With an error code, a path that cannot be examined counts as not existing instead of
    // throwing out of the load.
    std::error_code ec;
    if (folder ? !fs::is_directory(p, ec) : !fs::is_regular_file(p, ec))
      r.Fail(Reader::Field(where, key), (folder ? "folder " : "archive ") + Utf8Of(p) + " does not exist", at);
    return Utf8Of(p);
  };
  // The two are equal when both keys are present or both are absent, so this one test asks for
  // exactly one of them.
  if (root.contains("new") == root.contains("new_archive"))
    r.Fail("new", root.contains("new") ? "give new or new_archive, not both" : "is missing (the new version's folder)",
           root.get("new"));
  if (root.contains("new"))
    d->NewFolder = place(root, "", "new", true);
  else
    d->NewArchive = place(root, "", "new_archive", false);
  if (!batch) {
    if (!root.contains("old")) r.Fail("old", "is missing (the old version's folder)");
    d->OldFolder = place(root, "", "old", true);
  } else {
    if (root.contains("old"))
      r.Fail("old", "a description with [[from]] tables names its old folders there", root.get("old"));
    // The number of old releases that fit is limited to 255, while max_steps has its own range of
    // 1 to 64 and defaults to 3.
    d->MaxSteps = int(r.Int(root, "", "max_steps", 3, 1, 64));
    auto from = r.Tables(root, "", "from");
    // Index 255 is the 256th table, the first one too many; it exists whenever the test holds.
    if (from.size() > 255) r.Fail("from", "at most 255 old releases fit one batch", from[255]);
    std::set<std::string> seen;
    for (size_t i = 0; i < from.size(); ++i) {
      const toml::table& t = *from[i];
      const std::string w = "from[" + std::to_string(i + 1) + "]";
      r.AllowOnly(t, w, {"version", "folder", "archive"});
      LoadedDescription::OldRelease release;
      release.Version = r.Text(t, w, "version", cp);
      const toml::node* version = t.get("version");
      // Looks at the raw node instead of the converted text: a version that is no string or does
      // not convert also leaves release.Version empty, but has been complained about already.
      if (version == nullptr || (version->is_string() && version->as_string()->get().empty()))
        r.Fail(w + ".version", "is missing", version ? version : &t);
      else if (!release.Version.empty() &&
               (release.Version == s.NewVersionName || !seen.insert(release.Version).second))
        r.Fail(w + ".version", "names a version twice (each release is one version)", t.get("version"));
      if (t.contains("folder") == t.contains("archive"))
        r.Fail(w, "give the release's folder or its archive (one of them)", &t);
      else if (t.contains("folder"))
        release.Folder = place(t, w, "folder", true);
      else
        release.Archive = place(t, w, "archive", false);
      // Added even after a complaint, so that the remaining releases are judged in the same run.
      d->From.push_back(std::move(release));
    }
  }

  auto rules = r.Tables(root, "", "rule");
  for (size_t i = 0; i < rules.size(); ++i)
    s.Rules.push_back(ReadRule(r, *rules[i], "rule[" + std::to_string(i + 1) + "]", cp));
  if (s.Rules.empty()) s.Rules.push_back(FolderRuleDescription{});  // ask the user
  if (s.Rules.size() > 255) r.Fail("rule", "at most 255 rules fit", rules[255]);
  // The default rule added above makes the count 1, so a count over 1 can only come from written
  // rules, and rules[1] exists.
  if (s.Version < kCountedListsVersion && s.Rules.size() > 1)
    r.Fail("rule", "packages below version " + std::to_string(kCountedListsVersion) + " hold exactly one rule",
           rules[1]);

  ReadIdentity(r, root, d);

  if (const toml::table* run = r.Table(root, "running")) {
    r.AllowOnly(*run, "running", {"kind", "title", "class", "exe", "wait"});
    s.Running.Kind = r.Choice(*run, "running", "kind", kRunningKinds, 0, true);
    s.Running.WindowTitle = r.Text(*run, "running", "title", cp);
    s.Running.WindowClass = r.Text(*run, "running", "class", cp);
    s.Running.ExeName = r.Text(*run, "running", "exe", cp);
    s.Running.Wait = r.Bool(*run, "running", "wait", false) ? 1 : 0;
    // Only the process kind is held to a field of its own; title, class and exe are accepted with
    // every kind and stored as given.
    if (s.Running.Kind == kRunningProcess && s.Running.ExeName.empty())
      r.Fail("running.exe", "a process rule needs the program's file name", run);
  }

  // How many texts a language block holds depends on the package version; this bounds both the
  // table's size and the ids accepted below.
  const size_t textCount = s.Version >= kFullTextsVersion ? kTextCount : kOldTextCount;
  auto langs = r.Tables(root, "", "language");
  if (!langs.empty() && s.Version < kLanguageBlocksVersion)
    r.Fail("language", "language blocks need package version " + std::to_string(kLanguageBlocksVersion) + "", langs[0]);
  for (size_t i = 0; i < langs.size(); ++i) {
    const toml::table& t = *langs[i];
    std::string w = "language[" + std::to_string(i + 1) + "]";
    r.AllowOnly(t, w, {"code_page", "face", "size", "texts"});
    tools::LanguageBlockDescription b;
    b.CodePage = uint32_t(r.Int(t, w, "code_page", 932, 0, 65535));
    KnownCodePage(r, b.CodePage, w + ".code_page", t.get("code_page"));
    // Everything in this block is converted to this code page: its own, or the package's when it
    // says 0.
    const uint32_t bcp = b.CodePage ? b.CodePage : cp;
    // What the block leaves out is the builder's own: Japanese for code
    // page 932, English for any other.
    const tools::LanguageBlockDescription builtin = tools::BuiltinLanguageBlock(tools::LanguageOfCodePage(bcp));
    // Read with the general limit of 255 so that a face of, say, 40 bytes gets the message below,
    // which tells the limit of the font description. Beyond 255 bytes the general complaint comes
    // and the face reads as empty.
    b.Face = t.contains("face") ? r.Text(t, w, "face", bcp, 255) : builtin.Face;
    if (b.Face.size() > kFaceMax)
      r.Fail(w + ".face",
             "the face name is " + std::to_string(b.Face.size()) + " bytes long; at most " + std::to_string(kFaceMax) +
                 " fit a font description",
             t.get("face"));
    b.Size = uint8_t(r.Int(t, w, "size", builtin.Size, 1, 255));
    b.Texts = builtin.Texts;
    // Cuts the built-in texts to what this version holds, or fills up with empty ones, so that the
    // indexing below stays within bounds.
    b.Texts.resize(textCount);
    if (const toml::node* n = t.get("texts")) {
      if (!n->is_table()) r.Fail(w + ".texts", "must be a table of id = \"text\"", n);
      // Stands in when texts is not a table, so the loop runs zero times after the complaint. It
      // is const like the table read from the node, which lets the conditional yield a reference
      // to either without a copy.
      const toml::table empty;
      for (const auto& [k, v] : n->is_table() ? *n->as_table() : empty) {
        std::string key(k.str());
        std::string field = w + ".texts." + key;
        char* end = nullptr;
        long id = std::strtol(key.c_str(), &end, 10);
        // The whole key must be a number: "1005x" leaves end at the x and is refused. A number too
        // large for long becomes the largest long and falls out of the range.
        if (key.empty() || *end || id < 1000 || id >= long(1000 + textCount)) {
          r.Fail(field, "not a text id (1000 to " + std::to_string(999 + textCount) + ")", &v);
          continue;
        }
        if (!v.is_string()) {
          r.Fail(field, "must be a string", &v);
          continue;
        }
        // Ids start at 1000, so 1000 is index 0 and 1005 is index 5. Texts that are not named keep
        // the built-in wording.
        b.Texts[size_t(id - 1000)] = r.Convert(v.as_string()->get(), field, bcp, 255, &v);
      }
    }
    s.Languages.push_back(b);
  }
  // Versions that can hold language blocks get the builder's own set when none is written; older
  // ones keep an empty list. This must come before the code pages are gathered, so that the
  // default blocks count too.
  if (langs.empty() && s.Version >= kLanguageBlocksVersion) s.Languages = tools::DefaultLanguageBlocks();

  // Header texts and documents for every code page are bytes of the
  // package's code page: outside ASCII they read rightly only where the
  // language block taken has that code page too.
  std::set<uint32_t> otherPages;
  for (const auto& b : s.Languages)
    if (b.CodePage && b.CodePage != cp) otherPages.insert(b.CodePage);
  auto warnIfNotAscii = [&](const std::string& bytes, const std::string& field, const toml::node* at) {
    // With every block in the package's code page, text outside ASCII is no problem.
    if (otherPages.empty()) return;
    for (unsigned char c : bytes)
      if (c >= 0x80) {
        // Told once for each text, at its first byte outside ASCII. The set is ordered, so of
        // several other code pages the lowest is named: a package in 932 with blocks for 932, 1252
        // and 1250 names 1250.
        r.Warn(field,
               "is not ASCII: it reads rightly only with the language block of code page " + std::to_string(cp) +
                   ", not with that of code page " + std::to_string(*otherPages.begin()),
               at);
        return;
      }
  };
  warnIfNotAscii(s.Title, "title", root.get("title"));
  warnIfNotAscii(s.OldVersionName, "old_version", root.get("old_version"));
  warnIfNotAscii(s.NewVersionName, "new_version", root.get("new_version"));
  warnIfNotAscii(s.Copyright, "copyright", root.get("copyright"));

  auto docs = r.Tables(root, "", "documents");
  for (size_t i = 0; i < docs.size(); ++i) {
    const toml::table& t = *docs[i];
    std::string w = "documents[" + std::to_string(i + 1) + "]";
    r.AllowOnly(t, w, {"code_page", "notice", "notice_file", "success", "success_file", "failure", "failure_file"});
    tools::DocumentSetDescription set;
    // Unlike in language blocks, the default is 0, which makes the set one for every code page,
    // with its texts in the package's own.
    set.CodePage = uint32_t(r.Int(t, w, "code_page", 0, 0, 65535));
    KnownCodePage(r, set.CodePage, w + ".code_page", t.get("code_page"));
    const uint32_t dcp = set.CodePage ? set.CodePage : cp;
    set.Doc1 = ReadDocumentText(r, t, w, "notice", dcp);
    set.Doc2 = ReadDocumentText(r, t, w, "success", dcp);
    set.Doc3 = ReadDocumentText(r, t, w, "failure", dcp);
    if (!set.Doc3.empty() && s.Version < kWideEntriesVersion)
      r.Fail(w + ".failure", "needs package version " + std::to_string(kWideEntriesVersion) + "", &t);
    // Only a set for every code page can meet a language block of another one; a set with its own
    // number was converted to exactly that page.
    if (set.CodePage == 0)
      for (const auto& [text, key] : {std::pair{&set.Doc1, "notice"}, {&set.Doc2, "success"}, {&set.Doc3, "failure"}})
        warnIfNotAscii(*text, w + "." + key, &t);
    s.Documents.push_back(set);
  }
  // The sets were filled one for each table in docs, so docs[0] here and docs[1] below exist when
  // their tests hold.
  if (!s.Documents.empty() && s.Version < kRunningRuleVersion)
    r.Fail("documents", "need package version " + std::to_string(kRunningRuleVersion) + "", docs[0]);
  if (s.Documents.size() > 1 && s.Version < kCountedListsVersion)
    r.Fail("documents", "packages below version " + std::to_string(kCountedListsVersion) + " hold one set", docs[1]);
}

}  // namespace

// Adds to errors and returns false on failure, leaving out as it was; the warnings gathered so far
// are dropped with the local d in that case. On success the warnings travel inside out.
bool LoadDescription(const std::string& path, LoadedDescription* out, std::vector<std::string>* errors) {
  LoadedDescription d;
  d.Path = path;
  FILE* f = OpenFileUtf8(path, "rb");
  if (!f) {
    errors->push_back("cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  std::string content;
  char buffer[1 << 14];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  // A read of 0 bytes means either the end or an error, and only the stream can tell which, so it
  // is asked before it is closed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    errors->push_back("cannot read " + path);
    return false;
  }
  toml::table root;
  try {
    // The parser throws at the first syntax error, so a file that does not parse gets one message;
    // collecting several begins only with Read. The path is given for the source positions in the
    // tree.
    root = toml::parse(content, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream os;
    os << path << ":" << e.source().begin.line << ": " << e.description();
    errors->push_back(os.str());
    return false;
  }
  // Kept apart from errors so that the sort touches only this file's complaints and the final test
  // ignores what the caller's list already held.
  std::vector<std::string> found;
  Reader r(path, root, &found, &d.Warnings);
  Read(r, root, &d);
  // Told in the file's order (the whole file's first), whatever order they were judged in.
  auto line = [&](const std::string& e) {
    // Skips the path by its length instead of searching for a colon, which a drive letter also
    // has. "a.toml:12: title" gives 12; in "a.toml: title" no digits follow, so atol gives 0 and
    // the line sorts first.
    return e.compare(0, path.size() + 1, path + ":") == 0 ? std::atol(e.c_str() + path.size() + 1) : 0;
  };
  // Stable, so complaints on the same line, or without one, stay in the order in which they were
  // found.
  std::stable_sort(found.begin(), found.end(),
                   [&](const std::string& a, const std::string& b) { return line(a) < line(b); });
  errors->insert(errors->end(), found.begin(), found.end());
  if (!found.empty()) return false;
  *out = std::move(d);
  return true;
}

}  // namespace wym::cli
