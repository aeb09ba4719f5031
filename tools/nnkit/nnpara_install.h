// The trained digit and letter parameter files kept in the source tree (xz-compressed, with a
// SHA-256 list of the expanded texts) and their installation into a working directory's nnPara.
#pragma once

#include <string>

namespace pw::nnkit {

// Expands every file named in FROM/SHA256SUMS ("<hex>  <name>" lines, as sha256sum writes them)
// from FROM/<name>.xz into DIR/nnPara/<name> and checks its hash. A file is only put in place
// whole and verified. "" on success, else what went wrong.
std::string installTrainedParams(const std::string& from, const std::string& dir);

// Lower-case hex SHA-256 of bytes.
std::string sha256Hex(const std::string& bytes);

// The whole of an .xz file expanded, or "" with err set.
std::string expandXz(const std::string& path, std::string& err);

}  // namespace pw::nnkit
