// Written by tools/judgetypesjs from the judge-type table, src/judgetypes/judge_type.h, where
// each trait is explained; do not edit. After a change to the table write it again with
// `cmake --build <build> --target judge-types-js` (a test fails while the two differ).
// Compiled into each plug-in that reads one, at qrc:/common/JudgeTypes.js, like Ids.js.
// Every page shares these objects: they are frozen, and keyed by names, never by numbers,
// since the pages' engine lets a frozen object's numbered properties be written.
.pragma library

var TeacherMarks = Object.freeze({ None: "None", Pen: "Pen", RedStrokes: "RedStrokes" })
var HandwritingNet = Object.freeze({ Digits: 1, Letters: 2, Hanzi: 4, English: 8 })
var AnswerKey = Object.freeze({ None: "None", Cells: "Cells", CellScores: "CellScores", GridIn: "GridIn", FillIn: "FillIn", Written: "Written", Sets: "Sets" })
var JudgeMode = Object.freeze({ None: "None", Scoring: "Scoring", GridIn: "GridIn", Match: "Match" })
var ScoringRule = Object.freeze({ None: "None", ScoreCells: "ScoreCells", Ticked: "Ticked", Choices: "Choices", CellSum: "CellSum", Online: "Online", Typed: "Typed", Kept: "Kept", Praise: "Praise" })
var MissingFlag = Object.freeze({ None: "None", Answer: "Answer", Marking: "Marking" })
var SubParts = Object.freeze({ None: "None", ScoreCells: "ScoreCells", Blanks: "Blanks" })

// The judge types' numbers.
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

// The traits of a number that is no judge type.
var none = Object.freeze({ number: -1, name: "",
        marks: TeacherMarks.None, handwriting: 0, networkScored: false,
        key: AnswerKey.None, mode: JudgeMode.None, rule: ScoringRule.None,
        flag: MissingFlag.None, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: false, unreadMinusOne: false, ticksOneCell: false })

// The traits of each judge type by its name.
var traits = Object.freeze({
    HandJudge: Object.freeze({ number: 0, name: "HandJudge",
        marks: TeacherMarks.Pen, handwriting: 0, networkScored: false,
        key: AnswerKey.None, mode: JudgeMode.None, rule: ScoringRule.ScoreCells,
        flag: MissingFlag.Marking, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: true, scoreUploaded: false, unreadMinusOne: false, ticksOneCell: true }),
    SingleSelection: Object.freeze({ number: 1, name: "SingleSelection",
        marks: TeacherMarks.None, handwriting: 0, networkScored: false,
        key: AnswerKey.Cells, mode: JudgeMode.None, rule: ScoringRule.Ticked,
        flag: MissingFlag.Answer, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: true, scoreUploaded: false, unreadMinusOne: false, ticksOneCell: true }),
    MultiSelection: Object.freeze({ number: 2, name: "MultiSelection",
        marks: TeacherMarks.None, handwriting: 0, networkScored: false,
        key: AnswerKey.Cells, mode: JudgeMode.Scoring, rule: ScoringRule.Choices,
        flag: MissingFlag.Answer, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: true, scoreUploaded: false, unreadMinusOne: false, ticksOneCell: false }),
    WenYanWen: Object.freeze({ number: 3, name: "WenYanWen",
        marks: TeacherMarks.None, handwriting: 0, networkScored: false,
        key: AnswerKey.CellScores, mode: JudgeMode.None, rule: ScoringRule.CellSum,
        flag: MissingFlag.None, parts: SubParts.None, cellChars: true, hiddenCells: false,
        recognisedShown: true, scoreUploaded: false, unreadMinusOne: false, ticksOneCell: false }),
    OnlineMarked: Object.freeze({ number: 4, name: "OnlineMarked",
        marks: TeacherMarks.None, handwriting: 0, networkScored: false,
        key: AnswerKey.None, mode: JudgeMode.None, rule: ScoringRule.Online,
        flag: MissingFlag.None, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: true, unreadMinusOne: false, ticksOneCell: false }),
    SatMath: Object.freeze({ number: 5, name: "SatMath",
        marks: TeacherMarks.None, handwriting: 0, networkScored: false,
        key: AnswerKey.GridIn, mode: JudgeMode.GridIn, rule: ScoringRule.Typed,
        flag: MissingFlag.None, parts: SubParts.None, cellChars: true, hiddenCells: true,
        recognisedShown: false, scoreUploaded: true, unreadMinusOne: false, ticksOneCell: false }),
    M2M3TianKong: Object.freeze({ number: 6, name: "M2M3TianKong",
        marks: TeacherMarks.None, handwriting: 7, networkScored: true,
        key: AnswerKey.FillIn, mode: JudgeMode.None, rule: ScoringRule.Ticked,
        flag: MissingFlag.None, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: true, unreadMinusOne: false, ticksOneCell: true }),
    M1TianKong: Object.freeze({ number: 7, name: "M1TianKong",
        marks: TeacherMarks.None, handwriting: 7, networkScored: true,
        key: AnswerKey.Written, mode: JudgeMode.Match, rule: ScoringRule.Ticked,
        flag: MissingFlag.None, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: true, unreadMinusOne: false, ticksOneCell: true }),
    AIJudge: Object.freeze({ number: 8, name: "AIJudge",
        marks: TeacherMarks.None, handwriting: 8, networkScored: true,
        key: AnswerKey.Written, mode: JudgeMode.None, rule: ScoringRule.Ticked,
        flag: MissingFlag.None, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: true, unreadMinusOne: false, ticksOneCell: true }),
    MultiAnswer: Object.freeze({ number: 9, name: "MultiAnswer",
        marks: TeacherMarks.None, handwriting: 0, networkScored: false,
        key: AnswerKey.Sets, mode: JudgeMode.None, rule: ScoringRule.Kept,
        flag: MissingFlag.None, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: false, unreadMinusOne: false, ticksOneCell: false }),
    HandJudgeMultiGrid: Object.freeze({ number: 10, name: "HandJudgeMultiGrid",
        marks: TeacherMarks.Pen, handwriting: 0, networkScored: false,
        key: AnswerKey.None, mode: JudgeMode.None, rule: ScoringRule.Kept,
        flag: MissingFlag.None, parts: SubParts.ScoreCells, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: true, unreadMinusOne: false, ticksOneCell: false }),
    NoJudgeMark: Object.freeze({ number: 11, name: "NoJudgeMark",
        marks: TeacherMarks.RedStrokes, handwriting: 0, networkScored: false,
        key: AnswerKey.None, mode: JudgeMode.None, rule: ScoringRule.Typed,
        flag: MissingFlag.None, parts: SubParts.Blanks, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: true, unreadMinusOne: false, ticksOneCell: false }),
    HandWrite: Object.freeze({ number: 12, name: "HandWrite",
        marks: TeacherMarks.Pen, handwriting: 1, networkScored: false,
        key: AnswerKey.None, mode: JudgeMode.None, rule: ScoringRule.Typed,
        flag: MissingFlag.None, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: true, unreadMinusOne: true, ticksOneCell: false }),
    NormalJudge: Object.freeze({ number: 13, name: "NormalJudge",
        marks: TeacherMarks.Pen, handwriting: 0, networkScored: false,
        key: AnswerKey.None, mode: JudgeMode.None, rule: ScoringRule.Praise,
        flag: MissingFlag.Marking, parts: SubParts.None, cellChars: false, hiddenCells: false,
        recognisedShown: false, scoreUploaded: true, unreadMinusOne: false, ticksOneCell: true }),
})

// The traits of a judge type; a page's value that names none (no number, a fraction, a
// number without a row) gets those of none.
function of(number) {
    switch (number) {
    case 0: return traits.HandJudge
    case 1: return traits.SingleSelection
    case 2: return traits.MultiSelection
    case 3: return traits.WenYanWen
    case 4: return traits.OnlineMarked
    case 5: return traits.SatMath
    case 6: return traits.M2M3TianKong
    case 7: return traits.M1TianKong
    case 8: return traits.AIJudge
    case 9: return traits.MultiAnswer
    case 10: return traits.HandJudgeMultiGrid
    case 11: return traits.NoJudgeMark
    case 12: return traits.HandWrite
    case 13: return traits.NormalJudge
    default: return none
    }
}
