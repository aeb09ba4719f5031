import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.App 1.0

Item {
    id: top
    width: 100
    height: 100

    AppHarness { id: h }

    TestCase {
        name: "Helpers"
        when: windowShown

        function init() { h.start(); TestHooks.clearDialogAnswers(); tryVerify(function () { return h.app !== null }) }
        function cleanup() { h.stop() }

        function test_headers() {
            var a = h.app.makeAuthHeader()
            compare(a["Accept-Version"], "1.0.0")
            compare(a["User-Agent"], "qvcadrel/1.6.6")
            compare(a["Authorization"], "Bearer ")
            var mine = { "X-Other": "kept" }
            var back = h.app.makeApiHeader(mine)
            verify(back === mine)
            compare(mine["X-Other"], "kept")
            compare(mine["Accept-Version"], "1.0.0")
            verify(mine["Authorization"] === undefined)
            var t = h.app.makeTokenHeader()
            compare(Object.keys(t).length, 1)
        }

        function test_dateTransform() {
            compare(h.app.dateTransform(new Date(2019, 2, 5, 9, 7, 3)), "2019-03-05  09:07:03")
            compare(h.app.dateTransform(new Date(2020, 11, 31, 23, 59, 58)), "2020-12-31  23:59:58")
        }

        function test_jsonParse_data() {
            return [
                { tag: "object", text: '{"a":[1,2]}', want: { a: [1, 2] } },
                { tag: "text", text: '"x"', want: "x" },
                { tag: "broken", text: '{"a":', want: undefined },
                { tag: "html", text: "<html></html>", want: undefined },
                { tag: "empty", text: "", want: undefined }
            ]
        }
        function test_jsonParse(d) {
            var v = h.app.jsonParse(d.text)
            if (d.want === undefined)
                verify(v === undefined)
            else
                compare(v, d.want)
        }

        function test_settingPaths() {
            var p = h.app.setting.path
            var root = SystemEnvironment.APPDATAPATH + "/cadrel_1/"
            compare(p.job, root + "job/")
            compare(p.scan_model, root + "scan_m/")
            compare(p.model, root + "model/")
            compare(p.tmp, root + "tmp/")
            compare(p.printing, root + "print/")
            compare(p.db, root + "db/")
            var names = ["root", "scan_model", "model", "printing", "job", "tmp", "db"]
            for (var i = 0; i < names.length; ++i)
                verify(Helper.FileExists(p[names[i]]), names[i])
            // The same typed objects through App as in the application.
            verify(App.setting === h.app.setting)
            verify(App.network === h.app.network)
            verify(App.scanConfig === h.part("scanConfig"))
            compare(h.part("scanTemplets").signed_url_keys, ["scan_zip_url", "signed_url"])
            compare(h.part("scanTemplets").path_model, p.scan_model)
            compare(h.part("templets").path_model, p.model)
            verify(h.part("templets").network === h.app.network)
            compare(h.part("templets").headerProvider()["Authorization"], "Bearer ")
            compare(h.part("scanConfig").quickMatchTH, 0.8)
            compare(h.part("assets").indic, "qrc:/Application/images/indic.png")
        }

        function test_loadTemplet() {
            var dir = h.app.setting.path.scan_model
            var good = "0123456789abcdef0123456789abcdef"
            var bad = "fedcba9876543210fedcba9876543210"
            verify(Helper.EnsureDirectoryExists(dir + good))
            verify(Helper.EnsureDirectoryExists(dir + bad))
            verify(Utility.WriteTextFile('{"pages":[1,2]}', dir + good + "/JSON.txt"))
            verify(Utility.WriteTextFile('{"pages":', dir + bad + "/JSON.txt"))
            compare(h.app.loadTemplet(good), { pages: [1, 2] })
            compare(h.app.loadTemplet(bad), null)
            compare(h.app.loadTemplet("00000000000000000000000000000000"), null)
            // Not an id of the service: never a path.
            compare(h.app.loadTemplet("../" + good), null)
        }

        SignalSpy { id: finishedSpy }

        function test_httpRequest_body() {
            var from = h.logLength()
            var record = { json: { username: "nobody", password: "x" } }
            var handle = h.app.httpRequest("post", "/authorizations", h.app.makeAuthHeader(), record)
            // The caller's object stays as it was, so it can be sent again with more keys.
            verify(typeof record.json === "object")
            record.json.captcha_token = ""
            var calls = 0
            var status = 0
            handle.connect("finished", function (reply, hd) { calls += 1; status = reply.status; verify(hd === handle); return true })
            tryVerify(function () { return calls === 1 }, 10000)
            compare(status, 401)
            var log = webservice.log()
            compare(log[log.length - 1].path, "/authorizations")
        }

        function test_httpRequest_textAndObject() {
            var digest = Qt.md5("Wang2024")
            var done = []
            var asText = '{"username":"wang","password":"' + digest + '"}'
            var record = { json: { username: "wang", password: digest } }
            var body = { json: asText }
            h.app.httpRequest("post", "/authorizations", h.app.makeAuthHeader(), body)
                .connect("finished", function (reply) { done.push(reply.status); return true })
            tryVerify(function () { return done.length === 1 }, 10000)
            compare(body.json, asText)
            h.app.httpRequest("post", "/authorizations", h.app.makeAuthHeader(), record)
                .connect("finished", function (reply) { done.push(reply.status); return true })
            tryVerify(function () { return done.length === 2 }, 10000)
            // Sent again: the record still holds an object and carries its new key.
            record.json.captcha_token = ""
            h.app.httpRequest("post", "/authorizations", h.app.makeAuthHeader(), record)
                .connect("finished", function (reply) { done.push(reply.status); return true })
            tryVerify(function () { return done.length === 3 }, 10000)
            compare(done, [201, 201, 201])
            compare(typeof record.json, "object")
        }

        // Stands in for a reply whose signals come more than once.
        QtObject {
            id: fakeReply
            signal finished()
            signal errorChanged()
            property int aborted: 0
            function disconnect() { aborted += 1 }
        }

        function test_handlerReturningTrueOnce() {
            var handle = h.app.makeHandle(fakeReply)
            var once = 0, again = 0, args = []
            handle.connect("finished", function (r, hd) { once += 1; args = [r, hd]; return true })
                  .connect("finished", function () { again += 1 })
            fakeReply.finished()
            fakeReply.finished()
            compare(once, 1)
            compare(again, 2)
            verify(args[0] === fakeReply && args[1] === handle)
            handle.disconnect()
            fakeReply.finished()
            compare(again, 2)
            compare(fakeReply.aborted, 1)
            verify(handle.reply === null)
        }

        function test_realReplyHandlers() {
            var handle = h.app.httpRequest("get", "/user", h.app.makeAuthHeader())
            var finished = 0, errors = 0, status = 0
            handle.connect("errorChanged", function (r) { errors += 1; status = r.status; return true })
                  .connect("finished", function () { finished += 1; return true })
            tryVerify(function () { return finished === 1 }, 10000)
            compare(errors, 1)
            compare(status, 401)
        }

        function test_disconnectSilences() {
            var handle = h.app.httpRequest("get", "/user", h.app.makeAuthHeader())
            var calls = 0
            handle.connect("finished", function () { calls += 1 })
                  .connect("errorChanged", function () { calls += 1 })
            handle.disconnect()
            verify(handle.reply === null)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(calls, 0)
        }
    }
}
