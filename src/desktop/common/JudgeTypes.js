// Judge types of a question (`judge_type` of the layout, `JudgeType` of a result) under the
// worker's names and values (src/results/judge_type.h); a test keeps the two the same. Compiled
// into each plug-in that reads one, at qrc:/common/JudgeTypes.js, like Ids.js.
.pragma library

var HandJudge = 0
var SingleSelection = 1
var MultiSelection = 2
var WenYanWen = 3
var OnlineMarked = 4
var SatMath = 5
var M2M3TianKong = 6
var M1TianKong = 7
var AIJudge = 8
var MultiAnswer = 9
var HandJudgeMultiGrid = 10
var NoJudgeMark = 11
var HandWrite = 12
var NormalJudge = 13
