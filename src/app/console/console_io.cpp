/*
 * Converts text between code pages and UTF-8 with iconv, and reads and writes lines on the
 * standard streams. Text to show passes through ToUtf8 or NativePath, and typed answers go back
 * through FromUtf8. Progress is one line on stderr redrawn in place, and gProgressShown makes the
 * stdout printers wipe it first.
 */
#include "app/console/console_io.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace wym::console {

namespace {

bool gProgressShown = false;

// Converts in from one encoding to another; a byte that cannot be converted
// becomes substitute (or stays as it is when substitute is 0).
std::string Convert(const char* to, const char* from, const std::string& in, char substitute) {
  iconv_t cd = iconv_open(to, from);
  // Without a converter for this pair the text goes through unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out;
  char chunk[512];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = chunk;
    size_t room = sizeof chunk;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(chunk, size_t(dst - chunk));
    // E2BIG only means that the chunk is full; the next round goes on from where src stopped.
    if (r == size_t(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL (a lead byte at the end): pass over one byte.
      if (substitute) {
        out.push_back(substitute);
      } else {
        out.push_back(*src);
      }
      ++src;
      --left;
      // Puts the converter back into its starting state, so the bad byte does not affect what
      // follows.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = chunk;
  size_t room = sizeof chunk;
  // A call without input writes out what a stateful encoding needs to end its text.
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(chunk, size_t(dst - chunk));
  iconv_close(cd);
  return out;
}

void CodePageName(uint32_t codePage, char out[16]) { snprintf(out, 16, "CP%u", unsigned(codePage)); }

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool Equal(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Bytes of a code page as UTF-8, as they are.
std::string PieceToUtf8(uint32_t codePage, const char* bytes, size_t length) {
  std::string in(bytes, length);
  if (IsAscii(in)) return in;
  char name[16];
  CodePageName(codePage, name);
  return Convert("UTF-8", name, in, '?');
}

std::string WithoutCrBeforeLf(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  // Drops only a CR directly before an LF: "a\r\nb\rc" keeps its second CR.
  for (size_t i = 0; i < in.size(); ++i)
    if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) out.push_back(in[i]);
  return out;
}

}  // namespace

std::string ToUtf8(uint32_t codePage, const char* text) {
  text = text ? text : "";
  return WithoutCrBeforeLf(PieceToUtf8(codePage, text, strlen(text)));
}

std::string NativePath(uint32_t systemCodePage, const char* path) {
  path = path ? path : "";
  std::string out = PieceToUtf8(systemCodePage, path, strlen(path));
  // This must follow the conversion: in code page 932 the byte 0x5C can be the second half of a
  // character, while in UTF-8 it is a backslash and nothing else.
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string ToUtf8(const ShownText& text, uint32_t packageCodePage, uint32_t systemCodePage) {
  std::string out;
  for (const ShownText::Piece& piece : text.Pieces()) {
    const char* bytes = text.Bytes() + piece.Offset;
    switch (piece.Source) {
      case TextSource::kFileName:
        // The copy gives the piece the ending zero that NativePath looks for.
        out += NativePath(systemCodePage, std::string(bytes, piece.Length).c_str());
        break;
      case TextSource::kFixed:
        out += PieceToUtf8(932, bytes, piece.Length);
        break;
      default:
        out += PieceToUtf8(packageCodePage, bytes, piece.Length);
        break;
    }
  }
  // Done on the joined text, so a CR and an LF from neighbouring pieces still count as a pair.
  return WithoutCrBeforeLf(out);
}

std::string FromUtf8(uint32_t codePage, const std::string& line) {
  if (IsAscii(line)) return line;
  char name[16];
  CodePageName(codePage, name);
  return Convert(name, "UTF-8", line, 0);
}

bool ReadLine(std::string* line, bool secret) {
  line->clear();
  int c;
  bool any = false;
  while ((c = getchar()) != EOF) {
    // Tells an empty line from the end of input; a last line without a newline still counts.
    any = true;
    if (c == '\n') break;
    line->push_back(char(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  static const bool kInteractive = isatty(STDIN_FILENO) == 1;
  // Piped input is not echoed by a terminal, so the answer is printed here; a secret leaves just
  // an empty line.
  if (!kInteractive) PrintLine(secret ? std::string() : *line);
  return any;
}

bool IsYes(const std::string& answer) { return Equal(answer, "y") || Equal(answer, "yes"); }
bool IsNo(const std::string& answer) { return Equal(answer, "n") || Equal(answer, "no"); }

void ClearProgress() {
  if (!gProgressShown) return;
  fputs("\r\033[K", stderr);
  fflush(stderr);
  gProgressShown = false;
}

void PrintLine(const std::string& utf8) {
  ClearProgress();
  fwrite(utf8.data(), 1, utf8.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void PrintPrompt(const std::string& utf8) {
  ClearProgress();
  fwrite(utf8.data(), 1, utf8.size(), stdout);
  // A prompt has no newline, so it could stay in the buffer without this flush.
  fflush(stdout);
}

void ShowProgress(const std::string& utf8Status, const char* fileLabel, const char* packageLabel) {
  static const bool kTerminal = isatty(STDERR_FILENO) == 1;
  // Keeps the escape codes out of redirected output; the flag stays false, so ClearProgress does
  // nothing.
  if (!kTerminal) return;
  fprintf(stderr, "\r\033[K%s  [%s / %s]", utf8Status.c_str(), fileLabel, packageLabel);
  fflush(stderr);
  gProgressShown = true;
}

}  // namespace wym::console
