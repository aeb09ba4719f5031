// The module as the shell meets it: imported from the build's QML folder, its two types made
// by the engine, its resources readable while the library is loaded, and the overlay painted
// by the scene graph in a real window (run under xvfb-run: grabImage needs a real platform).
import QtQuick 2.15
import QtTest 1.15
import qv.cadrel.Sheetlens 1.0

TestCase {
    id: tc
    name: "SheetlensModule"
    width: 400
    height: 200
    visible: true
    when: windowShown

    PaperListModel { id: papers }

    ListView {
        id: list
        width: 100; height: 100
        model: papers
        delegate: Text { text: name + "/" + idx + "/" + checked + "/" + section }
    }

    PaperChecker {
        id: checker
        width: 300; height: 150
        scanBoxVisible: 1
        scaleInfo: 1
        pagesInfo: [0]
    }

    SignalSpy { id: selSpy; target: checker; signalName: "selChanged" }

    function readResource(url) {
        var xhr = new XMLHttpRequest();
        var done = { text: null };
        xhr.onreadystatechange = function () {
            if (xhr.readyState === XMLHttpRequest.DONE) done.text = xhr.responseText;
        };
        xhr.open("GET", url);
        xhr.send();
        tryVerify(function () { return done.text !== null; }, 5000, "no answer for " + url);
        return done.text;
    }

    function test_resourceQmldir() {
        compare(readResource("qrc:///qml/qv/cadrel/Sheetlens/qmldir"),
                "module qv.cadrel.Sheetlens\n\nHomePage 1.0 qrc:///sheetlens/qml/HomePage.qml\n\nplugin Sheetlens\n");
    }

    Component {
        id: picture
        Image {}
    }

    function test_pictures_data() {
        return ["point", "play_fill", "sort", "offline_fill", "del", "addition_fill"].map(function (n) {
            return { tag: n, source: "qrc:/sheetlens/images/" + n + ".png" };
        });
    }

    function test_pictures(data) {
        var img = createTemporaryObject(picture, tc, { source: data.source });
        tryCompare(img, "status", Image.Ready);
        verify(img.sourceSize.width > 0 && img.sourceSize.height > 0);
    }

    function test_typesFromTheEngine() {
        var m = createTemporaryQmlObject("import qv.cadrel.Sheetlens 1.0; PaperListModel {}", tc);
        verify(m !== null);
        compare(m.count, 0);
        var c = createTemporaryQmlObject("import qv.cadrel.Sheetlens 1.0; PaperChecker { scaleInfo: 0.5 }", tc);
        verify(c !== null);
        compare(c.scaleInfo, 0.5);
        compare(c.viewInfo, undefined);
    }

    function test_listModelInAView() {
        papers.clear();
        papers.append({ name: "甲", idx: 4, checked: true, section: 1.9 });
        papers.append({ name: "乙", idx: "x", checked: 1, section: "2" });
        compare(papers.count, 2);
        tryCompare(list, "count", 2);
        list.forceLayout();
        compare(list.itemAtIndex(0).text, "甲/4/1/1");
        compare(list.itemAtIndex(1).text, "乙/x/0/0");
        // A change on the row object shows only once it is announced.
        papers.get(0).name = "丙";
        compare(list.itemAtIndex(0).text, "甲/4/1/1");
        papers.updateModify(0);
        tryCompare(list.itemAtIndex(0), "text", "丙/4/1/1");
        papers.setProperty(1, "idx", 9);
        tryCompare(list.itemAtIndex(1), "text", "乙/9/0/0");
        papers.remove(0, 1);
        compare(papers.count, 1);
        compare(papers.get(1), undefined);
    }

    function sameColour(a, b) {
        return Math.abs(a.r - b.r) < 0.01 && Math.abs(a.g - b.g) < 0.01 && Math.abs(a.b - b.b) < 0.01;
    }

    function test_paintedInTheScene() {
        // One single choice with cells at (20, 40) and (80, 40), cell 1 recognised.
        checker.viewInfo = {
            subjects: [{ judge_type: 1,
                         item: { GridDetail: [{ GridRange: [0, 20, 40, 40, 30] }, { GridRange: [0, 80, 40, 40, 30] }],
                                 RecResult: [1] },
                         checkGrid: [{ sel: false }, { sel: false }] }],
            images: [{ subjects: [{ idx: 0 }] }]
        };
        checker.scanBoxVisible = 1;
        var img = grabImage(checker);
        verify(sameColour(img.pixel(20, 55), Qt.rgba(1, 0, 1, 1)), "unanswered cell is magenta: " + img.pixel(20, 55));
        verify(sameColour(img.pixel(80, 55), Qt.rgba(0.8, 0.8, 0.8, 1)), "recognised cell is grey: " + img.pixel(80, 55));
        verify(sameColour(img.pixel(40, 55), Qt.rgba(1, 1, 1, 1)), "inside untouched: " + img.pixel(40, 55));

        // scanBoxVisible repaints at once: the grey layer goes.
        checker.scanBoxVisible = 0;
        img = grabImage(checker);
        verify(sameColour(img.pixel(80, 55), Qt.rgba(1, 0, 1, 1)), "grey hidden: " + img.pixel(80, 55));

        // A click on cell 0 selects it: green, and nothing magenta any more.
        selSpy.clear();
        mouseClick(checker, 40, 55);
        compare(selSpy.count, 1);
        compare(selSpy.signalArguments[0][0], 0);
        compare(selSpy.signalArguments[0][1], 0);
        compare(selSpy.signalArguments[0][2], -1);
        img = grabImage(checker);
        verify(sameColour(img.pixel(20, 55), Qt.rgba(0, 1, 0, 1)), "selected cell is green: " + img.pixel(20, 55));
        verify(!sameColour(img.pixel(80, 55), Qt.rgba(1, 0, 1, 1)), "answered: no magenta");
    }
}
