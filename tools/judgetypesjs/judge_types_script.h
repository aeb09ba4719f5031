// The desktop's JudgeTypes.js, written from the judge-type table.
#pragma once

#include <string>

namespace pw {

// The whole script: the traits' values, every judge type's number under its name, its traits
// as a frozen record, and `of(number)`, which gives the traits of no type to anything that names
// none.
std::string judgeTypesScript();

}  // namespace pw
