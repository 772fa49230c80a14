// wym info: what a package, a container or a self-extracting file holds.
// The reader is the tools' own: every field is checked against what remains.
#include <cstdio>
#include <cstring>
#include <memory>

#include "patch/diff_format.h"
#include "run/run_state.h"
#include "tools/cli/codepage.h"
#include "tools/cli/commands.h"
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

struct Truncated {
  std::string what;
};

class Cursor {
 public:
  Cursor(const uint8_t* data, uint64_t size) : d_(data), size_(size) {}
  uint64_t Pos() const { return pos_; }
  uint64_t Left() const { return size_ - pos_; }
  const uint8_t* Take(uint64_t n, const char* what) {
    if (n > Left()) throw Truncated{what};
    const uint8_t* p = d_ + pos_;
    pos_ += n;
    return p;
  }
  uint64_t Uint(int width, const char* what) {
    const uint8_t* p = Take(uint64_t(width), what);
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
  }
  std::string Short(const char* what) {
    uint64_t n = Uint(1, what);
    const uint8_t* p = Take(n, what);
    return std::string(reinterpret_cast<const char*>(p), size_t(n));
  }
  std::string Long(const char* what) {
    uint64_t n = Uint(4, what);
    const uint8_t* p = Take(n, what);
    return std::string(reinterpret_cast<const char*>(p), size_t(n));
  }

 private:
  const uint8_t* d_;
  uint64_t size_, pos_ = 0;
};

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

Node ReadPackage(const uint8_t* data, uint64_t size, uint64_t absOffset) {
  Node pkg;
  pkg.Add("offset", Node::Num(absOffset));
  pkg.Add("size", Node::Num(size));
  Cursor c(data, size);
  uint32_t cp = 932;
  auto text = [&](const std::string& s) { return Node::Str(Readable(s, cp)); };
  try {
    std::string magic(reinterpret_cast<const char*>(c.Take(4, "the magic")), 4);
    if (magic != "WYM ") {
      pkg.Add("error", Node::Str("not a package: the magic is \"" + Readable(magic, 1252) + "\""));
      return pkg;
    }
    const uint64_t v = c.Uint(2, "the version");
    pkg.Add("version", Node::Num(v));
    if (v > 200) {
      pkg.Add("error", Node::Str("unknown package version"));
      return pkg;
    }
    if (size >= 16) {
      tools::Digest want = tools::Md5Of(data, size_t(size - 16));
      bool ok = std::memcmp(want.data(), data + size - 16, 16) == 0;
      pkg.Add("digest", Node::Str(Hex(data + size - 16, 16)));
      pkg.Add("digest_ok", Node::Bool(ok));
    }
    // Names and header texts are in the first language block's code page
    // when there is one; read the strings raw first.
    std::string title = c.Short("the title"), oldName = c.Short("the old version name"),
                newName = c.Short("the new version name"), copyright = c.Short("the copyright");
    uint64_t pwFlag = c.Uint(1, "the password flag");
    std::string pwDigest;
    if (pwFlag == 1) pwDigest = Hex(c.Take(16, "the password digest"), 16);
    uint64_t deleteDefault = 1;
    Node langs = Node::Arr();
    if (v >= 120) {
      deleteDefault = c.Uint(1, "the delete-backups default");
      uint64_t count = c.Uint(2, "the language block count");
      for (uint64_t i = 0; i < count; ++i) {
        Node b;
        uint32_t bcp = uint32_t(c.Uint(4, "a language block's code page"));
        if (i == 0 && bcp) cp = bcp;
        b.Add("code_page", Node::Num(bcp));
        std::string face = c.Short("a font face");
        b.Add("face", Node::Str(Readable(face, bcp)));
        b.Add("size", Node::Num(c.Uint(1, "a font size")));
        Node texts;
        int n = v >= 130 ? 74 : 69;
        for (int k = 0; k < n; ++k) texts.Add(std::to_string(1000 + k), Node::Str(Readable(c.Short("a text"), bcp)));
        b.Add("texts", std::move(texts));
        langs.Push(std::move(b));
      }
    }
    pkg.Add("title", text(title));
    pkg.Add("old_version", text(oldName));
    pkg.Add("new_version", text(newName));
    pkg.Add("copyright", text(copyright));
    pkg.Add("password", Node::Bool(pwFlag == 1));
    if (pwFlag == 1) pkg.Add("password_md5", Node::Str(pwDigest));
    pkg.Add("delete_backups_default", Node::Num(deleteDefault));

    auto readDocs = [&](Node& into) {
      if (v < 140) {
        Node set;
        set.Add("code_page", Node::Num(0));
        set.Add("notice", text(c.Long("document 1")));
        set.Add("success", text(c.Long("document 2")));
        into.Push(std::move(set));
        return;
      }
      uint64_t count = c.Uint(2, "the document set count");
      for (uint64_t i = 0; i < count; ++i) {
        Node set;
        uint32_t dcp = uint32_t(c.Uint(4, "a document set's code page"));
        set.Add("code_page", Node::Num(dcp));
        uint32_t shown = dcp ? dcp : cp;
        set.Add("notice", Node::Str(Readable(c.Long("document 1"), shown)));
        set.Add("success", Node::Str(Readable(c.Long("document 2"), shown)));
        if (v >= 155) set.Add("failure", Node::Str(Readable(c.Long("document 3"), shown)));
        into.Push(std::move(set));
      }
    };
    Node docs = Node::Arr();
    uint64_t displayMode = 2;
    if (v >= 152) {
      displayMode = c.Uint(1, "the display mode");
      readDocs(docs);
    }
    uint64_t confirm = v >= 156 ? c.Uint(1, "the confirm-folder flag") : 0;
    uint64_t ruleCount = v >= 140 ? c.Uint(1, "the folder rule count") : 1;
    Node rules = Node::Arr();
    for (uint64_t i = 0; i < ruleCount; ++i) {
      Node r;
      uint64_t kind = c.Uint(1, "a rule kind");
      if (kind == 0) {
        r.Add("kind", Node::Str("ask"));
      } else if (kind == 1) {
        r.Add("kind", Node::Str("registry"));
        r.Add("root", Node::Str(RootName(c.Uint(1, "a rule's root"))));
        r.Add("key", text(c.Short("a rule's subkey")));
        r.Add("value", text(c.Short("a rule's value name")));
      } else if (kind == 2) {
        r.Add("kind", Node::Str("ini"));
        r.Add("folder", Node::Str(FolderName(c.Uint(1, "a rule's folder"))));
        r.Add("file", text(c.Short("a rule's file")));
        r.Add("section", text(c.Short("a rule's section")));
        r.Add("key", text(c.Short("a rule's key")));
      } else if (kind == 3) {
        r.Add("kind", Node::Str("special"));
        r.Add("folder", Node::Str(FolderName(c.Uint(1, "a rule's folder"))));
        r.Add("path", text(c.Short("a rule's path")));
      } else if (kind == 4 && v >= 120) {
        r.Add("kind", Node::Str("lookup"));
        uint64_t n = c.Uint(4, "a lookup count");
        Node entries = Node::Arr();
        for (uint64_t k = 0; k < n; ++k) {
          Node e;
          uint64_t ek = c.Uint(1, "a lookup kind");
          uint64_t index = c.Uint(1, "a lookup index");
          std::string a = c.Short("a lookup text"), b = c.Short("a lookup text"), cc = c.Short("a lookup text");
          uint64_t slot = c.Uint(1, "a lookup slot");
          e.Add("kind", Node::Str(ek == 1 ? "registry" : ek == 2 ? "ini" : "ignored (" + std::to_string(ek) + ")"));
          if (ek == 1) {
            e.Add("root", Node::Str(RootName(index)));
            e.Add("key", text(a));
            e.Add("value", text(b));
          } else {
            e.Add("folder", Node::Str(FolderName(index)));
            e.Add("file", text(a));
            e.Add("section", text(b));
            e.Add("key", text(cc));
          }
          e.Add("slot", Node::Num(slot));
          entries.Push(std::move(e));
        }
        r.Add("lookup", std::move(entries));
      } else {
        r.Add("kind", Node::Str("ignored (" + std::to_string(kind) + ")"));
      }
      rules.Push(std::move(r));
    }
    Node running;
    std::string program;
    if (v >= 110) {
      uint64_t kind = c.Uint(1, "the running rule kind");
      if (kind == 1) {
        running.Add("kind", Node::Str("window"));
        running.Add("title", text(c.Short("the window title")));
        running.Add("class", text(c.Short("the window class")));
        running.Add("wait", Node::Bool(c.Uint(1, "the wait flag") == 1));
      } else if (kind == 2) {
        running.Add("kind", Node::Str("process"));
        running.Add("exe", text(c.Short("the executable name")));
        running.Add("wait", Node::Bool(c.Uint(1, "the wait flag") == 1));
      } else {
        running.Add("kind", Node::Str("none"));
      }
      program = c.Short("the program to run");
      if (v <= 150) readDocs(docs);
    }
    uint64_t newDigests = v >= 140 ? c.Uint(1, "the new-digests flag") : 0;
    uint64_t ignOld = 0, overwrite = 0, ignDel = 0;
    if (v >= 120) {
      ignOld = c.Uint(1, "an option");
      overwrite = c.Uint(1, "an option");
      ignDel = c.Uint(1, "an option");
    }
    uint64_t verify = c.Uint(1, "the verify method");
    uint64_t compressed = v >= 200 ? c.Uint(1, "the compression flag") : 0;

    pkg.Add("display_mode", Node::Num(displayMode));
    pkg.Add("documents", std::move(docs));
    pkg.Add("confirm_folder", Node::Bool(confirm == 1));
    pkg.Add("rules", std::move(rules));
    if (v >= 110) {
      pkg.Add("running", std::move(running));
      pkg.Add("program_to_run", text(program));
    }
    pkg.Add("new_digests", Node::Bool(newDigests == 1));
    pkg.Add("ignore_missing_old", Node::Bool(ignOld == 1));
    pkg.Add("overwrite_existing", Node::Bool(overwrite == 1));
    pkg.Add("ignore_missing_delete", Node::Bool(ignDel == 1));
    pkg.Add("verify", Node::Str(verify == 0 ? "md5" : "date-size"));
    pkg.Add("compressed", Node::Bool(compressed == 1));
    pkg.Add("languages", std::move(langs));

    const int width = v >= 155 ? 8 : 4;
    uint64_t counts[3];
    for (auto& n : counts) n = c.Uint(4, "an entry count");
    const char* tableNames[] = {"modify", "add", "delete"};
    uint64_t dataTotal = 0;
    Node tables;
    for (int t = 0; t < 3; ++t) {
      Node list = Node::Arr();
      for (uint64_t i = 0; i < counts[t]; ++i) {
        Node e;
        e.Add("name", text(c.Short("an entry name")));
        if (t != 1) e.Add(verify == 0 ? "old_md5" : "old_date_size", Node::Str(Hex(c.Take(16, "an old digest"), 16)));
        if (t != 2) {
          if (newDigests == 1) e.Add(verify == 0 ? "new_md5" : "new_date_size", Node::Str(Hex(c.Take(16, "a new digest"), 16)));
          uint64_t time = c.Uint(8, "a write time");
          e.Add("write_time", Node::Num(time));
          uint64_t off = c.Uint(width, "a data offset"), sz = c.Uint(width, "a data size");
          e.Add("data_offset", Node::Num(off));
          e.Add("data_size", Node::Num(sz));
          bool inside = off <= size && (compressed == 1 || sz <= size - off);
          if (!inside) e.Add("error", Node::Str("the data lies outside the package"));
          if (t == 0 && inside) {
            int layout = encoder::PeekDiffVersion(data + off, size_t(std::min<uint64_t>(sz, size - off)), compressed == 1);
            e.Add("layout", Node::Str(layout < 0 ? "unreadable"
                                      : layout <= kDiffVersion ? "standard"
                                      : layout == kExtendedDiffVersion ? "extended" : "unknown"));
            if (layout >= 0) e.Add("layout_version", Node::Num(uint64_t(layout)));
          }
          dataTotal += sz;
        }
        list.Push(std::move(e));
      }
      tables.Add(tableNames[t], std::move(list));
    }
    pkg.Add("header_size", Node::Num(c.Pos()));
    pkg.Add("data_size", Node::Num(dataTotal));
    pkg.Add("tables", std::move(tables));
  } catch (const Truncated& t) {
    pkg.Add("error", Node::Str("the package ends inside " + t.what));
  }
  return pkg;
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
  if (magic == "WYM ") {
    packages.Push(ReadPackage(file.data() + base, file.size() - base, base));
  } else {
    Cursor c(file.data() + base, file.size() - base);
    try {
      c.Take(4, "the magic");
      if (magic == "LMP2") root.Add("container_version", Node::Num(c.Uint(2, "the container version")));
      uint64_t count = c.Uint(2, "the package count");
      for (uint64_t i = 0; i < count; ++i) {
        uint64_t off = magic == "LMP2" ? c.Uint(8, "an offset") : c.Uint(4, "an offset");
        uint64_t size = magic == "LMP2" ? c.Uint(8, "a size") : c.Uint(4, "a size");
        // Batch offsets are absolute in the self-extracting file.
        uint64_t at = base ? off : off >= kSelfExtractOffset ? off - kSelfExtractOffset : ~uint64_t(0);
        if (at > file.size() || size > file.size() - at) {
          Node p;
          p.Add("offset", Node::Num(off));
          p.Add("size", Node::Num(size));
          p.Add("error", Node::Str("the package lies outside the file"));
          packages.Push(std::move(p));
          bad = true;
          continue;
        }
        packages.Push(ReadPackage(file.data() + at, size, off));
      }
    } catch (const Truncated& t) {
      root.Add("error", Node::Str("the container ends inside " + t.what));
      bad = true;
    }
  }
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
