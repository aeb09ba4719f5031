// Checks the stages make before they touch a page of a sheet.
#pragma once

#include "types.h"

namespace pw::regpage {

// The page has its darkness matrix, red mask and size.
inline bool hasPage(const PageSet& s, int k) { return s.gray.count(k) && s.red.count(k) && s.size.count(k); }

// The page's log holds at least one step with parameters (element 0 names its source picture).
inline bool hasSteps(const PageOpLog& ops, int k) {
  auto m = ops.pageOpsMode.find(k);
  auto p = ops.pageOpsPara.find(k);
  return m != ops.pageOpsMode.end() && p != ops.pageOpsPara.end() && !m->second.empty() && !p->second.empty() &&
         !p->second.rbegin()->second.empty();
}

}  // namespace pw::regpage
