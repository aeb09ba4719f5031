import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Feedbridge 1.0
import "../common"

// The image-only run with Cadrel.ini /scan/selimg=1: picked files instead of the scanner.
Item {
    id: top
    width: 100
    height: 100

    ImageRun { id: imageRun }

    RunCase {
        id: tc
        name: "ScanImageFiles"
        run: imageRun

        // Copies of the corpus pictures in a folder whose names hold blanks and Han characters.
        function picked(specs) {
            var dir = "样卷 扫描/"
            verify(Helper.EnsureDirectoryExists(imageRun.harness.app.setting.path.tmp + dir))
            var out = []
            for (var i = 0; i < specs.length; ++i) {
                var path = imageRun.copyAs(specs[i].kind, dir + specs[i].name)
                verify(path !== "", specs[i].name)
                out.push(path)
            }
            return out
        }

        function test_noPages_data() {
            return [
                { tag: "three files", count: 3, message: true },
                { tag: "one file", count: 1, message: true },
                { tag: "cancelled", count: 0, message: false }
            ]
        }
        function test_noPages(d) {
            var from = webservice.log().length
            var dialogsFrom = TestHooks.dialogLog.length
            var files = []
            if (d.count > 0) {
                // The data folder exists once the context is up; the names are made ahead here.
                imageRun.harness.start()
                tryVerify(function () { return imageRun.harness.app !== null }, 10000)
                var specs = []
                for (var i = 0; i < d.count; ++i)
                    specs.push({ kind: "jpg", name: "odd " + i + ".jpg" })
                files = picked(specs)
            }
            verify(TestHooks.queueDialogAnswer({ kind: "fileDialog", files: d.count > 0 ? files : false }))
            answer("提示", "选择的文件总数必须为偶数", "Yes")
            var page = openRun()
            var hp = homePage()
            tryVerify(function () { return page.completedScan === 1 }, 5000)
            var shown = ["fileDialog|选择文件|"]
            if (d.message)
                shown.push("messageBox|提示|选择的文件总数必须为偶数")
            tryCompare(imageRun.dialogs(dialogsFrom), "length", shown.length)
            compare(imageRun.dialogs(dialogsFrom), shown)
            compare(page.scanCount, 0)
            compare(page.thumbModel.count, 0)
            compare(BridgeLog.count("StartScan"), 0)
            // Enabled at once; pressing it leaves without a request.
            verify(page.finishEnabled)
            press(page, "finishScanButton")
            verifyLeft(page, hp)
            compare(imageRun.requests(from).filter(function (s) { return s.indexOf("anomapaper") >= 0 }), [])
        }

        function test_fourFiles() {
            var h = imageRun.harness
            h.start()
            tryVerify(function () { return h.app !== null }, 10000)
            var files = picked([{ kind: "jpg", name: "第1页 a.jpg" }, { kind: "jpg", name: "page two.JPG" },
                                { kind: "jpg", name: "三.jpeg" }, { kind: "jpg", name: "four 4.jpg" }])
            var urls = files.map(function (f) { return Helper.fileUrl(f) })
            var pairsFrom = webservice.pairs().length
            var from = webservice.log().length
            // The first pair's first upload is slow: the next address request must wait for it.
            verify(webservice.addFault({ method: "PUT", path: "/blobs/*", times: 1, delay_ms: 800 }) >= 0)
            verify(TestHooks.queueDialogAnswer({ kind: "fileDialog", files: urls }))
            var page = openRun()
            var hp = homePage()
            tryVerify(function () { return page.scanCount === 4 }, 5000)
            compare(page.completedScan, 1)
            for (var i = 0; i < 4; ++i) {
                compare(page.images[i].filename, files[i])
                compare(page.thumbModel.get(i).name, i + 1)
                compare(page.thumbModel.get(i).filename, Helper.fileUrl(files[i]))
            }
            // The thumbnails load from those names.
            tryVerify(function () { return h.find(page, "thumbImage_1") !== null }, 5000)
            tryCompare(h.find(page, "thumbImage_1"), "status", Image.Ready, 10000)
            waitChain(page)
            compare(flags(page), [2, 2, 2, 2])
            var sent = imageRun.requests(from).filter(function (s) {
                return s.indexOf("GET /anomapaper") === 0 || s.indexOf("PUT /blobs/") === 0
            }).map(function (s) { return s.split(" ")[0] + " " + (s.indexOf("anomapaper") >= 0 ? "url" : "blob") })
            compare(sent, ["GET url", "PUT blob", "PUT blob", "GET url", "PUT blob", "PUT blob"])
            compare(imageRun.addressRequests(from)[0],
                    "GET /anomapaper/paper/url?user_id=" + page.scanToUser + "&name=img.jpg")

            var dialogsFrom = TestHooks.dialogLog.length
            answer("请确认", "", "Yes")
            press(page, "finishScanButton")
            tryVerify(function () { return hp.stack.currentItem.objectName === "scanComplete" }, 10000)
            compare(imageRun.dialogs(dialogsFrom), ["messageBox|请确认|" + confirmText(4, 4, 0)])
            var pairs = imageRun.pairs(pairsFrom)
            compare(pairs.length, 2)
            for (var p = 0; p < 2; ++p) {
                verify(pairs[p].submitted)
                compare(pairs[p].name, "img.jpg")
                for (var k = 0; k < 2; ++k)
                    verify(imageRun.sameBytes(files[2 * p + k], pairs[p].pictures[k].file), files[2 * p + k])
            }
        }

        function test_bmpAnnounced() {
            var h = imageRun.harness
            h.start()
            tryVerify(function () { return h.app !== null }, 10000)
            var files = picked([{ kind: "bmp", name: "正面 1.bmp" }, { kind: "bmp", name: "back 1.BMP" },
                                { kind: "jpg", name: "正面 2.jpg" }, { kind: "jpg", name: "back 2.jpeg" }])
            var pairsFrom = webservice.pairs().length
            var from = webservice.log().length
            verify(TestHooks.queueDialogAnswer({ kind: "fileDialog", files: files.map(function (f) { return Helper.fileUrl(f) }) }))
            var page = openRun()
            var hp = homePage()
            tryVerify(function () { return page.scanCount === 4 }, 5000)
            waitChain(page)
            compare(imageRun.addressRequests(from).map(function (s) { return s.split("&name=")[1] }), ["img.bmp", "img.jpg"])
            answer("请确认", "", "Yes")
            press(page, "finishScanButton")
            tryVerify(function () { return hp.stack.currentItem.objectName === "scanComplete" }, 10000)
            var pairs = imageRun.pairs(pairsFrom)
            compare(pairs.map(function (p) { return p.name }), ["img.bmp", "img.jpg"])
            for (var p = 0; p < 2; ++p)
                for (var k = 0; k < 2; ++k)
                    verify(imageRun.sameBytes(files[2 * p + k], pairs[p].pictures[k].file), files[2 * p + k])
        }
    }
}
