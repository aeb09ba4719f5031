// A sheet's total as the desktop's review page shows it: the questions of the sheet's result
// record judged again with the layout's cells and scores, the reviewer's stored corrections laid
// over them. The report counts the same total, for every judge type, whether or not the teacher
// corrected the sheet (the uploaded answers carry no score for some types).
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace ws {

// layout: the paper's layout (JSON.txt); section: the sheet's section, an index into its
// `sections`; record: the sheet's result record; stored: the corrections by question number, each
// an object with the fields a correction set (answer, score, unknown, unknown_manual). Empty when
// the review page shows no total either: the layout has no such section or the record is no
// object.
std::optional<double> reviewTotal(const nlohmann::json& layout, int64_t section, const nlohmann::json& record,
                                  const nlohmann::json& stored);

}  // namespace ws
