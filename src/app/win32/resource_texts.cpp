#include "app/win32/resource_texts.h"

namespace wym {

namespace {

// Two passes over the string table's blocks: the first counts the entries
// and their bytes, the second (with Entries set) writes them.
struct TextPass {
  TextEntry* Entries = nullptr;
  char* Bytes = nullptr;
  size_t Count = 0;
  size_t Size = 0;
  size_t EntryRoom = 0, ByteRoom = 0;  // what the first pass counted
};

// One block of 16 strings (block n holds ids 16(n - 1) to 16n - 1), each a
// length in UTF-16 units followed by that many units.
BOOL CALLBACK ReadBlock(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  TextPass& pass = *reinterpret_cast<TextPass*>(param);
  if (!IS_INTRESOURCE(name)) return TRUE;
  HRSRC found = FindResourceW(module, name, type);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const WCHAR* p = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
  if (!p) return TRUE;
  const WCHAR* end = p + SizeofResource(module, found) / sizeof(WCHAR);
  const int first = (int(LOWORD(reinterpret_cast<ULONG_PTR>(name))) - 1) * 16;
  for (int i = 0; i < 16 && p < end; ++i) {
    const int length = *p++;
    if (length > end - p) break;
    if (length > 0) {
      char* out = nullptr;
      int room = 0;
      if (pass.Entries) {
        if (pass.Count == pass.EntryRoom || pass.Size >= pass.ByteRoom) return FALSE;
        out = pass.Bytes + pass.Size;
        room = int(pass.ByteRoom - pass.Size - 1);
      }
      const int bytes = WideCharToMultiByte(932, 0, p, length, out, room, nullptr, nullptr);
      if (bytes <= 0) return FALSE;
      if (out) {
        out[bytes] = 0;
        pass.Entries[pass.Count] = {first + i, out};
      }
      pass.Size += size_t(bytes) + 1;
      ++pass.Count;
    }
    p += length;
  }
  return TRUE;
}

}  // namespace

ResourceTexts LoadResourceTexts(HMODULE module) {
  ResourceTexts texts;
  TextPass count;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(6) /* RT_STRING */, ReadBlock, reinterpret_cast<LONG_PTR>(&count));
  if (count.Count == 0) return texts;
  void* block = HeapAlloc(GetProcessHeap(), 0, count.Count * sizeof(TextEntry) + count.Size);
  if (!block) return texts;
  TextPass fill;
  fill.Entries = static_cast<TextEntry*>(block);
  fill.Bytes = reinterpret_cast<char*>(fill.Entries + count.Count);
  fill.EntryRoom = count.Count;
  fill.ByteRoom = count.Size;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(6) /* RT_STRING */, ReadBlock, reinterpret_cast<LONG_PTR>(&fill));
  texts.Entries = fill.Entries;
  texts.Count = fill.Count;
  return texts;
}

void FreeResourceTexts(ResourceTexts& texts) {
  if (texts.Entries) HeapFree(GetProcessHeap(), 0, texts.Entries);
  texts = ResourceTexts();
}

}  // namespace wym
