// Read-only lookups into a paper's model tables for the registration searches. Every lookup
// reports a missing entry instead of inserting or throwing, so that an offset or turn
// outside a table's range simply finds no feature set (and scores nothing).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "model_tables.h"

namespace pw::mv {

const std::vector<int16_t>& angles(const HwModelInfo& m);

// Finder centres of the paper code on page 0 at x offset o, or nothing.
std::optional<FinderCentres> fpPoints(const HwModelInfo& m, int o);
// Finder centres of the pre-scaled page-0 set (s, t), or nothing.
std::optional<FinderCentres> fpPointsFP(const HwModelInfo& m, int s, int t);

// Start point of page p at x offset o.
std::optional<std::array<int, 2>> startPoint(const HwModelInfo& m, int p, int o);

std::optional<FeatureSet> coarseFpSet(const HwModelInfo& m, int s, int t, int a);  // page 0, scale s, x-to-y t, turn a
std::optional<FeatureSet> coarseSet(const HwModelInfo& m, int p, int o, int a);    // page p, x offset o, turn a
std::optional<FeatureSet> exactSet(const HwModelInfo& m, int p, int a);            // page p, turn a, model scale

// Big-paper halves (h 0 left, 1 right) of page p.
bool hasBigPaper(const HwModelInfo& m, int p);
std::optional<FeatureSet> bigPaperSet(const HwModelInfo& m, int p, int h, int a);
// Width and height of the half set before turning.
std::optional<std::array<float, 2>> bigPaperOldRange(const HwModelInfo& m, int p, int h, int a);
// Where the half's own origin (the smallest x and y of its points) lies on the model page.
std::optional<std::array<int, 2>> bigPaperOrigin(const HwModelInfo& m, int p, int h);

}  // namespace pw::mv
