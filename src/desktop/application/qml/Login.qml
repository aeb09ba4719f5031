// The logged-in user and its tokens, the login requests, the student register, the school
// switch and the log-off. Owns the login window, which also hosts the main window.
import QtQuick 2.12
import Qt.labs.settings 1.1
import qv.qmlcomponents 1.0
import "ui" as UI
import qv.cadrel.App 1.0
import "Rules.js" as Rules

Item {
    id: login
    visible: false

    property var user_info: emptyUser()
    // The branding, for the login window.
    property QtObject oem
    property alias studentsRegister: register
    property alias ui: window
    property alias switchTimer: switchLater
    property alias store: remembered
    signal loginSucceed()

    function emptyUser() {
        return { auth_id: "", user_id: "", access_token: "", expires_in: 0, refresh_token: "",
                 updated_at: "", created_at: "",
                 details: { school: undefined, all_schools: [] } }
    }

    function copyUser() {
        var u = {}
        for (var k in user_info)
            u[k] = user_info[k]
        return u
    }

    // A new object each time, so bindings on user_info (the refresh interval) follow.
    function storeAuthorization(r) {
        var u = copyUser()
        u.auth_id = r.id === undefined || r.id === null ? "" : String(r.id)
        u.access_token = r.access_token || ""
        u.expires_in = Number(r.expires_in) || 0
        u.refresh_token = r.refresh_token || ""
        u.updated_at = r.updated_at === undefined ? "" : r.updated_at
        u.created_at = r.created_at === undefined ? "" : r.created_at
        user_info = u
    }

    function storeUser(r) {
        var u = copyUser()
        u.user_id = r.id === undefined || r.id === null ? "" : String(r.id)
        u.details = { username: r.username, name: r.name, school: r.school,
                      all_schools: r.all_schools || [] }
        user_info = u
    }

    function updateStudentsRegister() {
        App.httpRequest("get", "/students/list/full?force=1", App.makeAuthHeader()).connect("finished", function (reply) {
            if (reply.status < 200 || reply.status > 299)
                return true
            var r = App.jsonParse(reply.responseText)
            if (!r || !Array.isArray(r.full_list))
                return true
            for (var i = 0; i < r.full_list.length; ++i) {
                var s = r.full_list[i]
                register.insert(s.number, s.name, s.class_id, s.class_name, s.student_uuid,
                                s.grade_uid, s.grade_name)
            }
            return true
        }).connect("errorChanged", function (reply, h) {
            h.disconnect()
            return true
        })
    }

    // What every successful login does once the user details are in.
    function finishLogin() {
        window.hideLogin()
        updateStudentsRegister()
        if (window.saveUsername && window.username !== "") {
            remembered.username = window.username
            // Written now: a log-off or school switch builds the next context before this one
            // (and its deferred write) is gone.
            remembered.setValue("username", window.username)
            remembered.sync()
        }
        window.expiredLogin = false
        loginSucceed()
    }

    function loginFailed(reply, transport) {
        var e = App.jsonParse(reply.responseText)
        window.errormsg = e && e.errmsg !== undefined && e.errmsg !== null ? String(e.errmsg)
                                                                            : "网络访问错误"
        window.data_fail_times = e ? e.data : undefined
        window.clearPassword()
        window.showErrorMsg()
    }

    function login1() {
        var digest = Rules.passwordDigest(window.password)
        // The plain password is not kept once its digest is taken.
        window.clearPassword()
        var body = { json: { username: window.username, password: digest,
                             captcha_token: window.captchaToken,
                             verification_code: window.verification_code } }
        App.httpRequest("post", "/authorizations", App.makeAuthHeader(), body).connect("errorChanged", function (reply, h) {
            h.disconnect()
            loginFailed(reply, true)
            return true
        }).connect("finished", function (reply) {
            var status = reply.status
            if (status === 201) {
                var r = App.jsonParse(reply.responseText)
                // A cut or garbled answer is a failed login, told as a network fault.
                if (!r || typeof r !== "object" || !r.access_token) {
                    loginFailed(reply, true)
                    return true
                }
                storeAuthorization(r)
                App.httpRequest("get", "/user", App.makeAuthHeader()).connect("errorChanged", function (reply2, h2) {
                    h2.disconnect()
                    return true
                }).connect("finished", function (reply2) {
                    var u = reply2.status === 200 ? App.jsonParse(reply2.responseText) : undefined
                    if (u) {
                        storeUser(u)
                        finishLogin()
                    }
                    return true
                })
            } else if (status < 200 || status > 299) {
                loginFailed(reply, false)
            }
            return true
        })
    }

    function updateCaptcha() {
        App.httpRequest("put", "/captchas", App.makeAuthHeader(),
                    { json: { captcha_token: window.captchaToken } }).connect("errorChanged", function (reply, h) {
            h.disconnect()
            return true
        }).connect("finished", function (reply) {
            var r = reply.status === 200 ? App.jsonParse(reply.responseText) : undefined
            if (r && typeof r.captcha_token === "string") {
                window.captchaToken = r.captcha_token
                window.expires_in = Number(r.expires_in) || 0
            }
            return true
        })
    }

    // The refresh failed for good: the same user logs in again.
    function expire() {
        window.clearPassword()
        window.expiredLogin = true
        window.showLogin()
    }

    // The new tokens count only together with the new school's user details; any failure on
    // the way leaves the login as it was.
    function switchSchool(uuid) {
        var failed = function (reply, h) {
            console.log("school switch failed: " + reply.errorString)
            h.disconnect()
            return true
        }
        App.httpRequest("get", "/authorizations/switch?school_id=" + encodeURIComponent(uuid),
                    App.makeAuthHeader()).connect("errorChanged", failed).connect("finished", function (reply) {
            var sw = reply.status === 200 ? App.jsonParse(reply.responseText) : undefined
            if (!sw || !sw.access_token)
                return true
            var header = App.makeApiHeader()
            header["Authorization"] = "Bearer " + sw.access_token
            App.httpRequest("get", "/user", header).connect("errorChanged", failed).connect("finished", function (reply2) {
                var u = reply2.status === 200 ? App.jsonParse(reply2.responseText) : undefined
                if (!u)
                    return true
                App.switchSchoolData = { "switch": sw, "user": u }
                App.reload()
                return true
            })
            return true
        })
    }

    function switchSchoolLogin() {
        var d = App.switchSchoolData
        if (!d || !d["switch"] || !d.user)
            return
        storeAuthorization(d["switch"])
        storeUser(d.user)
        finishLogin()
    }

    // Ends the authorisation on the web service, then rebuilds the context whatever it answered.
    function logOut() {
        Request.once(App.httpRequest("delete", "/authorizations/" + encodeURIComponent(user_info.auth_id || ""),
                                     App.makeAuthHeader(), undefined, 10000), function (reply, failed) {
            console.log(failed ? "log-off: " + reply.errorString : "log-off: status " + reply.status)
            App.logOff()
        })
    }

    StudentsRegister { id: register }
    Settings {
        id: remembered
        property string username: ""
    }
    Timer {
        id: switchLater
        interval: 500
        onTriggered: login.switchSchoolLogin()
    }
    UI.Login {
        id: window
        oem: login.oem
        username: remembered.username
        onLogin: login.login1()
        onUpdateCaptcha: login.updateCaptcha()
        onQuitRequested: Qt.quit()
        Component.onCompleted: {
            if (App.switchSchoolData) {
                window.hideLogin()
                switchLater.start()
            } else {
                window.showLogin()
            }
        }
    }
}
