import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Feedbridge 1.0
import "../common"

// The image-only run from the scanner (the bridge double) against the stand-in service.
Item {
    id: top
    width: 100
    height: 100

    ImageRun { id: imageRun }

    RunCase {
        id: tc
        name: "ScanImageScanner"
        run: imageRun

        function test_startAndPairs() {
            var h = imageRun.harness
            var from = webservice.log().length
            var page = openRun()
            var b = page.bridge
            var tmp = h.app.setting.path.tmp
            verify(!homePage().breadcrumb.visible)
            compare(page.scanToUser, String(h.app.user_info.user_id))
            compare(page.userId, String(h.app.user_info.user_id))
            // Configured first, then one start with an empty folder.
            compare(b.calls.map(function (c) { return c.name }), ["config", "StartScan"])
            compare(b.config.TmpPath, tmp)
            compare(b.config.SavePath, tmp + "scan")
            compare(b.calls[1].args[0], "")
            verify(h.find(page, "scanningText").visible)

            // An odd count waits before the last page; the next page completes the pair.
            deliver(page, 1)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(imageRun.addressRequests(from).length, 0)
            deliver(page, 2)
            waitChain(page)
            compare(imageRun.addressRequests(from).length, 1)
            compare(page.currUpload, 2)
            compare(flags(page), [2, 2, 0])
            deliver(page, 1)
            waitChain(page)
            compare(imageRun.addressRequests(from),
                    ["GET /anomapaper/paper/url?user_id=" + page.scanToUser + "&name=img.jpg",
                     "GET /anomapaper/paper/url?user_id=" + page.scanToUser + "&name=img.jpg"])
            compare(flags(page), [2, 2, 2, 2])
            compare(page.uploadCount, 4)
            compare(h.find(page, "scanCountText").text, "4")
            compare(h.find(page, "uploadCountText").text, "4")
            for (var i = 0; i < 4; ++i) {
                compare(page.images[i].filename, tmp + "scan/" + (i + 1) + ".jpeg")
                compare(page.thumbModel.get(i).name, i + 1)
                compare(page.thumbModel.get(i).idx, i)
                compare(page.thumbModel.get(i).filename, Helper.fileUrl(tmp + "scan/" + (i + 1) + ".jpeg"))
            }
            compare(page.images[0].uuid, page.images[1].uuid)
            verify(page.images[0].uuid !== page.images[2].uuid)
            // Still receiving: "完成扫描" only offers to give up.
            verify(page.finishEnabled)
            b.finish()
            compare(page.completedScan, 1)
            verify(!h.find(page, "scanningText").visible)
            verify(page.finishEnabled)
        }

        function test_uploadFails_data() {
            return [
                // The second upload of the only pair fails: nothing to submit, the page is left.
                { tag: "lone pair", pages: 2, skip: 1, uploaded: 1, submit: false },
                { tag: "beside a good pair", pages: 4, skip: 3, uploaded: 3, submit: true }
            ]
        }
        function test_uploadFails(d) {
            var pairsFrom = webservice.pairs().length
            var from = webservice.log().length
            verify(webservice.addFault({ method: "PUT", path: "/blobs/*", skip: d.skip, times: 1, status: 500 }) >= 0)
            var page = openRun()
            var hp = homePage()
            var dialogsFrom = TestHooks.dialogLog.length
            deliver(page, d.pages)
            waitChain(page)
            page.bridge.finish()
            compare(page.uploadCount, d.uploaded)
            compare(imageRun.harness.find(page, "uploadCountText").text, String(d.uploaded))
            compare(flags(page).filter(function (f) { return f === 3 }).length, 1)
            if (d.submit)
                answer("请确认", "", "Yes")
            press(page, "finishScanButton")
            if (!d.submit) {
                verifyLeft(page, hp)
                compare(imageRun.dialogs(dialogsFrom), [])
                compare(imageRun.requests(from).filter(function (s) { return s.indexOf("POST /anomapaper") === 0 }), [])
                return
            }
            tryVerify(function () { return hp.stack.currentItem.objectName === "scanComplete" }, 10000)
            compare(imageRun.dialogs(dialogsFrom), ["messageBox|请确认|" + confirmText(4, 2, 1)])
            compare(hp.stack.currentItem.successNum, 2)
            var pairs = imageRun.pairs(pairsFrom)
            compare(pairs.length, 2)
            compare(pairs.map(function (p) { return p.submitted }), [true, false])
            compare(pairs[0].uuid, page.images[0].uuid)
        }

        function test_deleteWhileUploading() {
            var h = imageRun.harness
            var pairsFrom = webservice.pairs().length
            var from = webservice.log().length
            // The second pair's uploads are held until the pair is deleted.
            var held = webservice.addFault({ method: "PUT", path: "/blobs/*", skip: 2, times: 2, hold: true })
            verify(held >= 0)
            var page = openRun()
            var hp = homePage()
            deliver(page, 4)
            tryVerify(function () { return page.images[2].uuid !== "" && page.images[2].flag === 1 }, 10000)
            // Deleting before the partner exists deletes nothing; here the pair is whole.
            answer("提示", "确定要删除该条记录？", "Yes")
            // The second row of thumbnails lies below the fold of the test window.
            var grid = h.find(page, "thumbGrid")
            grid.positionViewAtIndex(2, 1 /* GridView.Beginning */)
            tryVerify(function () {
                var link = h.find(page, "thumbDelete_3")
                return link !== null && link.mapToItem(grid, 0, 0).y >= 0 && link.mapToItem(grid, 0, link.height).y <= grid.height
            }, 5000)
            press(page, "thumbDelete_3")
            tryVerify(function () { return page.thumbModel.count === 2 }, 5000)
            compare([page.thumbModel.get(0).name, page.thumbModel.get(1).name], [1, 2])
            compare(page.images.map(function (p) { return p.del }), [false, false, true, true])
            // The uploads of the deleted pair run on to their end and are counted.
            compare(flags(page), [2, 2, 1, 1])
            verify(webservice.releaseFault(held))
            tryVerify(function () { return page.uploadCount === 4 }, 20000)
            waitChain(page)
            compare(flags(page), [2, 2, 2, 2])
            compare(imageRun.requests(from).filter(function (s) { return s.indexOf("PUT /blobs/") === 0 }).length, 4)
            page.bridge.finish()
            var dialogsFrom = TestHooks.dialogLog.length
            answer("请确认", "", "Yes")
            press(page, "finishScanButton")
            tryVerify(function () { return hp.stack.currentItem.objectName === "scanComplete" }, 10000)
            compare(imageRun.dialogs(dialogsFrom), ["messageBox|请确认|" + confirmText(4, 2, 0)])
            var pairs = imageRun.pairs(pairsFrom)
            compare(pairs.map(function (p) { return p.submitted }), [true, false])
        }

        function test_threePairs_data() {
            return [ { tag: "Yes submits", button: "Yes" }, { tag: "No leaves", button: "No" } ]
        }
        function test_threePairs(d) {
            var h = imageRun.harness
            var pairsFrom = webservice.pairs().length
            var from = webservice.log().length
            var page = openRun()
            var hp = homePage()
            var b = page.bridge
            deliver(page, 6)
            waitChain(page)
            // Ended but not yet pressed: the chain is done, the button is enabled.
            b.finish()
            verify(page.finishEnabled)
            verify(imageRun.harness.find(page, "finishScanButton").enabled)
            var dialogsFrom = TestHooks.dialogLog.length
            answer("请确认", "", d.button)
            press(page, "finishScanButton")
            var pairs
            if (d.button === "No") {
                verifyLeft(page, hp)
                compare(imageRun.requests(from).filter(function (s) { return s.indexOf("POST /anomapaper") === 0 }), [])
                pairs = imageRun.pairs(pairsFrom)
                compare(pairs.map(function (p) { return p.submitted }), [false, false, false])
                return
            }
            tryVerify(function () { return hp.stack.currentItem.objectName === "scanComplete" }, 10000)
            compare(imageRun.dialogs(dialogsFrom), ["messageBox|请确认|" + confirmText(6, 6, 0)])
            var c = hp.stack.currentItem
            compare(c.successNum, 6)
            compare(c.userId, String(h.app.user_info.user_id))
            compare(BridgeLog.count("ExitScan"), 1)
            verify(!h.find(h.mainWindow().contentItem, "topMask").visible)
            compare(imageRun.requests(from).filter(function (s) { return s.indexOf("POST /anomapaper") === 0 }),
                    ["POST /anomapaper/paper/update"])
            pairs = imageRun.pairs(pairsFrom)
            compare(pairs.length, 3)
            for (var i = 0; i < 3; ++i) {
                compare(pairs[i].uuid, page.images[2 * i].uuid)
                verify(pairs[i].submitted)
                compare(pairs[i].user_id, page.scanToUser)
                verify(pairs[i].pictures[0].stored && pairs[i].pictures[1].stored)
                verify(imageRun.sameBytes(page.images[2 * i + 1].filename, pairs[i].pictures[1].file))
            }
        }

        function test_addressFails_data() {
            return [
                { tag: "status 500", fault: { status: 500, body: { errmsg: "x" } } },
                { tag: "not JSON", fault: { status: 200, body: "<html>" } },
                { tag: "no addresses", fault: { status: 200, body: { uuid: "0123456789abcdef0123456789abcdef" } } },
                { tag: "cut reply", fault: { status: 200, truncate_after: 3 } }
            ]
        }
        function test_addressFails(d) {
            var from = webservice.log().length
            var f = JSON.parse(JSON.stringify(d.fault))
            f.method = "GET"
            f.path = "/anomapaper/paper/url*"
            f.times = 1
            verify(webservice.addFault(f) >= 0)
            var page = openRun()
            var hp = homePage()
            deliver(page, 4)
            waitChain(page)
            // The failed pair's pages both failed; the chain went on with the next pair.
            compare(flags(page), [3, 3, 2, 2])
            compare(page.uploadCount, 2)
            // A cut reply may be sent once more by the transport itself; the page asked once a pair.
            verify(imageRun.addressRequests(from).length >= 2)
            compare(imageRun.requests(from).filter(function (s) { return s.indexOf("PUT /blobs/") === 0 }).length, 2)
            page.bridge.finish()
            var dialogsFrom = TestHooks.dialogLog.length
            answer("请确认", "", "No")
            press(page, "finishScanButton")
            verifyLeft(page, hp)
            compare(imageRun.dialogs(dialogsFrom), ["messageBox|请确认|" + confirmText(4, 2, 2)])
        }

        function test_submitFails_data() {
            return [
                { tag: "status 500", fault: { status: 500, body: { errmsg: "x" } } },
                { tag: "200 is not 204", fault: { status: 200, body: {} } }
            ]
        }
        function test_submitFails(d) {
            var h = imageRun.harness
            var pairsFrom = webservice.pairs().length
            var f = JSON.parse(JSON.stringify(d.fault))
            f.method = "POST"
            f.path = "/anomapaper/paper/update"
            f.times = 1
            verify(webservice.addFault(f) >= 0)
            var page = openRun()
            var hp = homePage()
            deliver(page, 2)
            waitChain(page)
            page.bridge.finish()
            var dialogsFrom = TestHooks.dialogLog.length
            answer("请确认", "", "Yes")
            answer("提示", "提交出错", "Yes")
            press(page, "finishScanButton")
            tryVerify(function () { return imageRun.dialogs(dialogsFrom).length === 2 }, 10000)
            compare(imageRun.dialogs(dialogsFrom)[1], "messageBox|提示|提交出错")
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            verify(hp.stack.currentItem === page)
            verify(!h.find(h.mainWindow().contentItem, "topMask").visible)
            compare(BridgeLog.count("ExitScan"), 0)
            compare(imageRun.pairs(pairsFrom)[0].submitted, false)
            // A second press submits the same pair again.
            answer("请确认", "", "Yes")
            press(page, "finishScanButton")
            tryVerify(function () { return hp.stack.currentItem.objectName === "scanComplete" }, 10000)
            compare(hp.stack.currentItem.successNum, 2)
            compare(imageRun.pairs(pairsFrom)[0].submitted, true)
        }

        function test_lonePage_data() {
            return [ { tag: "kept", del: false }, { tag: "deleted", del: true } ]
        }
        function test_lonePage(d) {
            var page = openRun()
            var hp = homePage()
            deliver(page, 3)
            waitChain(page)
            // Before the end its partner may still come: deleting it deletes nothing.
            answer("提示", "确定要删除该条记录？", "Yes")
            page.askDelete(2)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(page.thumbModel.count, 3)
            compare(page.images[2].del, false)
            page.bridge.finish()
            // After the end the lone page holds nothing up.
            verify(page.finishEnabled)
            compare(flags(page), [2, 2, 0])
            if (d.del) {
                answer("提示", "确定要删除该条记录？", "Yes")
                page.askDelete(2)
                tryVerify(function () { return page.thumbModel.count === 2 }, 5000)
                verify(page.images[2].del)
                verify(page.finishEnabled)
            }
            var dialogsFrom = TestHooks.dialogLog.length
            answer("请确认", "", "Yes")
            press(page, "finishScanButton")
            tryVerify(function () { return hp.stack.currentItem.objectName === "scanComplete" }, 10000)
            compare(imageRun.dialogs(dialogsFrom), ["messageBox|请确认|" + confirmText(3, 2, 0)])
        }

        function test_leaveBeforeEnd_data() {
            return [
                { tag: "no page, Yes", pages: 0, button: "Yes" },
                { tag: "one pair, Yes", pages: 2, button: "Yes" },
                { tag: "one pair, No", pages: 2, button: "No" }
            ]
        }
        function test_leaveBeforeEnd(d) {
            var from = webservice.log().length
            var page = openRun()
            var hp = homePage()
            var b = page.bridge
            deliver(page, d.pages)
            waitChain(page)
            compare(page.completedScan, -1)
            var dialogsFrom = TestHooks.dialogLog.length
            answer("提示", "是否放弃本批次扫描的试卷？", d.button)
            press(page, "finishScanButton")
            tryVerify(function () { return imageRun.dialogs(dialogsFrom).length === 1 }, 5000)
            compare(imageRun.dialogs(dialogsFrom), ["messageBox|提示|是否放弃本批次扫描的试卷？"])
            if (d.button === "Yes") {
                verifyLeft(page, hp)
                compare(BridgeLog.count("ExitScan"), 1)
            } else {
                tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
                verify(hp.stack.currentItem === page)
                compare(BridgeLog.count("ExitScan"), 0)
            }
            compare(imageRun.requests(from).filter(function (s) { return s.indexOf("POST /anomapaper") === 0 }), [])
        }

        function test_emptyBatchLeaves() {
            var from = webservice.log().length
            var page = openRun()
            var hp = homePage()
            var b = page.bridge
            b.finish()
            var dialogsFrom = TestHooks.dialogLog.length
            press(page, "finishScanButton")
            verifyLeft(page, hp)
            compare(BridgeLog.count("ExitScan"), 1)
            compare(imageRun.dialogs(dialogsFrom), [])
            compare(imageRun.requests(from).filter(function (s) { return s.indexOf("anomapaper") >= 0 }), [])
        }
    }
}
