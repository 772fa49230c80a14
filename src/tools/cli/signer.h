// Who signed a code-signed file: read from its certificate table.
//
// Contract: a pure function over bytes the caller holds; any thread. It
// reads names only and checks no signature: osslsigncode verify (or the
// system that runs the file) does that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wym::cli {

// The subject of the certificate that made the first signature of a
// certificate table (WIN_CERTIFICATE records holding PKCS#7 signed data),
// as "CN=..., O=..., C=..."; empty when the table holds none that reads.
std::string SignerOf(const uint8_t* table, size_t size);

}  // namespace wym::cli
