#include "scratch_page.h"

#include <gtest/gtest.h>

#include <random>

#include "bands.h"
#include "geometry.h"
#include "page_filter.h"

using namespace pw;

namespace {

GrayMatrix dotted(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  GrayMatrix m(size_t(w) * h, 0);
  for (auto& v : m) {
    if (rng() % 7 == 0) v = uint8_t(rng());
  }
  return m;
}

// A lent buffer full of stale bytes, larger than any result below.
GrayMatrix staleRoom() {
  GrayMatrix m = takeScratch();
  m.assign(size_t(1) << 16, 0xAB);
  m.clear();
  return m;
}

}  // namespace

TEST(ScratchPage, OperationsFillLentRoomAsAFreshOutput) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  // Stale bytes of an earlier use must not show through: every operation gives the bytes
  // and size a fresh output gets, into a buffer that already has room.
  multiCaseNum.set(3);
  const int w = 97, h = 61;
  const GrayMatrix m = dotted(w, h, 4);
  GrayMatrix fresh, lent = staleRoom();
  PageSize s1, s2;
  int w1, h1, w2, h2;
  ASSERT_EQ(ResizeFloat(m, PageSize{float(w), float(h)}, 1.03f, 0.97f, fresh, s1, w1, h1, multiCaseNum.get()), 0);
  ASSERT_EQ(ResizeFloat(m, PageSize{float(w), float(h)}, 1.03f, 0.97f, lent, s2, w2, h2, multiCaseNum.get()), 0);
  EXPECT_EQ(lent, fresh);
  EXPECT_EQ(w1, w2);
  EXPECT_EQ(h1, h2);

  fresh.clear();
  lent = staleRoom();
  ASSERT_EQ(rotateFloat(2.7f, m, float(w), float(h), fresh, s1, multiCaseNum.get()), 0);
  ASSERT_EQ(rotateFloat(2.7f, m, float(w), float(h), lent, s2, multiCaseNum.get()), 0);
  EXPECT_EQ(lent, fresh);

  fresh.clear();
  lent = staleRoom();
  ASSERT_EQ(pageNormalization(m, w, h, fresh, multiCaseNum.get()), 0);
  ASSERT_EQ(pageNormalization(m, w, h, lent, multiCaseNum.get()), 0);
  EXPECT_EQ(lent, fresh);
  giveScratch(std::move(lent));
}

TEST(ScratchPage, ResizeAndTurnOverwriteEveryByteOfARoomThatHoldsAPage) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  // The resize and turn leave a room's bytes uncleared and write every one of them: rows and
  // columns past the source, white groups skipped by the wide kernels and corners outside a
  // turned page must all come out 0, whether the room held as many, more or fewer bytes.
  multiCaseNum.set(3);
  const int w = 203, h = 131;
  const GrayMatrix m = dotted(w, h, 9);
  GrayMatrix paper(size_t(w) * h, 0);  // white but for a few dots: the skips take most groups
  for (size_t i = 0; i < paper.size(); i += 977) paper[i] = 200;
  for (const GrayMatrix* src : {&m, static_cast<const GrayMatrix*>(&paper)}) {
    for (size_t room : {size_t(0), size_t(1) << 16, size_t(1) << 14}) {
      for (float zoom : {0.93f, 1.0f, 1.21f}) {
        GrayMatrix fresh, lent(room, 0xAB);
        PageSize s1, s2;
        int w1, h1, w2, h2;
        ASSERT_EQ(
            ResizeFloat(*src, PageSize{float(w), float(h)}, zoom, zoom * 0.98f, fresh, s1, w1, h1, multiCaseNum.get()),
            0);
        ASSERT_EQ(
            ResizeFloat(*src, PageSize{float(w), float(h)}, zoom, zoom * 0.98f, lent, s2, w2, h2, multiCaseNum.get()),
            0);
        EXPECT_EQ(lent, fresh) << "resize " << zoom << " room " << room;
      }
      for (float a : {0.0f, 1.3f, -2.9f, 15.0f}) {
        GrayMatrix fresh, lent(room, 0xAB);
        PageSize s1, s2;
        ASSERT_EQ(rotateFloat(a, *src, float(w), float(h), fresh, s1, multiCaseNum.get()), 0);
        ASSERT_EQ(rotateFloat(a, *src, float(w), float(h), lent, s2, multiCaseNum.get()), 0);
        EXPECT_EQ(lent, fresh) << "turn " << a << " room " << room;
      }
    }
  }
}

TEST(ScratchPage, PoolKeepsBoundedRoomAndLendsItAgain) {
  while (scratchPagesKept() > 0) GrayMatrix dropped = takeScratch();
  {
    ScratchPage a;
    a.get().assign(1000, 1);
  }
  EXPECT_EQ(scratchPagesKept(), 1u);
  {
    ScratchPage b;
    EXPECT_EQ(b.get(), GrayMatrix(1000, 1));      // lent as it was given back: nothing cleared
    EXPECT_GE(b.get().capacity(), size_t(1000));  // with the room it had
    EXPECT_EQ(scratchPagesKept(), 0u);
  }
  // More buffers than the pool keeps: the rest are freed.
  for (size_t i = 0; i < kScratchKept + 3; ++i) giveScratch(GrayMatrix(100, 0));
  EXPECT_EQ(scratchPagesKept(), kScratchKept);
  while (scratchPagesKept() > 0) GrayMatrix dropped = takeScratch();
  // A buffer bigger than the byte bound is never kept.
  giveScratch(GrayMatrix(kScratchBytes + 1, 0));
  EXPECT_EQ(scratchPagesKept(), 0u);
  EXPECT_EQ(scratchBytesKept(), 0u);
}

TEST(ScratchPage, LendsTheSmallestRoomThatFitsElseTheLargest) {
  while (scratchPagesKept() > 0) GrayMatrix dropped = takeScratch();
  for (size_t n : {size_t(300), size_t(100), size_t(200)}) giveScratch(GrayMatrix(n, 1));
  EXPECT_GE(takeScratch(150).capacity(), 200u);
  EXPECT_LT(takeScratch(150).capacity(), 300u + 1);  // the 300 one: the 200 one is gone
  giveScratch(GrayMatrix(200, 1));
  EXPECT_GE(takeScratch(1000).capacity(), 200u);  // none fits: the largest
  EXPECT_GE(takeScratch().capacity(), 100u);
  EXPECT_EQ(scratchPagesKept(), 0u);
}

TEST(ScratchPage, SizeForOverwriteKeepsTheBytesOfARoomThatFits) {
  GrayMatrix m(100, 7);
  const uint8_t* before = m.data();
  sizeForOverwrite(m, 60);
  EXPECT_EQ(m.data(), before);  // no new room
  EXPECT_EQ(m.size(), 60u);
  EXPECT_EQ(m[59], 7);  // nothing cleared
  sizeForOverwrite(m, 1000);
  EXPECT_EQ(m.size(), 1000u);
}
