// The corrections of the review page: clicks on the overlays and in the question panel, typed
// scores, the sheet's total and its missing-answer flags. A part of CorrectController.qml.
import QtQuick 2.12
import "CorrectRules.js" as Rules
import "../../common/JudgeTypes.js" as JT

QtObject {
    id: marks

    required property CorrectSheets sheets
    required property CorrectQueue queue

    // Bumped after every correction so the panel rows read the view again.
    property int revision: 0
    // The panel row being edited (subject index), -1 for none.
    property int editSubject: -1

    // The current sheet's total changed.
    signal updateScoreInfo(var score)
    // Cell `grid` of question `subject` on picture `picture` was (de)selected here; `otherSel`
    // is the cell ticked instead, -1 for none.
    signal updatePage(int picture, int subject, int grid, bool sel, int otherSel)

    // ---------------------------------------------------------------- corrections

    function validCell(s, c) { return Rules.isNum(c) && c >= 0 && c < s.checkGrid.length }

    // Applies the score rule after cell n of subject s changed; stores a changed total.
    function applyRule(s, n, selected) {
        var viewInfo = sheets.viewInfo
        var g2 = Rules.scoreAfterChange(s, n, selected)
        if (g2 === undefined)
            return
        var g = s.goal
        s.goal = g2
        var t = Rules.sumsCells(s) ? Rules.totalAfter(viewInfo.score, g, g2) : viewInfo.score - g + g2
        if (t !== viewInfo.score) {
            viewInfo.score = t
            updateScoreInfo(t)
        }
    }
    function removeCheckScore(subject, n) {
        var s = sheets.viewInfo.subjects[subject]
        var t = sheets.viewInfo.score
        var g = s.goal
        var g2 = Rules.scoreAfterChange(s, n, false)
        if (g2 === undefined)
            return t
        s.goal = g2
        return Rules.sumsCells(s) ? Rules.totalAfter(t, g, g2) : t - g + g2
    }
    function addCheckScore(subject, n) {
        var s = sheets.viewInfo.subjects[subject]
        var t = sheets.viewInfo.score
        var g = s.goal
        var g2 = Rules.scoreAfterChange(s, n, true)
        if (g2 === undefined)
            return t
        s.goal = g2
        return Rules.sumsCells(s) ? Rules.totalAfter(t, g, g2) : t - g + g2
    }
    function setCell(subject, c, selected) {
        var s = sheets.viewInfo.subjects[subject]
        s.checkGrid[c].sel = selected
        var t = selected ? addCheckScore(subject, c) : removeCheckScore(subject, c)
        if (t !== sheets.viewInfo.score) {
            sheets.viewInfo.score = t
            updateScoreInfo(t)
        }
    }

    function rowStatusOfCurrent() {
        if (sheets.currentRow >= 0)
            sheets.paperListModel.setProperty(sheets.currentRow, "status",
                                  Rules.statusText(sheets.viewInfo.unknown_auto, sheets.viewInfo.unknown_manual))
    }

    function updateUnknown(subject, old) {
        var s = sheets.viewInfo.subjects[subject]
        var now = Rules.isUnknown(s)
        if (now === undefined || now === !!old)
            return
        s.unknown = now
        var manual = Rules.isManualType(s.judge_type)
        var key = manual ? "unknown_manual" : "unknown_auto"
        sheets.viewInfo[key] += now ? 1 : -1
        var p = sheets.paperList[sheets.currPaper]
        var entry = [{ section: p.section, code: sheets.viewInfo.code, idx: sheets.currPaper }]
        if (!now && sheets.viewInfo[key] === 0) {
            if (manual) { --sheets.unknownManualCount; sheets.modifyUnknownManualList(undefined, [sheets.currPaper]) }
            else { --sheets.unknownAutoCount; sheets.modifyUnknownAutoList(undefined, [sheets.currPaper]) }
            rowStatusOfCurrent()
        } else if (now && sheets.viewInfo[key] === 1) {
            if (manual) { ++sheets.unknownManualCount; sheets.modifyUnknownManualList(entry, undefined) }
            else { ++sheets.unknownAutoCount; sheets.modifyUnknownAutoList(entry, undefined) }
            rowStatusOfCurrent()
        }
    }

    // A question whose overlay holds one ticked cell: not one of several ticked cells (multiple
    // choice, a sum of cells), marked online or with a praise cell, and without a carry bar.
    function singleMode(s) {
        return [JT.ScoringRule.Choices, JT.ScoringRule.CellSum, JT.ScoringRule.Online, JT.ScoringRule.Praise]
                .indexOf(JT.of(s.judge_type).rule) < 0 && !s.has_grid_split
    }

    // The single-choice types: a ticked cell replaces the others (of its group), and the sheet's
    // other pictures learn of it.
    function singleChoiceType(jt) { return JT.of(jt).ticksOneCell }

    // A click on the overlay of picture p.
    function onOverlaySelChanged(p, subject, add, remove) {
        if (!sheets.viewInfo || !Rules.isNum(subject) || subject < 0 || subject >= sheets.viewInfo.subjects.length)
            return
        var s = sheets.viewInfo.subjects[subject]
        var kept = s.unknown
        if (validCell(s, remove) && s.checkGrid[remove].sel)
            setCell(subject, remove, false)
        if (validCell(s, add) && !s.checkGrid[add].sel)
            setCell(subject, add, true)
        // The overlay holds one ticked cell for such a question: no other may stay ticked.
        if (singleMode(s))
            for (var c = 0; c < s.checkGrid.length; ++c)
                if (c !== add && s.checkGrid[c].sel)
                    setCell(subject, c, false)
        if (singleChoiceType(s.judge_type))
            for (var k = 0; k < s.checkGrid.length; ++k) {
                var pic = Rules.cellPicture(s, k)
                if (pic >= 0 && pic !== p)
                    updatePage(pic, subject, k, false, Rules.isNum(add) ? add : -1)
            }
        updateUnknown(subject, kept)
        revision += 1
        queue.addModifyPaper(sheets.currPaper)
    }

    // A click on cell c in the question panel's editable row.
    function panelCellClicked(subject, c) {
        if (!sheets.viewInfo || subject < 0 || subject >= sheets.viewInfo.subjects.length)
            return
        var s = sheets.viewInfo.subjects[subject]
        if (!validCell(s, c))
            return
        var kept = s.unknown
        var jt = s.judge_type
        var p = Rules.cellPicture(s, c)
        if (singleChoiceType(jt)) {
            if (s.checkGrid[c].sel) {
                setCell(subject, c, false)
                updatePage(p, subject, c, false, -1)
                for (var k = 0; k < s.checkGrid.length; ++k) {
                    var pk = Rules.cellPicture(s, k)
                    if (k !== c && pk >= 0 && pk !== p)
                        updatePage(pk, subject, k, false, -1)
                }
            } else {
                var group = panelGroup(s, c)
                if (group === null)
                    return
                for (var g = 0; g < group.length; ++g) {
                    var d = group[g]
                    if (s.checkGrid[d].sel) {
                        setCell(subject, d, false)
                        updatePage(Rules.cellPicture(s, d), subject, d, false, -1)
                    }
                }
                setCell(subject, c, true)
                updatePage(p, subject, c, true, -1)
                for (var m = 0; m < group.length; ++m) {
                    var pm = Rules.cellPicture(s, group[m])
                    if (pm >= 0 && pm !== p)
                        updatePage(pm, subject, group[m], false, c)
                }
            }
        } else if (JT.of(jt).rule === JT.ScoringRule.Choices) {
            var now = !s.checkGrid[c].sel
            setCell(subject, c, now)
            updatePage(p, subject, c, now, -1)
        } else {
            return
        }
        updateUnknown(subject, kept)
        revision += 1
        queue.addModifyPaper(sheets.currPaper)
    }

    // The cells a panel click on c replaces; null when a carry bar finds no group.
    function panelGroup(s, c) {
        var n = s.checkGrid.length
        var from = 0, to = n
        if (s.has_grid_split) {
            if (s.grid_split1 < 0)
                return null
            var grp = Rules.splitGroup(c, s.grid_split1, s.grid_split2)
            if (grp === 1) to = s.grid_split1
            else if (grp === 3) from = s.grid_split2
            else { from = s.grid_split1; to = s.grid_split2 >= 0 ? s.grid_split2 : n }
        } else if (JT.of(s.judge_type).rule === JT.ScoringRule.Praise) {
            if (c === 0) to = 1
            else from = 1
        }
        var out = []
        for (var i = from; i < to; ++i)
            out.push(i)
        return out
    }

    // A question edited through a number field instead of cells.
    function typedScoreSubject(s) {
        if (Rules.sumsCells(s))
            return false
        var rule = JT.of(s.judge_type).rule
        return rule === JT.ScoringRule.Online || rule === JT.ScoringRule.Typed
                || (s.marker !== undefined && s.marker.mark_status !== 0 && s.marker.mark_status !== undefined)
    }

    function setTypedScore(subject, text) {
        if (!sheets.viewInfo || text === "")
            return
        var s = sheets.viewInfo.subjects[subject]
        var v = Number(text)
        if (!isFinite(v) || v < 0 || v > s.maxScore)
            return
        var old = s.goal
        sheets.viewInfo.score = sheets.viewInfo.score - s.goal + v
        s.goal = v
        updateScoreInfo(sheets.viewInfo.score)
        revision += 1
        if (v !== old)
            queue.addModifyPaper(sheets.currPaper)
    }
}
