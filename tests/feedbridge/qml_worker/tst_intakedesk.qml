// The worker bridge with the real Pagewright in this test's application folder: recognition by
// picture folder and by the scanner road with a downloader that downloads, requests and their
// faults, two live bridges, and print jobs through PresslineDriver.
import QtQuick 2.15
import QtTest 1.15
import qv.cadrel.Feedbridge 1.0

TestCase {
    id: tc
    name: "Intakedesk"

    Component { id: bridgeC; IntakedeskDriver {} }
    Component { id: presslineC; PresslineDriver {} }

    property var paperInfo: null
    // The time scale the file runs with; a test that changes it gets it back in cleanup.
    property string timeScale: ""

    function initTestCase() {
        timeScale = fb.env("CADREL_TIME_SCALE")
        verify(fb.usePagewright(true))
        verify(fb.useRealDriver())
        paperInfo = fb.paper("paper", 31, 6)
        verify(paperInfo.uuid !== undefined, "the paper is generated")
        compare(paperInfo.students.length, 6)
    }

    function cleanup() {
        fb.setEnv("CADREL_TIME_SCALE", timeScale)
    }

    // One bridge with its signals recorded and a downloader that copies the template from inside
    // the bridge's wait for it, as a download would. With `release`, a feeder held after the
    // first sheet (holdAtPage) goes on when the template is asked for, and the download ends once
    // a later sheet has been counted: that notice, scanned only after the release, came during
    // the wait.
    function scanningBridge(run, release) {
        var models = fb.folder(run + "/models") + "/"
        var out = fb.folder(run + "/out") + "/"
        var b = createTemporaryObject(bridgeC, tc)
        var s = { bridge: b, records: [], judged: [], scanned: [], asked: [], inWait: 0, waiting: false,
                  models: models, out: out }
        b.writeRecognitionData.connect(function(uuid, section, seq, quality, data) {
            s.records.push({ uuid: uuid, section: section, seq: seq, student: fb.studentOf(data) })
            if (s.waiting) ++s.inWait
        })
        var complete = function(uuid) {
            fb.copyFolder(paperInfo.template, models + uuid)
            fb.mkpath(out + uuid)
            s.waiting = false
            b.downloadComplete(uuid, 0)
        }
        b.recognitionProgress.connect(function(cnt, flag) { s.judged.push([cnt, flag]); if (s.waiting) ++s.inWait })
        b.scanProgress.connect(function(cnt, flag) {
            s.scanned.push([cnt, flag])
            if (!s.waiting) return
            ++s.inWait
            if (release && cnt > 1) Qt.callLater(complete, s.asked[s.asked.length - 1])
        })
        b.config = { ModelDataPath: models, ResultSavePath: out, RecogMode: 0 }
        verify(b.SetDowloader(function(uuid) {
            s.asked.push(uuid)
            s.waiting = true
            if (release) fb.writeText(release, "go")
            else Qt.callLater(complete, uuid)
            return false
        }))
        return s
    }

    function ended(s) {
        return s.judged.length > 0 && s.judged[s.judged.length - 1][1] === 1
    }

    function checkRecognised(s, duringWait) {
        tryVerify(function() { return ended(s) }, 240000, "the run ends")
        compare(s.asked, [paperInfo.uuid], "one template request, for the paper")
        compare(s.records.length, 6, "one record per sheet")
        var got = s.records.map(function(r) { return r.student }).sort()
        compare(got, paperInfo.students.slice().sort())
        for (var i = 0; i < s.records.length; ++i) {
            compare(s.records[i].uuid, paperInfo.uuid)
            compare(s.records[i].section, 0)
        }
        compare(s.judged[s.judged.length - 1], [6, 1])
        // The nested wait kept the window's messages coming.
        if (duringWait) verify(s.inWait > 0, "signals while the template was downloaded")
    }

    function test_1_recognitionByFolder() {
        var s = scanningBridge("folder")
        verify(s.bridge.StartScan(paperInfo.scans))
        checkRecognised(s)
        compare(s.scanned[s.scanned.length - 1], [6, 1])
    }

    function test_2_recognitionByScanner() {
        var release = fb.path("scanner-release")
        fb.writeTwain({ sources: [{ productName: "Folder", manufacturer: "Test Maker", pages: paperInfo.scans,
                                    refuse: [{ cap: 256, value: 6 }], holdAtPage: 3, holdUntil: release }] })
        // The download ends with the scanner's progress, which a loaded machine makes as slow as
        // it likes: the bridge waits for it (ten minutes, scaled) as long as this test waits for
        // the run, so its own limit never answers first.
        fb.setEnv("CADREL_TIME_SCALE", "0.4")
        var s = scanningBridge("scanner", release)
        // Before any StartScan, NextScan starts a scan (through driver: no folder).
        verify(s.bridge.NextScan())
        checkRecognised(s, true)
        compare(s.scanned[s.scanned.length - 1], [6, 1])
    }

    // Pagewright missing: one end notice, and the session is over (NextScan starts again).
    function test_3_missingPagewright() {
        verify(fb.usePagewright(false))
        var b = createTemporaryObject(bridgeC, tc)
        var judged = []
        b.recognitionProgress.connect(function(c, f) { judged.push([c, f]) })
        verify(b.StartScan(paperInfo.scans))
        tryCompare(judged, "length", 1, 20000)
        compare(judged[0], [0, 1])
        tryVerify(function() { return fb.processEnded(b) }, 30000)
        wait(2 * fb.endGraceMs())
        compare(judged.length, 1)
        verify(fb.usePagewright(true))
    }

    // Pagewright killed mid-run: one end notice with the last count.
    function test_4_killedMidRun() {
        var s = scanningBridge("killed")
        verify(s.bridge.StartScan(paperInfo.scans))
        tryVerify(function() { return s.asked.length === 1 }, 60000)
        var pid = fb.workerPid(s.bridge)
        verify(pid > 0)
        verify(fb.killPid(pid))
        tryVerify(function() { return ended(s) }, 30000)
        tryVerify(function() { return fb.processEnded(s.bridge) }, 30000)
        wait(2 * fb.endGraceMs())
        compare(s.judged.filter(function(j) { return j[1] === 1 }).length, 1)
    }

    // The bridge destroyed inside a template wait: no crash, and its Pagewright ends with it.
    function test_5_destroyedInTemplateWait() {
        var b = bridgeC.createObject(tc)
        var state = { asked: 0, deleted: false, pid: 0 }
        b.config = { ModelDataPath: fb.folder("gone/models") + "/", ResultSavePath: fb.folder("gone/out") + "/",
                     RecogMode: 0 }
        verify(b.SetDowloader(function(uuid) {
            ++state.asked
            // The worker asking is the event that gives its pid: the bridge may have handled the
            // request before it saw the worker running, and once deleted it has no pid to give.
            state.pid = fb.startedPid(b)
            Qt.callLater(function() { fb.deleteNow(b); state.deleted = true })
            return false
        }))
        verify(b.StartScan(paperInfo.scans))
        tryVerify(function() { return state.deleted }, 60000)
        compare(state.asked, 1)
        verify(state.pid > 0, "the pid of the worker that asked")
        tryVerify(function() { return !fb.alive(state.pid) }, 30000, "Pagewright ends with its host")
    }

    // A printing bridge beside a scanning one: each gets only its own Pagewright's messages, and
    // the printing one stops nothing of the scan.
    function test_6_twoLiveBridges() {
        fb.setEnv("TEMP", fb.folder("pairtemp"))
        var s = scanningBridge("pair")
        var p = createTemporaryObject(presslineC, tc)
        var other = { records: 0, judged: 0, scanned: 0, printed: [] }
        p.writeRecognitionData.connect(function() { ++other.records })
        p.recognitionProgress.connect(function() { ++other.judged })
        p.scanProgress.connect(function() { ++other.scanned })
        p.printerOutput.connect(function(ret, path) { other.printed.push([ret, path]) })
        var printed = []
        s.bridge.printerOutput.connect(function(ret, path) { printed.push(ret) })
        verify(s.bridge.StartScan(paperInfo.scans))
        tryVerify(function() { return s.asked.length === 1 }, 60000)
        verify(p.ExitScan())
        verify(p.MakePrinterOutput("no print job"))
        tryCompare(other.printed, "length", 1, 60000)
        compare(other.printed[0][0], 1)
        p.destroy()
        checkRecognised(s)
        compare(other.records + other.judged + other.scanned, 0)
        compare(printed.length, 0)
    }

    function test_7_printing() {
        var job = fb.printJob("print", 31, 2)
        verify(job !== "", "a print job from a recognised batch")
        var temp = fb.folder("printtemp")
        fb.setEnv("TEMP", temp)
        var p = createTemporaryObject(presslineC, tc)
        var out = []
        p.printerOutput.connect(function(ret, path) { out.push([ret, path]) })
        verify(p.MakePrinterOutput(job))
        compare(fb.readText(temp + "/cadrel_printer/data.zip"), job)
        tryCompare(out, "length", 1, 120000)
        compare(out[0], [0, temp + "/cadrel_printer/output.pdf"])
        compare(fb.pdfPages(out[0][1]), 4)
        tryVerify(function() { return fb.processEnded(p) }, 30000)
        wait(2 * fb.endGraceMs())
        compare(out.length, 1, "one notice per job")

        // A stale PDF never counts: a failing job reports 1 and the old file is gone.
        verify(fb.exists(out[0][1]))
        verify(p.MakePrinterOutput("{\"Mode\": \"no\""))
        verify(!fb.exists(out[0][1]))
        tryCompare(out, "length", 2, 60000)
        compare(out[1], [1, temp + "/cadrel_printer/output.pdf"])
        tryVerify(function() { return fb.processEnded(p) }, 30000)
        wait(2 * fb.endGraceMs())
        compare(out.length, 2)
    }

    // TEMP unset (or empty): the temp folder.
    function test_8_printFolderWithoutTemp() {
        fb.unsetEnv("TEMP")
        var p = createTemporaryObject(presslineC, tc)
        var out = []
        p.printerOutput.connect(function(ret, path) { out.push([ret, path]) })
        verify(p.MakePrinterOutput("[]"))
        tryCompare(out, "length", 1, 60000)
        compare(out[0], [1, fb.tempPath() + "/cadrel_printer/output.pdf"])
        verify(fb.exists(fb.tempPath() + "/cadrel_printer/data.zip"))
        fb.setEnv("TEMP", "")
        verify(p.MakePrinterOutput("[]"))
        tryCompare(out, "length", 2, 60000)
        compare(out[1][1], fb.tempPath() + "/cadrel_printer/output.pdf")
    }

    // Pagewright missing for a print job: one notice, (1, path).
    function test_9_printWithoutPagewright() {
        verify(fb.usePagewright(false))
        fb.setEnv("TEMP", fb.folder("nopw"))
        var p = createTemporaryObject(presslineC, tc)
        var out = []
        p.printerOutput.connect(function(ret, path) { out.push([ret, path]) })
        verify(p.MakePrinterOutput("[]"))
        tryCompare(out, "length", 1, 20000)
        compare(out[0][0], 1)
        tryVerify(function() { return fb.processEnded(p) }, 30000)
        wait(2 * fb.endGraceMs())
        compare(out.length, 1)
        verify(fb.usePagewright(true))
    }
}
