import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0

Item {
    id: top
    width: 100
    height: 100

    AppHarness { id: h }

    TestCase {
        name: "SwitchAndLogOff"
        when: windowShown

        function init() {
            webservice.clearFaults()
            TestHooks.clearDialogAnswers()
            TestHooks.clearDialogLog()
            h.start()
            tryVerify(function () { return h.app !== null })
        }
        function cleanup() { h.stop(); webservice.clearFaults() }

        function field(name) { return findChild(h.ui().contentItem, name) }
        function logIn() {
            field("usernameField").text = "wang"
            field("passwordField").text = "Wang2024"
            field("loginButton").clicked()
            tryVerify(function () { return !h.ui().visible }, 10000)
        }
        function otherSchool() {
            var d = h.app.user_info.details
            for (var i = 0; i < d.all_schools.length; ++i)
                if (d.all_schools[i].uuid !== d.school.uuid)
                    return d.all_schools[i]
            return null
        }

        function test_switch() {
            logIn()
            var old = h.app
            var other = otherSchool()
            verify(other !== null)
            var from = h.logLength()
            h.login().switchSchool(other.uuid)
            tryVerify(function () { return h.app !== null && h.app !== old }, 10000)
            compare(h.root.switchSchoolData.user.school.uuid, other.uuid)
            // The rebuilt context hides its window and logs in after half a second.
            var timer = h.login().switchTimer
            compare(timer.interval, 500)
            verify(timer.running)
            verify(!h.ui().visible)
            compare(h.app.user_info.access_token, "")
            timer.stop()
            timer.triggered()
            compare(h.app.user_info.details.school.uuid, other.uuid)
            compare(h.app.user_info.access_token, h.root.switchSchoolData["switch"].access_token)
            verify(h.part("refreshToken").running)
            var reqs = h.requests(from)
            compare(reqs[0], "GET /authorizations/switch?school_id=" + other.uuid)
            compare(reqs[1], "GET /user")
            tryVerify(function () { return h.requests(from).indexOf("GET /students/list/full?force=1") >= 0 }, 10000)
            // The new token is the other school's.
            var status = 0
            h.app.httpRequest("get", "/user", h.app.makeAuthHeader()).connect("finished", function (r) {
                status = r.status
                return true
            })
            tryVerify(function () { return status === 200 }, 10000)
        }

        function test_switchUserFails() {
            logIn()
            var old = h.app
            var before = JSON.stringify(h.app.user_info)
            var from = h.logLength()
            webservice.addFault({ method: "GET", path: "/user", status: 500, times: 1 })
            h.login().switchSchool(otherSchool().uuid)
            tryVerify(function () { return h.requests(from).length === 2 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            verify(h.app === old)
            compare(JSON.stringify(h.app.user_info), before)
            verify(h.root.switchSchoolData === undefined)
        }

        function test_logOff_data() {
            return [ { tag: "answered 204", fault: null },
                     { tag: "failing", fault: { method: "DELETE", path: "/authorizations/*", status: 500, times: 1 } },
                     { tag: "cut", fault: { method: "DELETE", path: "/authorizations/*", status: 204, truncate_after: 0, times: 1 } } ]
        }
        function test_logOff(d) {
            logIn()
            h.root.switchSchoolData = { "switch": {}, user: {} }
            if (d.fault)
                webservice.addFault(d.fault)
            var old = h.app
            var from = h.logLength()
            h.login().logOut()
            tryVerify(function () { return h.app !== null && h.app !== old }, 10000)
            // A request the logged-in window started may still land after the mark: look for
            // the log-off itself rather than take the first request.
            var log = webservice.log().slice(from).filter(function (e) { return e.method === "DELETE" })
            compare(log.length, 1)
            verify(log[0].path.indexOf("/authorizations/") === 0, log[0].path)
            if (!d.fault)
                compare(log[0].status, 204)
            verify(h.root.switchSchoolData === undefined)
            verify(h.ui().visible)
            // The new login window stands centred on its screen, not where a window manager
            // would put a new window.
            var w = h.ui()
            compare(w.x, Math.round(w.screen.virtualX + Math.max(0, (w.screen.width - w.width) / 2)))
            // (A window taller than the test screen sits at its top, below the platform's frame.)
            var wantY = Math.round(w.screen.virtualY + Math.max(0, (w.screen.height - w.height) / 2))
            verify(w.y >= wantY && w.y <= wantY + 2, w.y + " for " + wantY)
            compare(field("usernameField").text, "wang")
            compare(field("passwordField").text, "")
            compare(h.app.user_info.access_token, "")
            verify(!h.login().switchTimer.running)
        }
    }
}
