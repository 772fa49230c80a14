#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "platform/platform.h"
#include "model/run_state.h"
#include "model/texts.h"

namespace wym {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::pair<int, std::string>> Master() {
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(ReadWhole(std::string(WYM_SOURCE_DIR) + "/src/model/texts.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // id, name, the built-in text, and the builder's English form of a slot text.
    size_t tab = line.find('\t'), name = line.find('\t', tab + 1), end = line.find('\t', name + 1);
    out.emplace_back(std::stoi(line.substr(0, tab)),
                     line.substr(name + 1, end == std::string::npos ? end : end - name - 1));
  }
  return out;
}

// UTF-8 -> code page 932, by the system's own converter.
std::string ToCp932(const std::string& utf8) {
#ifdef _WIN32
  int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(size_t(wn), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), wn);
  int n = WideCharToMultiByte(932, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(932, 0, w.data(), wn, out.data(), n, nullptr, nullptr);
  return out;
#else
  iconv_t cd = iconv_open("CP932", "UTF-8");
  EXPECT_NE(cd, iconv_t(-1));
  std::string in = utf8, out(utf8.size() * 2 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  EXPECT_NE(r, size_t(-1)) << utf8;
  out.resize(out.size() - ol);
  return out;
#endif
}

TEST(BuiltinTexts, TableMatchesTheUtf8Master) {
  auto master = Master();
  ASSERT_FALSE(master.empty());
  for (auto& [id, text] : master) {
    const char* builtin = BuiltinText(TextId(id));
    ASSERT_NE(builtin, nullptr) << id;
    EXPECT_EQ(std::string(builtin), ToCp932(text)) << id;
  }
  // Every slot id and every pre-package text is in the master.
  std::vector<int> ids;
  for (auto& e : master) ids.push_back(e.first);
  for (int id = 1000; id <= 1073; ++id) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  for (int id : {109, 110, 111, 209, 210, 211, 2069, 2070, 2071})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  EXPECT_EQ(BuiltinText(TextId(999)), nullptr);
  EXPECT_EQ(BuiltinText(TextId(1074)), nullptr);
}

TEST(BuiltinTexts, ResourceScriptMatchesTheMaster) {
  std::string rc = ReadWhole(std::string(WYM_SOURCE_DIR) + "/src/resources/strings.rc");
  ASSERT_NE(rc.find("#pragma code_page(65001)"), std::string::npos);
  for (auto& [id, text] : Master()) {
    std::string escaped;
    for (char c : text) {
      if (c == '\\')
        escaped += "\\\\";
      else if (c == '"')
        escaped += "\"\"";
      else
        escaped += c;
    }
    std::string line = "  " + std::to_string(id) + ", \"" + escaped + "\"\n";
    EXPECT_NE(rc.find(line), std::string::npos) << id;
  }
}

TEST(BuiltinTexts, KnownBytes) {
  // "&OK" is ASCII; 1039 the separator; the arrow of 1070 is Shift-JIS 81 A8.
  EXPECT_STREQ(BuiltinText(TextId::kOkButton), "&OK");
  EXPECT_STREQ(BuiltinText(TextId::kLogSeparator), "----------");
  EXPECT_STREQ(BuiltinText(TextId::kUnused1033), " ");
  EXPECT_STREQ(
      BuiltinText(TextId::kSummarySkipped),
      "%s \x81\xA8 %s \x82\xCC\x8D\xB7\x95\xAA\x82\xF0\x83X\x83L\x83\x62\x83v\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42");
  EXPECT_STREQ(BuiltinText(TextId::kOpenFailedEnglish), "[Error] Unable to open wym file.");
  EXPECT_STREQ(kLogPrefix, "\x81\x40\x81\x40--> ");
  EXPECT_EQ(std::strlen(kLogPrefix), 8u);
  EXPECT_STREQ(kProductTitle, "wym Self Extract Updater");
}

TEST(BuiltinTexts, LoadFillsEverySlotExpanded) {
  RunState state;
  AllocateTexts(state);
  LoadBuiltinTexts(state);
  EXPECT_STREQ(state.Text(TextId::kOkButton), "&OK");
  EXPECT_STREQ(state.Text(TextId::kLogAddAlreadyUpdated), BuiltinText(TextId::kLogAddAlreadyUpdated));
  // 1010 carries two backslash-n pairs: CR LF CR LF after loading, same length.
  std::string t = state.Text(TextId::kConfirmQuestion);
  EXPECT_NE(t.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(t.find('\\'), std::string::npos);
  EXPECT_EQ(t.size(), std::strlen(BuiltinText(TextId::kConfirmQuestion)));
  FreeTexts(state);
}

TEST(BuiltinTexts, LoadOneCopiesOrEmpties) {
  char buf[kTextSize];
  std::memset(buf, 'x', sizeof buf);
  LoadBuiltinText(TextId::kReadFailedEnglish, buf);
  EXPECT_STREQ(buf, "[Error] Unable to read wym file.");
  LoadBuiltinText(TextId(5000), buf);
  EXPECT_STREQ(buf, "");
}

struct FormatCase {
  const char* Templ;
  const char* A1;
  const char* A2;
  const char* A3;
  const char* Expected;
};

TEST(FormatText, Table) {
  const FormatCase cases[] = {
      {"%s -> %s", "1.0", "1.1", nullptr, "1.0 -> 1.1"},
      {"%2 %1", "a", "b", nullptr, "b a"},
      {"%s,%2,%s", "a1", "a2", nullptr, "a1,a2,a2"},  // %2 leaves the counter alone
      {"%s%s%s%s", "a", "b", "c", "abcc"},            // the fourth %s repeats a3
      {"%3%3", "a", "b", "c", "cc"},
      {"100%%", nullptr, nullptr, nullptr, "100%"},
      {"%d.%x", nullptr, nullptr, nullptr, "d.x"},  // an unknown letter stands alone
      {"tail%", "a", nullptr, nullptr, "tail"},     // a trailing % stops the text
      {"[%s]", nullptr, nullptr, nullptr, "[]"},    // a null argument inserts nothing
      {"%s", "%s%1", "x", nullptr, "%s%1"},         // arguments are not expanded again
      {"", "a", nullptr, nullptr, ""},
  };
  for (auto& c : cases) {
    char out[512];
    std::memset(out, 'z', sizeof out);
    FormatText(DefaultPlatform(), 932, out, c.Templ, c.A1, c.A2, c.A3);
    EXPECT_STREQ(out, c.Expected) << c.Templ;
  }
}

TEST(FormatText, DoubleByteCharactersAreNeverPlaceholders) {
  char out[64];
  // 0x81 0x25: a Shift-JIS character whose second byte is "%"; then "%s".
  FormatText(DefaultPlatform(), 932, out, "\x81%s%s", "A", "B", nullptr);
  EXPECT_STREQ(out, "\x81%sA");
  // A lead byte at the very end is dropped rather than written half.
  FormatText(DefaultPlatform(), 932, out, "ab\x82", nullptr, nullptr, nullptr);
  EXPECT_STREQ(out, "ab");
  // Code page 1252 has no lead bytes: 0x81 is copied alone and "%s" expands.
  FormatText(DefaultPlatform(), 1252, out, "\x81%s", "A", nullptr, nullptr);
  EXPECT_STREQ(out,
               "\x81"
               "A");
}

TEST(FormatText, BuiltinTemplates) {
  char out[kTextSize * 2];
  FormatText(DefaultPlatform(), 932, out, BuiltinText(TextId::kSummarySkipped), "1.0", "1.1", nullptr);
  EXPECT_EQ(std::string(out).rfind("1.0 \x81\xA8 1.1 ", 0), 0u);
  FormatText(DefaultPlatform(), 932, out, BuiltinText(TextId::kCaption), "App", "1.0", "2.0");
  EXPECT_EQ(std::string(out).rfind("App ", 0), 0u);
  EXPECT_NE(std::string(out).find("(1.0 \x81\xA8 2.0)"), std::string::npos);
}

TEST(ExpandLineBreaks, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\\nb", "a\r\nb"},
      {"\\n\\n", "\r\n\r\n"},
      {"\\\\n", "\\\r\n"},  // the scan moves on by one after a lone backslash
      {"end\\", "end\\"},   // a backslash at the end stays
      {"\\x\\", "\\x\\"},
      {"", ""},
      // The scan works on bytes: Shift-JIS 0x95 0x5C (a trail byte that is a
      // backslash) followed by n is changed as well.
      {"\x95\\n", "\x95\r\n"},
  };
  for (auto& [in, expected] : cases) {
    char buf[32];
    std::strcpy(buf, in);
    ExpandLineBreaks(buf);
    EXPECT_STREQ(buf, expected) << in;
  }
}

}  // namespace
}  // namespace wym
