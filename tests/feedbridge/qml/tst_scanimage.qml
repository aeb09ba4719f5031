import QtQuick 2.15
import QtTest 1.15
import qv.cadrel.Feedbridge 1.0

TestCase {
    id: testCase
    name: "ScanImageDriver"

    Component {
        id: bridgeComponent
        ScanImageDriver {
            property var progress: []
            onScanProgress: progress.push([scanCnt, scanFlag])
        }
    }

    property int run: 0

    function newBridge(withConfig) {
        var bridge = createTemporaryObject(bridgeComponent, testCase)
        verify(bridge !== null)
        if (withConfig) {
            run += 1
            bridge.config = { TmpPath: fb.folder("tmp" + run), SavePath: fb.folder("save" + run) }
        }
        return bridge
    }

    function flags(bridge, flag) {
        var n = 0
        for (var i = 0; i < bridge.progress.length; ++i) {
            compare(bridge.progress[i][0], 0, "scanCnt")
            if (bridge.progress[i][1] === flag) ++n
        }
        return n
    }

    function twainSource(batch, extra) {
        var source = { productName: "Folder", kind: "folder", batches: [batch], "default": true }
        for (var k in extra) source[k] = extra[k]
        return { log: fb.path("calls-" + run + ".jsonl"), sources: [source] }
    }

    function refuseJpeg() { return { refuse: [{ cap: 256, value: 6 }] } }

    function test_config() {
        var bridge = newBridge(false)
        var spy = createTemporaryQmlObject("import QtTest 1.15; SignalSpy {}", testCase)
        spy.target = bridge
        spy.signalName = "configChanged"
        compare(bridge.config, undefined)

        var tmp = fb.folder("cfg-tmp")
        var save = fb.path("cfg/a/b/c")
        bridge.config = { TmpPath: tmp, SavePath: fb.path("cfg-first"), Other: 7 }
        compare(spy.count, 1)
        compare(bridge.config.Other, 7)
        bridge.config = { SavePath: save }
        compare(spy.count, 2)
        verify(fb.exists(save), "the save folder and its parents are made")
        verify(bridge.config.TmpPath === undefined)
        bridge.config = bridge.config
        compare(spy.count, 3, "an unchanged value is still announced")
        compare(spy.signalArguments[2][0].SavePath, save)

        // TmpPath is still the first one: a page lands there and in the new save folder.
        fb.jpegPage(fb.path("cfg.jpg"), 64, 48, 1)
        verify(fb.useFakeDriver(["--batch", fb.path("cfg.jpg")]))
        verify(bridge.StartScan())
        tryVerify(function() { return flags(bridge, 1) === 1 }, 20000)
        compare(flags(bridge, 0), 1)
        verify(fb.exists(tmp + "/scanimg.jpg"))
        compare(fb.files(save), ["1.jpeg"])
    }

    function test_real_driver_pages() {
        var bridge = newBridge(true)
        var save = bridge.config.SavePath
        var tmp = bridge.config.TmpPath

        // A JPEG page goes over memory transfer as the stream itself.
        var jpeg = fb.path("page.jpg")
        verify(fb.jpegPage(jpeg, 629, 787, 11))
        fb.writeTwain(twainSource([jpeg], {}))
        verify(fb.useRealDriver())
        verify(bridge.StartScan())
        tryVerify(function() { return flags(bridge, 1) === 1 }, 60000)
        compare(flags(bridge, 0), 1)
        compare(fb.files(save), ["1.jpeg"])
        compare(fb.imageSize(save + "/1.jpeg"), Qt.size(315, 394))
        compare(fb.checkHalf(jpeg, save + "/1.jpeg"), "")
        compare(fb.fileSize(tmp + "/scanimg.jpg"), fb.fileSize(jpeg))

        // JPEG refused: native transfer of the BMP's DIB; the numbering goes on.
        var pages = [
            { name: "rgb24.bmp", bpp: 24, colours: 0 },
            { name: "pal256.bmp", bpp: 8, colours: 256 },
            { name: "pal16.bmp", bpp: 8, colours: 16 },
            { name: "nibble.bmp", bpp: 4, colours: 0 },
            { name: "mono.bmp", bpp: 1, colours: 0 }
        ]
        var files = []
        for (var i = 0; i < pages.length; ++i) {
            files.push(fb.path(pages[i].name))
            verify(fb.dibPage(files[i], 629, 787, pages[i].bpp, pages[i].colours, 20 + i), pages[i].name)
        }
        run += 1
        fb.writeTwain(twainSource(files, refuseJpeg()))
        verify(bridge.StartScan())
        tryVerify(function() { return flags(bridge, 1) === 2 }, 60000)
        compare(flags(bridge, 0), 1 + pages.length)
        compare(fb.files(save).length, 1 + pages.length)
        for (i = 0; i < pages.length; ++i) {
            var saved = save + "/" + (i + 2) + ".jpeg"
            compare(fb.checkHalf(files[i], saved), "", pages[i].name)
        }
        compare(fb.fileSize(tmp + "/scanimg.bmp"), fb.fileSize(files[pages.length - 1]))
    }

    function test_reports_data() {
        return [
            { tag: "end of batch", end: "done" },
            { tag: "scanner error", end: "error" }
        ]
    }
    function test_reports(data) {
        var bridge = newBridge(true)
        var log = fb.path("fake-" + run + ".log")
        verify(fb.useFakeDriver(["--end", data.end, "--log", log]))
        verify(bridge.StartScan())
        tryVerify(function() { return fb.logCount(log, "ev", "exit") === 1 }, 20000)
        tryVerify(function() { return flags(bridge, 1) === 1 }, 20000)
        tryVerify(function() { return fb.processEnded(bridge) }, 30000)
        compare(bridge.progress.length, 1, "one report, also after driver has ended")
    }

    function test_next_scan() {
        var bridge = newBridge(true)
        var save = bridge.config.SavePath
        verify(bridge.NextScan(), "no driver yet: still true")
        verify(bridge.ExitScan(), "no driver yet: still true")
        fb.jpegPage(fb.path("n1.jpg"), 64, 48, 8)
        fb.jpegPage(fb.path("n2.jpg"), 64, 48, 9)
        verify(fb.useFakeDriver(["--batch", fb.path("n1.jpg"), "--batch", fb.path("n2.jpg"), "--keep-open"]))
        verify(bridge.StartScan())
        tryVerify(function() { return flags(bridge, 1) === 1 }, 20000)
        compare(fb.files(save), ["1.jpeg"])
        verify(bridge.NextScan())
        tryVerify(function() { return flags(bridge, 1) === 2 }, 20000)
        compare(fb.files(save), ["1.jpeg", "2.jpeg"])
        compare(fb.checkHalf(fb.path("n2.jpg"), save + "/2.jpeg"), "")
        verify(bridge.ExitScan())
    }

    function test_driver_missing() {
        var bridge = newBridge(true)
        fb.removeDriver()
        verify(bridge.StartScan())
        tryVerify(function() { return bridge.progress.length > 0 }, 20000)
        tryVerify(function() { return fb.processEnded(bridge) }, 30000)
        compare(bridge.progress, [[0, 1]])
    }

    function test_driver_killed_mid_batch() {
        var bridge = newBridge(true)
        var log = fb.path("fake-" + run + ".log")
        fb.jpegPage(fb.path("k1.jpg"), 64, 64, 3)
        verify(fb.useFakeDriver(["--batch", fb.path("k1.jpg"), "--end", "none", "--keep-open", "--log", log]))
        verify(bridge.StartScan())
        tryVerify(function() { return flags(bridge, 0) === 1 }, 20000)
        var lines = fb.logLines(log)
        verify(lines.length > 0)
        verify(fb.killPid(lines[0].pid))
        tryVerify(function() { return flags(bridge, 1) === 1 }, 20000)
        tryVerify(function() { return fb.processEnded(bridge) }, 30000)
        compare(bridge.progress.length, 2)
    }

    function test_other_hosts_driver_is_stopped() {
        var bridge = newBridge(true)
        // drivehost's driver waits for a source that never becomes ready.
        fb.writeTwain(twainSource([], { wait: "never" }))
        var hostLog = fb.path("drivehost-" + run + ".log")
        verify(fb.useRealDriver())
        verify(fb.startDrivehost(["--driver", fb.appDir() + "/driver", "--out", fb.folder("dh" + run),
                                  "--log", hostLog, "--timeout-ms", "60000"]))
        tryVerify(function() { return fb.fileContains(fb.path("calls-" + run + ".jsonl"), "MSG_ENABLEDS") }, 30000)

        var log = fb.path("fake-" + run + ".log")
        fb.jpegPage(fb.path("o1.jpg"), 64, 64, 4)
        verify(fb.useFakeDriver(["--batch", fb.path("o1.jpg"), "--log", log]))
        verify(bridge.StartScan())
        tryVerify(function() { return fb.drivehostExit() !== -1 }, 30000)
        verify(fb.drivehostExit() !== 2, "drivehost's driver ended before its time limit")
        verify(fb.fileContains(fb.path("calls-" + run + ".jsonl"), "MSG_DISABLEDS"))
        tryVerify(function() { return flags(bridge, 1) === 1 }, 20000)
        compare(flags(bridge, 0), 1)
    }

    function test_exit_scan_during_wait() {
        var bridge = newBridge(true)
        var calls = fb.path("calls-" + run + ".jsonl")
        fb.writeTwain(twainSource([], { wait: "never" }))
        verify(fb.useRealDriver())
        verify(bridge.StartScan())
        tryVerify(function() { return fb.fileContains(calls, "MSG_ENABLEDS") }, 30000)
        verify(bridge.ExitScan())
        tryVerify(function() { return fb.fileContains(calls, "MSG_DISABLEDS") }, 30000)
        tryVerify(function() { return flags(bridge, 1) === 1 }, 30000)
        tryVerify(function() { return fb.processEnded(bridge) }, 30000)
        compare(bridge.progress.length, 1)
    }

    function test_destruction_stops_driver() {
        var bridge = createTemporaryObject(bridgeComponent, testCase)
        run += 1
        bridge.config = { TmpPath: fb.folder("tmp" + run), SavePath: fb.folder("save" + run) }
        var calls = fb.path("calls-" + run + ".jsonl")
        fb.writeTwain(twainSource([], { wait: "never" }))
        verify(fb.useRealDriver())
        verify(bridge.StartScan())
        tryVerify(function() { return fb.fileContains(calls, "MSG_ENABLEDS") }, 30000)
        fb.deleteNow(bridge)
        tryVerify(function() { return fb.fileContains(calls, "MSG_DISABLEDS") }, 30000)
    }

    function test_refused_pages_data() {
        return [
            { tag: "JPEG length beyond the mapping", file: "big.jpg", options: ["--jpeg-claim-extra", "100000000"], emptyTmp: false },
            { tag: "DIB beyond the mapping", file: "lying.bmp", options: [], emptyTmp: false },
            { tag: "empty TmpPath, JPEG", file: "fine.jpg", options: [], emptyTmp: true },
            { tag: "empty TmpPath, DIB", file: "fine.bmp", options: [], emptyTmp: true }
        ]
    }
    function test_refused_pages(data) {
        var bridge = newBridge(true)
        var save = bridge.config.SavePath
        var tmp = bridge.config.TmpPath
        if (data.emptyTmp)
            bridge.config = { TmpPath: "", SavePath: save }
        var page = fb.path(data.file)
        if (data.file === "lying.bmp")
            verify(fb.lyingDibPage(page))
        else if (data.file === "fine.bmp")
            verify(fb.dibPage(page, 40, 30, 24, 0, 5))
        else
            verify(fb.jpegPage(page, 40, 30, 5))
        verify(fb.useFakeDriver(["--batch", page].concat(data.options)))
        verify(bridge.StartScan())
        tryVerify(function() { return flags(bridge, 1) === 1 }, 20000)
        compare(flags(bridge, 0), 0)
        compare(fb.files(save), [])
        compare(fb.files(tmp).filter(function(f) { return f.indexOf("scanimg") === 0 && data.emptyTmp }), [])
        verify(!fb.exists("/scanimg.jpg") && !fb.exists("/scanimg.bmp"))
    }
}
