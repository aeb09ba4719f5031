import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0

Item {
    id: top
    width: 100
    height: 100

    AppHarness { id: h }

    SignalSpy { id: reLoginSpy; signalName: "reLogin" }

    TestCase {
        name: "Refresh"
        when: windowShown

        function init() {
            webservice.clearFaults()
            TestHooks.clearDialogAnswers()
            TestHooks.clearDialogLog()
            h.start()
            tryVerify(function () { return h.app !== null })
            reLoginSpy.target = h.app
            reLoginSpy.clear()
        }
        function cleanup() { h.stop(); webservice.clearFaults() }

        function field(name) { return findChild(h.ui().contentItem, name) }
        function logIn() {
            field("usernameField").text = "wang"
            field("passwordField").text = "Wang2024"
            field("loginButton").clicked()
            tryVerify(function () { return !h.ui().visible }, 10000)
        }
        function puts(from) {
            return h.requests(from).filter(function (r) { return r.indexOf("PUT /authorizations/") === 0 }).length
        }

        function test_interval_data() {
            return [
                { tag: "two hours", s: 7200, ms: 5400000 },
                { tag: "half an hour", s: 1800, ms: 900000 },
                { tag: "ten seconds", s: 10, ms: 30000 },
                { tag: "zero", s: 0, ms: 30000 },
                { tag: "negative", s: -5, ms: 30000 },
                { tag: "missing", s: undefined, ms: 30000 },
                { tag: "huge", s: 1000000000, ms: 2147483647 }
            ]
        }
        function test_interval(d) {
            h.login().storeAuthorization({ id: "a", access_token: "t", expires_in: d.s, refresh_token: "r" })
            compare(h.part("refreshToken").interval, d.ms)
        }

        function test_success() {
            logIn()
            var timer = h.part("refreshToken")
            var before = h.app.user_info.access_token
            var auth = h.app.user_info.auth_id
            var from = h.logLength()
            timer.triggered()
            verify(!timer.running)
            tryCompare(reLoginSpy, "count", 1, 10000)
            verify(timer.running)
            verify(h.app.user_info.access_token !== before)
            compare(h.app.user_info.auth_id, auth)
            var log = webservice.log().slice(from)
            compare(log.length, 1)
            compare(log[0].method + " " + log[0].status, "PUT 200")
            // The request has no body: nothing sent, and no header that announces content.
            compare(log[0].bytes, 0)
            var names = log[0].headers.map(function (n) { return n.toLowerCase() })
            compare(names.indexOf("content-type"), -1)
            compare(names.indexOf("content-length"), -1)
            // The new token works.
            var done = 0
            h.app.httpRequest("get", "/user", h.app.makeAuthHeader()).connect("finished", function (r) { done = r.status; return true })
            tryVerify(function () { return done === 200 }, 10000)
        }

        function test_failsForGood() {
            logIn()
            var timer = h.part("refreshToken")
            webservice.addFault({ method: "PUT", path: "/authorizations/*", status: 500, times: 0 })
            var from = h.logLength()
            timer.triggered()
            tryVerify(function () { return h.ui().expiredLogin }, 10000)
            wait(300)
            compare(puts(from), 4)
            compare(reLoginSpy.count, 0)
            verify(!timer.running)
            verify(h.ui().visible)
            verify(findChild(h.ui().contentItem, "expiredStrip").visible)
            verify(!field("usernameField").enabled)
            compare(field("usernameField").text, "wang")
            // Closing now asks first; No keeps the window.
            TestHooks.queueDialogAnswer({ text: "确定要退出？如果退出将失去所有未上传数据", button: "No" })
            h.ui().close()
            tryVerify(function () { return TestHooks.dialogLog.length === 1 })
            compare(TestHooks.dialogLog[0].title, "提示")
            verify(h.ui().visible)
            // The same user logs in again: the strip goes and the timer runs again.
            webservice.clearFaults()
            field("passwordField").text = "Wang2024"
            field("loginButton").clicked()
            tryVerify(function () { return !h.ui().visible }, 10000)
            verify(!h.ui().expiredLogin)
            verify(field("usernameField").enabled)
            verify(timer.running)
        }

        function test_transportFailuresCountOnce() {
            logIn()
            webservice.addFault({ method: "PUT", path: "/authorizations/*", times: 0, truncate_after: 1,
                                  status: 200, body: { access_token: "0123456789" } })
            var from = h.logLength()
            h.part("refreshToken").triggered()
            tryVerify(function () { return h.ui().expiredLogin }, 10000)
            wait(300)
            compare(puts(from), 4)
        }
    }
}
