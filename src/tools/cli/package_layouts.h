// Which difference layouts a package's updates use, read through the
// updater's own package parser (package/package_reader.h).
//
// Contract: a plain function over bytes the caller owns; any thread.
#pragma once

#include <cstdint>

namespace wym::cli {

// True when an update entry of the package (bare, from "WYM " to its
// digest) holds extended difference data, which only the extended updater
// reads. A package that cannot be read to the end of its modify table
// counts as holding none.
bool PackageHoldsExtendedData(const uint8_t* data, uint64_t size);

}  // namespace wym::cli
