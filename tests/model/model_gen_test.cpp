// Model pages and feature points: picture names, selection rules, builds and their failures.
#include <gtest/gtest.h>

#include "model_fixtures.h"
#include "log.h"
#include "model_gen.h"

namespace pw {
namespace {

using modeltest::TempDir;

TEST(ModelBuild, GeneratedTwoPagePaper) {
  TempDir dir;
  auto g = modeltest::generatePaper(dir.path() + "out", 2, 100, 7);
  Stopwatch sw;
  ModelGenResult r = ModelGenMain(g.run.para, g.run.settings, g.key);
  printf("build %s\n", formatDuration(sw.elapsed()).c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.model->Model_Coarse_FP.sets(), 45u * 45 * 41);
  EXPECT_EQ(r.model->Model_Coarse.sets(), (43u + 23) * 401);
}

}  // namespace
}  // namespace pw
