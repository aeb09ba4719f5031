// Match entries of a sheet's pages: [turn index, x, y], the page's small turn as an index
// into the model's turn table and the offset at which the model page's feature set lies on
// the page once it is at model scale and turned by that turn.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace pw {

using MatchEntry = std::array<int64_t, 3>;
using MatchTable = std::map<int, MatchEntry>;  // by page index

}  // namespace pw
