import QtQuick 2.12
import QtTest 1.2
import qv.qmlcomponents 1.0
import "../../../src/desktop/application/qml/ui/Captcha.js" as Captcha

Item {
    id: top
    width: 100
    height: 100

    AppHarness { id: h }

    TestCase {
        name: "PasswordReset"
        when: windowShown

        property var fw: null

        function init() {
            webservice.clearFaults()
            TestHooks.clearDialogAnswers()
            TestHooks.clearDialogLog()
            h.start()
            tryVerify(function () { return h.app !== null })
            findChild(h.ui().contentItem, "forgetLink")
            h.ui().openForgetPassword()
            fw = h.ui().forgetLoader.item
            verify(fw !== null)
            verify(fw.visible)
            compare(fw.title, "忘记密码")
        }
        function cleanup() { h.stop(); webservice.clearFaults() }

        function f(name) { return findChild(fw.contentItem, name) }
        function c(name) { return findChild(fw.captchaWindow.contentItem, name) }
        function dialogs(text) {
            var n = 0
            for (var i = 0; i < TestHooks.dialogLog.length; ++i)
                if (TestHooks.dialogLog[i].text === text)
                    n += 1
            return n
        }

        function test_rules_data() {
            return [
                { tag: "138", field: "phoneField", check: "checkPhone", flag: "phoneIsTrue", value: "13800000001", ok: true },
                { tag: "166", field: "phoneField", check: "checkPhone", flag: "phoneIsTrue", value: "16612345678", ok: true },
                { tag: "199", field: "phoneField", check: "checkPhone", flag: "phoneIsTrue", value: "19912345678", ok: true },
                { tag: "119", field: "phoneField", check: "checkPhone", flag: "phoneIsTrue", value: "11912345678", ok: false, warn: "手机号不正确" },
                { tag: "10 digits", field: "phoneField", check: "checkPhone", flag: "phoneIsTrue", value: "1380000000", ok: false, warn: "手机号不正确" },
                { tag: "empty phone", field: "phoneField", check: "checkPhone", flag: "phoneIsTrue", value: "", ok: true },
                { tag: "code 6", field: "smsCodeField", check: "checkCaptcha", flag: "captchaIsTrue", value: "a1B2c3", ok: true },
                { tag: "code 5", field: "smsCodeField", check: "checkCaptcha", flag: "captchaIsTrue", value: "12345", ok: false, warn: "验证码不正确" },
                { tag: "password 6", field: "newPasswordField", check: "checkNewPassword", flag: "npwdIsTrue", value: "abc123", ok: true },
                { tag: "password 5", field: "newPasswordField", check: "checkNewPassword", flag: "npwdIsTrue", value: "abc12", ok: false, warn: "密码长度在6-20位之内" }
            ]
        }
        function test_rules(d) {
            f(d.field).text = d.value
            fw[d.check]()
            compare(fw[d.flag], d.ok)
            if (!d.ok) {
                var warningName = { phoneField: "phoneWarning", smsCodeField: "captchaWarning",
                                    newPasswordField: "newPasswordWarning" }[d.field]
                compare(f(warningName).text, d.warn)
                verify(f(warningName).visible)
                verify(f(d.field).invalid)
            }
        }

        function test_fieldLimits() {
            f("phoneField").text = "138000000012"
            compare(f("phoneField").text, "13800000001")
            f("smsCodeField").text = "abcdefg"
            compare(f("smsCodeField").text, "abcdef")
        }

        function test_repeat() {
            f("newPasswordField").text = "abc123"
            f("repeatPasswordField").text = "abc124"
            fw.checkRepeat()
            compare(fw.vnpwdIsTrue, false)
            compare(f("repeatPasswordWarning").text, "两次输入的密码不一致")
            f("repeatPasswordField").text = "abc123"
            fw.checkNewPassword()
            compare(fw.vnpwdIsTrue, true)
        }

        function test_submitFlagsFirstEmpty() {
            var from = h.logLength()
            f("resetButton").clicked()
            compare(f("phoneWarning").text, "请输入手机号")
            compare(f("captchaWarning").text, "")
            f("phoneField").text = "13800000004"
            fw.checkPhone()
            f("resetButton").clicked()
            compare(f("captchaWarning").text, "请输入验证码")
            compare(f("newPasswordWarning").text, "")
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(h.requests(from), [])
        }

        function askPicture(phone) {
            f("phoneField").text = phone
            fw.checkPhone()
            var token = fw.captcha_token
            f("getCodeButton").clicked()
            verify(fw.captchaWindow.visible)
            tryVerify(function () { return fw.captcha_token !== "" && fw.captcha_token !== token }, 10000)
        }

        function test_base64_data() {
            return [
                { tag: "empty", bytes: [], want: "" },
                { tag: "one byte", bytes: [102], want: "Zg==" },
                { tag: "two bytes", bytes: [102, 111], want: "Zm8=" },
                { tag: "three bytes", bytes: [102, 111, 111], want: "Zm9v" },
                { tag: "six bytes", bytes: [102, 111, 111, 98, 97, 114], want: "Zm9vYmFy" },
                { tag: "high bits", bytes: [0, 255, 128, 62, 63], want: "AP+APj8=" },
                { tag: "PNG signature", bytes: [137, 80, 78, 71, 13, 10, 26, 10], want: "iVBORw0KGgo=" }
            ]
        }
        function test_base64(d) {
            compare(Captcha.base64(d.bytes), d.want)
            compare(Captcha.base64(new Uint8Array(d.bytes)), d.want)
        }

        function test_pictureUrl_data() {
            return [
                { tag: "png", type: "image/png", want: "data:image/png;base64,Zg==" },
                { tag: "with parameters", type: "Image/GIF; charset=x", want: "data:image/gif;base64,Zg==" },
                { tag: "no type", type: null, want: "data:image/png;base64,Zg==" },
                { tag: "not a picture", type: "text/html", want: "data:image/png;base64,Zg==" },
                { tag: "no injection", type: "image/png;base64,AAAA,x", want: "data:image/png;base64,Zg==" }
            ]
        }
        function test_pictureUrl(d) {
            compare(Captcha.pictureUrl(d.type, [102]), d.want)
        }

        // The service takes a captcha once, right or wrong: each failure shows a new picture
        // with an empty field, never the one the service has dropped.
        function test_unknownPhoneAndWrongPicture() {
            askPicture("13900000000")
            var first = fw.captcha_token
            tryCompare(fw.pictureBox, "status", Image.Ready, 10000)
            c("pictureCodeField").text = webservice.captchaText(fw.captcha_token)
            c("confirmPictureButton").clicked()
            tryVerify(function () { return c("phoneUnknownWarning").text === "该手机号未注册" }, 10000)
            compare(c("pictureWrongWarning").text, "")
            tryVerify(function () { return fw.captcha_token !== first }, 10000, "a new captcha")
            tryCompare(fw.pictureBox, "status", Image.Ready, 10000)
            compare(c("pictureCodeField").text, "")
            // A wrong picture code for a known number.
            var second = fw.captcha_token
            f("phoneField").text = "13800000004"
            c("pictureCodeField").text = "0000"
            c("confirmPictureButton").clicked()
            tryVerify(function () { return c("pictureWrongWarning").text === "验证码不正确" }, 10000)
            compare(c("phoneUnknownWarning").text, "")
            tryVerify(function () { return fw.captcha_token !== second }, 10000, "a new captcha")
            tryCompare(fw.pictureBox, "status", Image.Ready, 10000)
            c("confirmPictureButton").clicked()
            compare(c("pictureEmptyWarning").text, "请输入验证码")
            // The new picture's code is taken.
            c("pictureCodeField").text = webservice.captchaText(fw.captcha_token)
            c("confirmPictureButton").clicked()
            tryVerify(function () { return fw.sms_captcha_token !== "" }, 10000)
            verify(!fw.captchaWindow.visible)
        }

        // A picture the service no longer has, or cannot send, shows "点击刷新"; a click on
        // it brings another.
        function test_pictureFailureAsksAgain() {
            webservice.addFault({ method: "GET", path: "/captchas/*", status: 404, times: 1, body: { errcode: 404 } })
            askPicture("13800000004")
            tryCompare(fw.pictureBox, "status", Image.Error, 10000)
            verify(findChild(fw.pictureBox, "captchaFailed").visible)
            var token = fw.captcha_token
            fw.pictureBox.clicked()
            tryVerify(function () { return fw.captcha_token !== token }, 10000, "a new captcha")
            tryCompare(fw.pictureBox, "status", Image.Ready, 10000)
            verify(!findChild(fw.pictureBox, "captchaFailed").visible)
        }

        function test_htmlReply() {
            webservice.addFault({ method: "PUT", path: "/captchas", status: 502, times: 1,
                                  body: "<html><body>Bad Gateway</body></html>" })
            TestHooks.queueDialogAnswer({ text: "网络访问错误", button: "Yes" })
            f("phoneField").text = "13800000004"
            fw.checkPhone()
            f("getCodeButton").clicked()
            tryVerify(function () { return dialogs("网络访问错误") === 1 }, 10000)
            compare(fw.captcha_token, "")
        }

        function test_wholeReset() {
            askPicture("13800000004")
            c("pictureCodeField").text = webservice.captchaText(fw.captcha_token)
            c("confirmPictureButton").clicked()
            tryVerify(function () { return fw.sms_captcha_token !== "" }, 10000)
            verify(!fw.captchaWindow.visible)
            var sms = fw.sms_captcha_token
            verify(sms.length > 0)
            verify(fw.countdown.running)
            compare(f("getCodeButton").text, "重新获取(60)")
            fw.countdown.triggered()
            compare(f("getCodeButton").text, "重新获取(59)")
            // A second ask during the countdown does nothing.
            var from = h.logLength()
            f("getCodeButton").clicked()
            verify(!fw.captchaWindow.visible)
            tryVerify(function () { return TestHooks.openReplies === 0 }, 10000, "answers handled")
            compare(h.requests(from), [])
            fw.time = 1
            fw.countdown.triggered()
            verify(!fw.countdown.running)
            compare(f("getCodeButton").text, "获取验证码")
            // Resend after the countdown: to /smscaptchas/<token>, with the mobile only.
            webservice.advanceClock(61)
            askPicture("13800000004")
            c("pictureCodeField").text = webservice.captchaText(fw.captcha_token)
            from = h.logLength()
            c("confirmPictureButton").clicked()
            // A picture still loading when the window opened may be logged meanwhile: this step
            // is about what the confirmation sends.
            function sent() { return h.requests(from).filter(function (r) { return r !== "GET /captchas/*" }) }
            tryVerify(function () { return sent().length === 1 }, 10000)
            tryVerify(function () { return !fw.captchaWindow.visible }, 10000)
            compare(sent(), ["POST /smscaptchas/*"])
            compare(fw.sms_captcha_token, sms)
            // A failing reset tells the server's reason.
            TestHooks.queueDialogAnswer({ text: "短信验证码不正确", button: "Yes" })
            f("smsCodeField").text = "000000"
            f("newPasswordField").text = "Ivy2025"
            f("repeatPasswordField").text = "Ivy2025"
            var code = webservice.smsCode("13800000004")
            if (code === "000000")
                f("smsCodeField").text = "111111"
            f("resetButton").clicked()
            tryVerify(function () { return dialogs("短信验证码不正确") === 1 }, 10000)
            verify(fw.visible)
            // The right code resets the password and closes the window.
            f("smsCodeField").text = code
            f("resetButton").clicked()
            tryVerify(function () { return !fw.visible }, 10000)
            // The new password logs in.
            var ui = h.ui()
            findChild(ui.contentItem, "usernameField").text = "ivy"
            findChild(ui.contentItem, "passwordField").text = "Ivy2025"
            findChild(ui.contentItem, "loginButton").clicked()
            tryVerify(function () { return !ui.visible }, 10000)
            compare(h.app.user_info.details.username, "ivy")
        }

        function test_failedResetWithoutReason() {
            webservice.addFault({ method: "PUT", path: "/passwords", status: 400, times: 1, body: { errcode: 1 } })
            TestHooks.queueDialogAnswer({ text: "重置密码失败", button: "Yes" })
            f("phoneField").text = "13800000004"
            f("smsCodeField").text = "123456"
            f("newPasswordField").text = "abc123"
            f("repeatPasswordField").text = "abc123"
            fw.sms_captcha_token = "0123456789abcdef0123456789abcdef"
            f("resetButton").clicked()
            tryVerify(function () { return dialogs("重置密码失败") === 1 }, 10000)
            verify(fw.visible)
        }
    }
}
