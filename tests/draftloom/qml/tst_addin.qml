import QtQuick 2.15
import QtTest 1.15
import qv.cadrel.Draftloom 1.0

TestCase {
    id: testCase
    name: "AddinProtocol"

    Component {
        id: draftloomComponent
        Draftloom {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    function makeDraftloom() {
        return createTemporaryObject(draftloomComponent, testCase)
    }
    function spyOn(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, {target: target, signalName: signalName})
    }
    function received(msg) {
        return addin.events().filter(function(e) { return e.ev === "recv" && e.msg === msg })
    }
    function newDocument() {
        return {tmppath: addin.folder("work") + "/"}
    }

    function init() {
        addin.takeWaits()
    }
    function cleanup() {
        addin.stopAll()
        addin.setEnv("PW_ADDIN_SEND_TIMEOUT_MS", null)
    }

    // ---- the close request before a document is opened --------------------------------------

    function test_closeRequest_data() {
        return [
            {tag: "no add-in window", options: null, requests: 0, waits: 0},
            {tag: "a window that closes at once", options: [], requests: 1, waits: 1},
            {tag: "a window that never closes", options: ["--never-close"], requests: 1, waits: 3},
        ]
    }

    function test_closeRequest(data) {
        var dl = makeDraftloom()
        if (data.options !== null)
            verify(addin.start(data.options))
        var errors = spyOn(dl, "errorMsg")
        compare(dl.OpenDoc({}, newDocument()), 1)
        compare(errors.count, 0)
        compare(addin.takeWaits(), data.waits)
        if (data.options === null)
            return
        var requests = received("WM_ADDIN_CLOSE")
        compare(requests.length, data.requests)
        compare(requests[0].wParam, 1)
        compare(requests[0].lParam, 0)
        compare(requests[0].how, "sent")
        if (data.waits === 1)
            tryVerify(function() { return addin.ended() }, 20000)
        else
            verify(!addin.ended())
    }

    // ---- the paper information ----------------------------------------------------------------

    function test_informationBeforeAnyOpenDocIsAnEmptyObject() {
        var dl = makeDraftloom()
        verify(addin.start(["--do", "ask-info"]))
        tryVerify(function() { return received("WM_COPYDATA").length === 1 }, 20000)
        var record = received("WM_COPYDATA")[0]
        compare(record.dwData, 1)
        compare(record.wParam, 0)
        compare(record.text, "{\n}\n")
        compare(record.size, 2 * record.text.length)
    }

    function test_informationAfterOpenDoc() {
        var dl = makeDraftloom()
        var saveFolder = addin.folder("save/paper 1")
        verify(!addin.exists(saveFolder))
        var info = {uuid: "u-17", save_folder: saveFolder, title: "期中 卷😀", b: 2, a: [1, "x"]}
        compare(dl.OpenDoc(info, newDocument()), 1)
        // The information is the call's, also once a later call failed.
        info.title = "第二次"
        compare(dl.OpenDoc(info, {filename: addin.folder("missing.docx")}), 0)
        verify(addin.start(["--do", "ask-info"]))
        tryVerify(function() { return received("WM_COPYDATA").length === 1 }, 20000)
        var text = received("WM_COPYDATA")[0].text
        var expected = '{\n    "a": [\n        1,\n        "x"\n    ],\n    "b": 2,\n    "save_folder": "' + saveFolder +
                '",\n    "title": "第二次",\n    "uuid": "u-17"\n}\n'
        compare(text, expected)
        verify(addin.exists(saveFolder))
    }

    // ---- events of the add-in -------------------------------------------------------------------

    function test_submitComesAfterTheAddinsSendReturned() {
        var dl = makeDraftloom()
        compare(dl.OpenDoc({save_folder: addin.folder("s"), uuid: "u-1"}, newDocument()), 1)
        var submits = spyOn(dl, "submit")
        var sawReturn = null
        dl.submit.connect(function() {
            // Were the handler nested in the add-in's send, that send could not return before
            // the handler does.
            sawReturn = addin.waitWithoutEventLoop("send-done", 10000)
            dl.SendMsg(7, 70)
        })
        verify(addin.start(["--do", "event:2,0"]))
        tryCompare(submits, "count", 1, 20000)
        compare(submits.signalArguments[0][0], addin.folder("s"))
        compare(submits.signalArguments[0][1], "u-1")
        compare(submits.signalArguments[0][2], 1)
        verify(sawReturn === true)
        var notes = received("WM_ADDIN_NOTIFY")
        compare(notes.length, 1)
        compare(notes[0].wParam, 70)
        compare(notes[0].lParam, 7)
    }

    function test_events_data() {
        return [
            {tag: "event 1 submitted", event: "event:1,0", submit: [ "", "", 0 ], finished: null},
            {tag: "event 2 submitted", event: "event:2,0", submit: [ "", "", 1 ], finished: null},
            {tag: "event 1, lParam 2", event: "event:1,2", submit: null, finished: 0},
            {tag: "event 1, lParam 1", event: "event:1,1", submit: null, finished: 1},
            {tag: "event 2, lParam 1", event: "event:2,1", submit: null, finished: 1},
            {tag: "event 1, lParam 5", event: "event:1,5", submit: null, finished: null},
            {tag: "wParam 3", event: "event:3,0", submit: null, finished: null},
            {tag: "wParam 8887", event: "event:8887,0", submit: null, finished: null},
            {tag: "wParam -1", event: "event:-1,0", submit: null, finished: null},
        ]
    }

    function test_events(data) {
        var dl = makeDraftloom()
        var submits = spyOn(dl, "submit")
        var finishes = spyOn(dl, "finished")
        // Event 1 with lParam 2 follows as a marker. Each event is re-posted before the add-in's
        // send returns, and handled in the same turn of the message pump: once both sends have
        // returned, both events have been handled.
        verify(addin.start(["--do", data.event, "--do", "event:1,2"]))
        tryVerify(function() { return addin.count("send-done") === 2 }, 20000)
        compare(finishes.count, data.finished === null ? 1 : 2)
        if (data.finished !== null)
            compare(finishes.signalArguments[0][0], data.finished)
        compare(finishes.signalArguments[finishes.count - 1][0], 0)
        compare(submits.count, data.submit === null ? 0 : 1)
        if (data.submit !== null) {
            var a = submits.signalArguments[0]
            compare([a[0], a[1], a[2]], data.submit)
        }
        // Every message of the add-in is answered with 0.
        addin.events().forEach(function(e) { if (e.ev === "send-done") compare(e.result, 0) })
    }

    // ---- messages from QML to the add-in ----------------------------------------------------------

    function test_sendMsgAndSendCopyMsg() {
        var dl = makeDraftloom()
        dl.SendMsg(3, 42)  // no add-in window: nothing happens
        verify(addin.start([]))
        dl.SendMsg(3, 42)
        dl.SendMsg(-2, -1)
        dl.SendCopyMsg(5, "卷a😀\u0000tail")
        dl.SendCopyMsg(-3, "")
        // Sends wait until the add-in has handled them: everything is in its log already.
        var notes = received("WM_ADDIN_NOTIFY")
        compare(notes.length, 2)
        compare([notes[0].wParam, notes[0].lParam, notes[1].wParam, notes[1].lParam], [42, 3, -1, -2])
        var copies = received("WM_COPYDATA")
        compare(copies.length, 2)
        compare([copies[0].dwData, copies[0].wParam, copies[0].text, copies[0].units, copies[0].size], [5, 0, "卷a😀", 4, 8])
        compare([copies[1].dwData, copies[1].text, copies[1].size], [-3, "", 0])
    }

    function test_aStalledAddinLetsSendMsgReturn() {
        addin.setEnv("PW_ADDIN_SEND_TIMEOUT_MS", "300")
        var dl = makeDraftloom()
        verify(addin.start(["--stall-ms", "60000"]))
        dl.SendMsg(1, 2)
        dl.SendCopyMsg(1, "x")
        // Back here while the add-in is still inside its procedure (for a minute).
        tryVerify(function() { return received("WM_ADDIN_NOTIFY").length === 1 }, 20000)
        compare(addin.count("stall-done"), 0)
    }

    function test_anObjectDestroyedWithAnEventQueuedEmitsNothing_data() {
        return [{tag: "kept", remove: false}, {tag: "destroyed", remove: true}]
    }

    function test_anObjectDestroyedWithAnEventQueuedEmitsNothing(data) {
        var dl = draftloomComponent.createObject(testCase)
        var submits = spyOn(dl, "submit")
        // The add-in answers our notification with its event inside our send: the event is queued
        // when SendMsg returns.
        verify(addin.start(["--on-notify", "2,0"]))
        dl.SendMsg(0, 9)
        compare(addin.count("send-done"), 1)
        if (data.remove)
            addin.deleteNow(dl)
        if (data.remove) {
            // The queued event is handled in the next pass of the event loop.
            wait(0)
            compare(submits.count, 0)
        } else {
            tryCompare(submits, "count", 1, 20000)
            dl.destroy()
        }
    }
}
