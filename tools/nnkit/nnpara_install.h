// The trained parameter files kept in the source tree (xz-compressed texts, or their compact
// quantised form, with a SHA-256 list of the expanded texts) and their installation into a
// working directory's nnPara.
#pragma once

#include <string>

namespace pw::nnkit {

// Expands every file named in FROM/SHA256SUMS ("<hex>  <name>" lines, as sha256sum writes them)
// from FROM/<name>.xz, or else from its compact form FROM/<name>.q.xz, into DIR/nnPara/<name>
// and checks its hash. A file is only put in place
// whole and verified. "" on success, else what went wrong.
std::string installTrainedParams(const std::string& from, const std::string& dir);

// The text of a compact parameter file (an expanded <name>.q.xz, written by
// tools/train/qpack.py): "PWQ1", bits (8 or 16), d (at most 30), s (uint32, at least 1), the
// count (uint64), then that many signed integers q of that width, all little-endian. Every number
// is written as the exact decimal of q * s * 10^-d, separated by commas. "" with err set when the
// blob is malformed.
std::string quantizedText(const std::string& blob, std::string& err);

// Lower-case hex SHA-256 of bytes.
std::string sha256Hex(const std::string& bytes);

// The whole of an .xz file expanded, or "" with err set.
std::string expandXz(const std::string& path, std::string& err);

}  // namespace pw::nnkit
