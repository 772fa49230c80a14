/*
 * Converts a whole string in one iconv call, opening a fresh descriptor each time so that no state
 * is shared between calls.
 */
#include "platform/posix/iconv_text.h"

#include <iconv.h>

namespace wym {

bool IconvConvert(const char* to, const char* from, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->assign(in.size() * 4 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = &(*out)[0];
  size_t dstLeft = out->size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  bool ok = r != size_t(-1) && srcLeft == 0;
  // This call flushes the closing shift sequence that a stateful target encoding may still owe.
  if (ok) ok = iconv(cd, nullptr, nullptr, &dst, &dstLeft) != size_t(-1);
  iconv_close(cd);
  if (!ok) return false;
  out->resize(out->size() - dstLeft);
  return true;
}

}  // namespace wym
