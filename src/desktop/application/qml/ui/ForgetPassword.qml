// The password-reset window: mobile number, picture captcha, SMS code and the new password.
import QtQuick 2.12
import QtQuick.Window 2.13
import QtQuick.Controls 2.12 as C
import QtQuick.Dialogs 1.2
import qv.cadrel.shared 1.0
import qv.cadrel.Theme 1.0
import "ForgetPassword.js" as Reset
import "../Rules.js" as Rules
import qv.cadrel.App 1.0

Window {
    id: fw
    objectName: "forgetWindow"
    transientParent: null
    width: 440
    height: 480
    title: "忘记密码"
    modality: Qt.ApplicationModal
    color: Theme.windowBackground
    visible: true

    property string phone: phoneField.text
    property string captcha: codeField.text
    property string newPassword: npwdField.text
    property string vNewPassword: vnpwdField.text
    property string imgCaptcha: imgField.text
    property bool phoneIsTrue: true
    property bool captchaIsTrue: true
    property bool npwdIsTrue: true
    property bool vnpwdIsTrue: true
    property string captcha_token: ""
    property string sms_captcha_token: ""
    property int time: 60
    // Which warning each field shows; empty: none.
    property string phoneWarning: ""
    property string captchaWarning: ""
    property string npwdWarning: ""
    property string vnpwdWarning: ""
    property alias countdown: countdown
    property alias captchaWindow: captchaWin
    property alias pictureBox: pictureBox
    property alias dialog: dialogs

    // A window of its own (no parent window): centred on its screen.
    Component.onCompleted: {
        var at = Placement.centred({ x: fw.screen.virtualX, y: fw.screen.virtualY,
                                     width: fw.screen.width, height: fw.screen.height }, width, height)
        x = at.x
        y = at.y
    }
    readonly property string base: App.locationUrl

    function networkError() {
        dialogs.messageBox({ title: "提示", text: "网络访问错误", buttons: StandardButton.Yes })
    }

    function checkPhone() {
        phoneIsTrue = true; phoneWarning = ""
        if (!Reset.phoneValid(phone)) { phoneIsTrue = false; phoneWarning = "手机号不正确" }
    }
    function checkCaptcha() {
        captchaIsTrue = true; captchaWarning = ""
        if (!Reset.codeValid(captcha)) { captchaIsTrue = false; captchaWarning = "验证码不正确" }
    }
    function checkRepeat() {
        vnpwdIsTrue = true; vnpwdWarning = ""
        if (!Reset.repeatValid(newPassword, vNewPassword)) {
            vnpwdIsTrue = false; vnpwdWarning = "两次输入的密码不一致"
        }
    }
    function checkNewPassword() {
        npwdIsTrue = true; npwdWarning = ""
        if (!Reset.passwordValid(newPassword)) {
            npwdIsTrue = false; npwdWarning = "密码长度在6-20位之内"
        }
        vnpwdIsTrue = true; vnpwdWarning = ""
        if (npwdIsTrue && vNewPassword !== "" && vNewPassword !== newPassword) {
            vnpwdIsTrue = false; vnpwdWarning = "两次输入的密码不一致"
        }
    }

    function fetchPicture() {
        var body = captcha_token !== "" ? { captcha_token: captcha_token } : undefined
        Reset.send(base, "PUT", "/captchas", body, function (r) {
            if (typeof r.captcha_token === "string")
                captcha_token = r.captcha_token
        }, function () {
            console.log("获取图片验证码失败")
        }, networkError)
    }

    function askCode() {
        if (countdown.running)
            return
        imgField.text = ""
        if (phone === "") {
            phoneIsTrue = false
            phoneWarning = "请输入手机号"
        }
        if (!phoneIsTrue)
            return
        captchaWin.warning = ""
        // Over the reset window, wherever the window manager would put a window of its own.
        var at = Placement.centred({ x: fw.x, y: fw.y, width: fw.width, height: fw.height },
                                   captchaWin.width, captchaWin.height)
        captchaWin.x = at.x
        captchaWin.y = at.y
        captchaWin.show()
        fetchPicture()
    }

    function confirmPicture() {
        captchaWin.warning = ""
        if (imgCaptcha === "") {
            captchaWin.warning = "请输入验证码"
            return
        }
        var ok = function (r) {
            captchaWin.close()
            sms_captcha_token = typeof r.sms_captcha_token === "string" ? r.sms_captcha_token : sms_captcha_token
            time = 60
            countdown.start()
        }
        // The service takes a captcha once, right or wrong: a failure needs a new picture.
        var fail = function (r) {
            captchaWin.warning = r.errcode === 400023 ? "该手机号未注册" : "验证码不正确"
            imgField.text = ""
            fetchPicture()
        }
        if (sms_captcha_token === "")
            Reset.send(base, "POST", "/smscaptchas",
                       { captcha_token: captcha_token, verification_code: imgCaptcha,
                         mobile: phone, type: "reset_password" }, ok, fail, networkError)
        else
            Reset.send(base, "POST", "/smscaptchas/" + encodeURIComponent(sms_captcha_token),
                       { mobile: phone }, ok, fail, networkError)
    }

    function submit() {
        if (phone === "") { phoneIsTrue = false; phoneWarning = "请输入手机号" }
        else if (phoneIsTrue && captcha === "") { captchaIsTrue = false; captchaWarning = "请输入验证码" }
        else if (phoneIsTrue && captchaIsTrue && newPassword === "") { npwdIsTrue = false; npwdWarning = "请输入新密码" }
        else if (phoneIsTrue && captchaIsTrue && npwdIsTrue && vNewPassword === "") {
            vnpwdIsTrue = false; vnpwdWarning = "请再次输入新密码"
        }
        if (!(phoneIsTrue && captchaIsTrue && npwdIsTrue && vnpwdIsTrue)) {
            console.log("请输入正确信息")
            return
        }
        Reset.send(base, "PUT", "/passwords",
                   { mobile: phone, sms_code: captcha, sms_captcha_token: sms_captcha_token,
                     new_password: Rules.passwordDigest(newPassword),
                     confirm_password: Rules.passwordDigest(vNewPassword) }, function () {
            console.log("submit success")
            fw.close()
        }, function (r) {
            console.log("submit default")
            dialogs.messageBox({ title: "提示", buttons: StandardButton.Yes,
                                text: r.errmsg ? String(r.errmsg) : "重置密码失败" })
        }, networkError)
    }

    DialogsLoader { id: dialogs }

    Timer {
        id: countdown
        interval: 1000
        repeat: true
        onTriggered: {
            if (fw.time > 0)
                fw.time -= 1
            if (fw.time <= 0)
                stop()
        }
    }

    component Warning: Text {
        color: Theme.alert
        font.pixelSize: Theme.fontSmall
        textFormat: Text.PlainText
        visible: text !== ""
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 24
        spacing: 6
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "重置密码"
            font.pixelSize: Theme.fontTitle
        }
        Item { width: 1; height: 10 }
        TextField {
            id: phoneField
            objectName: "phoneField"
            width: 260; height: 44
            maximumLength: 11
            validator: RegExpValidator { regExp: /[0-9]{0,11}/ }
            placeholderText: "手机号"
            restColor: Theme.fieldBorderLight
            invalid: !fw.phoneIsTrue
            onActiveFocusChanged: fw.checkPhone()
        }
        Warning { objectName: "phoneWarning"; text: fw.phoneWarning }
        Row {
            spacing: 10
            TextField {
                id: codeField
                objectName: "smsCodeField"
                width: 150; height: 44
                maximumLength: 6
                validator: RegExpValidator { regExp: /[A-Za-z0-9]{0,6}/ }
                placeholderText: "请输入验证码"
                restColor: Theme.fieldBorderLight
            invalid: !fw.captchaIsTrue
                onActiveFocusChanged: fw.checkCaptcha()
            }
            C.Button {
                objectName: "getCodeButton"
                width: 100; height: 44
                text: countdown.running ? "重新获取(" + fw.time + ")" : "获取验证码"
                onClicked: fw.askCode()
            }
        }
        Warning { objectName: "captchaWarning"; text: fw.captchaWarning }
        TextField {
            id: npwdField
            objectName: "newPasswordField"
            width: 260; height: 44
            echoMode: TextInput.Password
            maximumLength: 20
            validator: RegExpValidator { regExp: /[A-Za-z0-9]{0,20}/ }
            placeholderText: "请输入新密码"
            restColor: Theme.fieldBorderLight
            invalid: !fw.npwdIsTrue
            onActiveFocusChanged: fw.checkNewPassword()
        }
        Warning { objectName: "newPasswordWarning"; text: fw.npwdWarning }
        TextField {
            id: vnpwdField
            objectName: "repeatPasswordField"
            width: 260; height: 44
            echoMode: TextInput.Password
            maximumLength: 20
            validator: RegExpValidator { regExp: /[A-Za-z0-9]{0,20}/ }
            placeholderText: "再次输入新密码"
            restColor: Theme.fieldBorderLight
            invalid: !fw.vnpwdIsTrue
            onActiveFocusChanged: fw.checkRepeat()
        }
        Warning { objectName: "repeatPasswordWarning"; text: fw.vnpwdWarning }
        Item { width: 1; height: 10 }
        C.Button {
            objectName: "resetButton"
            width: 260; height: 44
            text: "重置密码"
            onClicked: fw.submit()
        }
    }

    Window {
        id: captchaWin
        objectName: "captchaWindow"
        transientParent: null
        width: 350
        height: 250
        modality: Qt.ApplicationModal
        color: Theme.windowBackground
        property string warning: ""
        Column {
            anchors.centerIn: parent
            spacing: 10
            Text { text: "请输入图形验证码"; font.pixelSize: Theme.fontLarge }
            Row {
                spacing: 10
                TextField {
                    id: imgField
                    objectName: "pictureCodeField"
                    width: 150; height: 44
                    validator: RegExpValidator { regExp: /[A-Za-z0-9]*/ }
                }
                CaptchaPicture {
                    id: pictureBox
                    objectName: "pictureCaptcha"
                    base: fw.base
                    token: fw.captcha_token
                    onClicked: fw.fetchPicture()
                }
            }
            Warning { objectName: "pictureEmptyWarning"; text: captchaWin.warning === "请输入验证码" ? captchaWin.warning : "" }
            Warning { objectName: "pictureWrongWarning"; text: captchaWin.warning === "验证码不正确" ? captchaWin.warning : "" }
            Warning { objectName: "phoneUnknownWarning"; text: captchaWin.warning === "该手机号未注册" ? captchaWin.warning : "" }
            C.Button {
                objectName: "confirmPictureButton"
                width: 150; height: 44
                text: "确定"
                onClicked: fw.confirmPicture()
            }
        }
    }
}
