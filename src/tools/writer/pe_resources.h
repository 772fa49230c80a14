// The resources of a Windows program image, read and written again.
//
// Contract: pure functions over bytes in memory, on the calling thread;
// nothing is kept between calls. The image is the updater program that
// goes in front of a container: its resource section is rebuilt in place
// of the old one, and the sections behind it (the base relocations, which
// the loader finds through their directory) move behind the new one. Every
// offset and size read from the image is checked against the image before
// it is used; what does not fit is an error naming the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/writer/package_writer.h"

namespace wym::tools {

// A resource's type or name: a number, or a text (UTF-16) when Text is not empty.
struct ResourceKey {
  uint16_t Id = 0;
  std::u16string Text;
  bool operator==(const ResourceKey& o) const { return Id == o.Id && Text == o.Text; }
};

struct Resource {
  ResourceKey Type, Name;
  uint16_t Language = 0;
  uint32_t CodePage = 0;
  Bytes Data;
};

// Resource types by number.
constexpr uint16_t kResourceIcon = 3;
constexpr uint16_t kResourceGroupIcon = 14;
constexpr uint16_t kResourceVersion = 16;
constexpr uint16_t kResourceManifest = 24;

// Every resource of the image, in the order of its resource directory.
bool ReadResources(const Bytes& image, std::vector<Resource>* out, std::string* error);

// The image with its resource section made of resources (entries sorted by
// type, name and language, texts before numbers); its headers (sizes, the
// resource and relocation directories) follow. The image must end with its
// last section: a signed or unstripped program is refused. The result is
// *out, which may be longer than the room the caller has.
bool WriteResources(const Bytes& image, const std::vector<Resource>& resources, Bytes* out, std::string* error);

// The image's header checksum, computed over the whole file (the program
// image and the container behind it) and stored in it. False when the
// bytes are no program image.
bool UpdateImageChecksum(Bytes* file);

// The checksum stored in the header, and the one the bytes give: for tests
// and for `wym info`. False when the bytes are no program image.
bool ImageChecksums(const Bytes& file, uint32_t* stored, uint32_t* computed);

// The file offset and size of the image's certificate table (security
// directory); false when it has none.
bool CertificateTable(const Bytes& file, uint64_t* offset, uint64_t* size);

}  // namespace wym::tools
