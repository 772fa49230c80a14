// Code-signed self-extracting files.
//
// Contract: a pure reading of the program image at the start of a stream
// that the caller owns; any one thread, nothing kept between calls.
//
// Signing appends a certificate table behind the container, which would
// make a single package's trailing digest unreadable. The single package
// therefore ends where the certificate table named by the program's own PE
// header (its security directory) begins, when that table lies behind the
// program image; otherwise it ends at the end of the file.
#pragma once

#include <cstdint>

namespace wym {

class ByteStream;

// The end of the container within a file of fileSize bytes. Reads the PE
// header at the start of the stream through ReadAt: the position stays.
uint64_t ContainerEnd(ByteStream& stream, uint64_t fileSize);

}  // namespace wym
