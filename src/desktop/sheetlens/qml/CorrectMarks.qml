// The corrections of the review page's controller: clicks on the overlays and in the question
// panel, typed scores, the sheet's total and its missing-answer flags. A layer of
// CorrectController.qml.
import QtQuick 2.12
import "CorrectRules.js" as Rules
import "../../common/JudgeTypes.js" as JT

CorrectNumbers {
    id: ctl

    // ---------------------------------------------------------------- corrections

    function validCell(s, c) { return Rules.isNum(c) && c >= 0 && c < s.checkGrid.length }

    // Applies the score rule after cell n of subject s changed; stores a changed total.
    function applyRule(s, n, selected) {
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
        var s = viewInfo.subjects[subject]
        var t = viewInfo.score
        var g = s.goal
        var g2 = Rules.scoreAfterChange(s, n, false)
        if (g2 === undefined)
            return t
        s.goal = g2
        return Rules.sumsCells(s) ? Rules.totalAfter(t, g, g2) : t - g + g2
    }
    function addCheckScore(subject, n) {
        var s = viewInfo.subjects[subject]
        var t = viewInfo.score
        var g = s.goal
        var g2 = Rules.scoreAfterChange(s, n, true)
        if (g2 === undefined)
            return t
        s.goal = g2
        return Rules.sumsCells(s) ? Rules.totalAfter(t, g, g2) : t - g + g2
    }
    function setCell(subject, c, selected) {
        var s = viewInfo.subjects[subject]
        s.checkGrid[c].sel = selected
        var t = selected ? addCheckScore(subject, c) : removeCheckScore(subject, c)
        if (t !== viewInfo.score) {
            viewInfo.score = t
            updateScoreInfo(t)
        }
    }

    function rowStatusOfCurrent() {
        if (currentRow >= 0)
            paperListModel.setProperty(currentRow, "status",
                                  Rules.statusText(viewInfo.unknown_auto, viewInfo.unknown_manual))
    }

    function updateUnknown(subject, old) {
        var s = viewInfo.subjects[subject]
        var now = Rules.isUnknown(s)
        if (now === undefined || now === !!old)
            return
        s.unknown = now
        var manual = Rules.isManualType(s.judge_type)
        var key = manual ? "unknown_manual" : "unknown_auto"
        viewInfo[key] += now ? 1 : -1
        var p = paperList[currPaper]
        var entry = [{ section: p.section, code: viewInfo.code, idx: currPaper }]
        if (!now && viewInfo[key] === 0) {
            if (manual) { --unknownManualCount; modifyUnknownManualList(undefined, [currPaper]) }
            else { --unknownAutoCount; modifyUnknownAutoList(undefined, [currPaper]) }
            rowStatusOfCurrent()
        } else if (now && viewInfo[key] === 1) {
            if (manual) { ++unknownManualCount; modifyUnknownManualList(entry, undefined) }
            else { ++unknownAutoCount; modifyUnknownAutoList(entry, undefined) }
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
        if (!viewInfo || !Rules.isNum(subject) || subject < 0 || subject >= viewInfo.subjects.length)
            return
        var s = viewInfo.subjects[subject]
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
        addModifyPaper(currPaper)
    }

    // A click on cell c in the question panel's editable row.
    function panelCellClicked(subject, c) {
        if (!viewInfo || subject < 0 || subject >= viewInfo.subjects.length)
            return
        var s = viewInfo.subjects[subject]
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
        addModifyPaper(currPaper)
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
        if (!viewInfo || text === "")
            return
        var s = viewInfo.subjects[subject]
        var v = Number(text)
        if (!isFinite(v) || v < 0 || v > s.maxScore)
            return
        var old = s.goal
        viewInfo.score = viewInfo.score - s.goal + v
        s.goal = v
        updateScoreInfo(viewInfo.score)
        revision += 1
        if (v !== old)
            addModifyPaper(currPaper)
    }
}
