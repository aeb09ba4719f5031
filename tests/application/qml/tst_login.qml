import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0

Item {
    id: top
    width: 100
    height: 100

    AppHarness { id: h }

    TestCase {
        id: tc
        name: "Login"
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
        function press(user, pass) {
            field("usernameField").text = user
            field("passwordField").text = pass
            field("loginButton").clicked()
        }
        function dialogs(text) {
            var n = 0
            var log = TestHooks.dialogLog
            for (var i = 0; i < log.length; ++i)
                if (log[i].text === text)
                    n += 1
            return n
        }
        function hasRequest(list, entry) { return list.indexOf(entry) >= 0 }

        function test_emptyFields_data() {
            return [ { tag: "no user", user: "", pass: "x" }, { tag: "no password", user: "wang", pass: "" } ]
        }
        function test_emptyFields(d) {
            TestHooks.queueDialogAnswer({ text: "用户名或密码不能为空！", button: "Yes" })
            var from = h.logLength()
            press(d.user, d.pass)
            tryVerify(function () { return dialogs("用户名或密码不能为空！") === 1 })
            compare(TestHooks.dialogLog[0].title, "错误")
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(h.requests(from), [])
        }

        // Whatever is typed at once lands in the first field still to fill, also after the
        // box that told of an empty field.
        function test_focusStartsInFirstEmptyField_data() {
            return [
                { tag: "nothing filled", user: "", pass: "", want: "usernameField" },
                { tag: "user remembered", user: "wang", pass: "", want: "passwordField" },
                { tag: "captcha asked", user: "wang", pass: "x", captcha: true, want: "captchaField" },
                { tag: "expired login", user: "wang", pass: "", expired: true, want: "passwordField" }
            ]
        }
        function test_focusStartsInFirstEmptyField(d) {
            var ui = h.ui()
            ui.hideLogin()
            field("usernameField").text = d.user
            field("passwordField").text = d.pass
            ui.captchaShown = !!d.captcha
            ui.expiredLogin = !!d.expired
            ui.showLogin()
            tryCompare(ui, "active", true)
            tryVerify(function () { return field(d.want).activeFocus }, 5000, d.want + " focused")
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_1)
            compare(field(d.want).text, (d.want === "usernameField" ? d.user : d.want === "passwordField" ? d.pass : "") + "a1")
            ui.expiredLogin = false
        }

        function test_emptyFieldBoxGivesTheFocusBack() {
            TestHooks.queueDialogAnswer({ text: "用户名或密码不能为空！", button: "Yes" })
            field("usernameField").forceActiveFocus()
            press("wang", "")
            tryVerify(function () { return dialogs("用户名或密码不能为空！") === 1 })
            tryVerify(function () { return field("passwordField").activeFocus }, 5000, "the password field focused")
        }

        function test_success_data() {
            return [ { tag: "remembered", save: true, want: "wang" },
                     { tag: "not remembered", save: false, want: "earlier" } ]
        }
        function test_success(d) {
            h.login().store.username = "earlier"
            h.ui().saveUsername = d.save
            verify(h.ui().visible)
            var from = h.logLength()
            press("wang", "Wang2024")
            // Gone from the field and the window once the digest is taken.
            compare(field("passwordField").text, "")
            compare(h.ui().password, "")
            tryVerify(function () { return !h.ui().visible }, 10000)
            tryVerify(function () { return h.requests(from).length >= 3 }, 10000)
            compare(h.requests(from), ["POST /authorizations", "GET /user", "GET /students/list/full?force=1"])
            var log = webservice.log().slice(from)
            compare(log[0].method + " " + log[0].path + " " + log[0].status, "POST /authorizations 201")
            compare(log[1].method + " " + log[1].path + " " + log[1].status, "GET /user 200")
            compare(h.login().store.username, d.want)
            var u = h.app.user_info
            verify(u.access_token.length > 0)
            compare(u.details.username, "wang")
            compare(u.details.all_schools.length, 2)
            verify(u.details.school.name.length > 0)
            compare(h.part("refreshToken").running, true)
            compare(h.part("refreshToken").interval, 7200 * 1000 - 1800000)
            compare(h.ui().expiredLogin, false)
            tryVerify(function () { return h.app.studentsRegister.queryName("20240101") === "张伟" }, 10000)
            // The main window goes into the login window's panel.
            tryCompare(h.ui().mainPanel, "status", Loader.Ready)
            // The settings store never holds the password, plain or digested.
            var stored = Helper.ReadTextFile(settingsFile)
            verify(stored.indexOf("username") >= 0)
            verify(stored.indexOf("Wang2024") < 0)
            verify(stored.indexOf(Qt.md5("Wang2024")) < 0)
        }

        function test_okButNot201() {
            webservice.addFault({ method: "POST", path: "/authorizations", status: 200, times: 1,
                                  body: { id: "0123456789abcdef0123456789abcdef", access_token: "t" } })
            var from = h.logLength()
            press("wang", "Wang2024")
            tryVerify(function () { return h.requests(from).length === 1 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(h.requests(from), ["POST /authorizations"])
            verify(h.ui().visible)
            compare(TestHooks.dialogLog.length, 0)
            compare(h.app.user_info.access_token, "")
        }

        function test_refused_data() {
            return [ { tag: "two failures", times: 2, captcha: false },
                     { tag: "three failures", times: 3, captcha: true } ]
        }
        function test_refused(d) {
            webservice.addFault({ method: "POST", path: "/authorizations", status: 401, times: 1,
                                  body: { errcode: 401002, errmsg: "用户名或密码错误<b>",
                                          data: { fail_times: d.times } } })
            TestHooks.queueDialogAnswer({ text: "用户名或密码错误<b>", button: "Yes" })
            var from = h.logLength()
            press("wang", "wrong")
            tryVerify(function () { return dialogs("用户名或密码错误<b>") === 1 }, 10000)
            compare(TestHooks.dialogLog[0].title, "提示")
            compare(field("passwordField").text, "")
            if (d.captcha) {
                tryVerify(function () { return h.ui().captchaToken !== "" }, 10000)
                compare(h.requests(from).slice(0, 2), ["POST /authorizations", "PUT /captchas"])
                // The picture comes from the service for that token.
                tryVerify(function () { return hasRequest(h.requests(from), "GET /captchas/*") }, 10000)
            } else {
                tryVerify(function () { return TestHooks.openReplies === 0 && h.requests(from).length >= 1 }, 10000, "answers handled")
                compare(h.requests(from), ["POST /authorizations"])
            }
            compare(h.ui().captchaShown, d.captcha)
            compare(findChild(h.ui().contentItem, "captchaRow").visible, d.captcha)
        }

        function test_captchaThenLogin() {
            // A real third failure of the service makes it ask for the captcha.
            TestHooks.queueDialogAnswer({ text: "用户名或密码错误", button: "Yes" })
            TestHooks.queueDialogAnswer({ text: "用户名或密码错误", button: "Yes" })
            TestHooks.queueDialogAnswer({ text: "用户名或密码错误", button: "Yes" })
            for (var i = 1; i <= 3; ++i) {
                press("li", "nope")
                tryVerify(function () { return dialogs("用户名或密码错误") === i }, 10000)
            }
            tryVerify(function () { return h.ui().captchaToken !== "" }, 10000)
            var code = webservice.captchaText(h.ui().captchaToken)
            verify(code.length === 4)
            field("captchaField").text = code + "XYZ"
            compare(field("captchaField").text, code)
            press("li", "Li2024")
            tryVerify(function () { return !h.ui().visible }, 10000)
        }

        function test_truncatedReply() {
            webservice.addFault({ method: "POST", path: "/authorizations", status: 201, times: 1,
                                  truncate_after: 5,
                                  body: { id: "0123456789abcdef0123456789abcdef", access_token: "0123456789abcdef" } })
            TestHooks.queueDialogAnswer({ text: "网络访问错误", button: "Yes" })
            press("wang", "Wang2024")
            tryVerify(function () { return dialogs("网络访问错误") === 1 }, 10000)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(TestHooks.dialogLog.length, 1)
            compare(h.ui().captchaShown, false)
            verify(h.ui().visible)
        }
    }
}
