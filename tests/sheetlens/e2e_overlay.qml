// One recognised sheet as the review page shows it: each result picture side by side with an
// answer-sheet overlay on it, fed from the sheet's result record with the recogniser's cells
// selected.
import QtQuick 2.15
import qv.cadrel.Sheetlens 1.0

Rectangle {
    id: root
    color: "white"
    property string recordText: ""
    property var pictures: []       // file URLs, picture index 0 first
    property var pictureWidths: []  // in picture pixels
    property real scale: 0.5
    readonly property var record: recordText === "" ? null : JSON.parse(recordText)
    readonly property var viewObject: buildView(record, pictures.length)

    width: row.width
    height: row.height

    // The view object as the overlay reads it: every question, its cells selected where the
    // recogniser chose them, and per picture the questions with a region or a cell on it.
    function buildView(rec, pictureCount) {
        if (rec === null) return null;
        var subjects = [], images = [];
        for (var p = 0; p < pictureCount; ++p) images.push({ subjects: [] });
        var results = rec.SubjectResult || [];
        for (var i = 0; i < results.length; ++i) {
            var r = results[i];
            var cells = r.GridDetail || [], chosen = r.RecResult || [];
            var checks = [];
            var on = {};
            for (var k = 0; k < cells.length; ++k) {
                checks.push({ sel: chosen.indexOf(k) >= 0 });
                if (cells[k].GridRange) on[cells[k].GridRange[0]] = true;
            }
            var ranges = r.SubjectRange || [];
            for (var g = 0; g + 4 < ranges.length; g += 5) on[ranges[g]] = true;
            subjects.push({ judge_type: r.JudgeType, item: r, checkGrid: checks });
            for (var q = 0; q < pictureCount; ++q)
                if (on[q]) images[q].subjects.push({ idx: i });
        }
        return { subjects: subjects, images: images };
    }

    Row {
        id: row
        Repeater {
            model: root.pictures.length
            Item {
                // Whole pixels, so that every overlay lies on the screen's pixel grid.
                width: Math.ceil(root.pictureWidths[index] * root.scale)
                height: Math.ceil(picture.sourceSize.height * root.scale)
                Image {
                    id: picture
                    source: root.pictures[index]
                    asynchronous: false
                    width: sourceSize.width * root.scale
                    height: sourceSize.height * root.scale
                }
                PaperChecker {
                    anchors.fill: parent
                    scanBoxVisible: 1
                    scaleInfo: root.scale
                    pagesInfo: [index]
                    viewInfo: root.viewObject
                }
            }
        }
    }
}
