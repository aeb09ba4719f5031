// The login window: user name, password, the captcha row after repeated failures, the strip of
// an expired login, and the panel into which the main window is loaded.
import QtQuick 2.12
import QtQuick.Window 2.13
import QtQuick.Controls 2.12 as C
import QtQuick.Dialogs 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.shared 1.0
import qv.cadrel.Theme 1.0
import qv.cadrel.App 1.0

Window {
    id: win
    objectName: "loginWindow"
    // Not the transient child of the context's item, which is in no window.
    transientParent: null
    width: 360
    height: 650
    title: App.name
    modality: Qt.ApplicationModal
    flags: Qt.Window
    color: Theme.windowBackground

    // The branding, handed over by the login part: it is there before the window is built.
    property QtObject oem
    property bool saveUsername: true
    property string username: ""
    property string password: ""
    property string verification_code: ""
    property string captchaToken: ""
    property int expires_in: 0
    property var data_fail_times
    property bool expiredLogin: false
    property string errormsg: ""
    property bool captchaShown: false
    property alias mainPanel: panel
    property alias dialog: dialogs

    signal login()
    signal updateCaptcha()
    signal quitRequested()

    // Centred on its screen each time it is shown: after a log-off the window manager would put
    // the new window in a corner beside the main window it replaces.
    function showLogin() {
        if (!win.visible) {
            var at = Placement.centred({ x: win.screen.virtualX, y: win.screen.virtualY,
                                         width: win.screen.width, height: win.screen.height }, win.width, win.height)
            win.x = at.x
            win.y = at.y
        }
        win.visible = true
        win.requestActivate()
        focusFirstEmpty()
    }
    function hideLogin() { win.visible = false }

    // Typing starts in the first field still to fill: the user name, else the password, else
    // the captcha when it is asked for.
    function focusFirstEmpty() {
        var fields = [userField, passwordField, codeField]
        for (var i = 0; i < fields.length; ++i) {
            var f = fields[i]
            if (f.enabled && f.visible && f.text === "") {
                f.forceActiveFocus()
                return
            }
        }
        passwordField.forceActiveFocus()
    }

    function clearPassword() {
        password = ""
        passwordField.text = ""
    }

    function showErrorMsg() {
        dialogs.messageBox({ title: "提示", text: errormsg, buttons: StandardButton.Yes }, function (b) {
            if (b !== StandardButton.Yes)
                return
            captchaShown = !!(data_fail_times && data_fail_times.fail_times >= 3)
            if (captchaShown) {
                captchaToken = ""
                verification_code = ""
                codeField.text = ""
                updateCaptcha()
            }
            focusFirstEmpty()
        })
    }

    function pressLogin() {
        if (userField.text === "" || passwordField.text === "") {
            dialogs.messageBox({ title: "错误", text: "用户名或密码不能为空！", buttons: StandardButton.Yes },
                              function () { focusFirstEmpty() })
            return
        }
        username = userField.text
        password = passwordField.text
        verification_code = codeField.text
        login()
    }

    onClosing: {
        if (expiredLogin) {
            close.accepted = false
            dialogs.messageBox({ title: "提示", text: "确定要退出？如果退出将失去所有未上传数据",
                                buttons: StandardButton.Yes | StandardButton.No,
                                icon: StandardIcon.Information }, function (b) {
                if (b === StandardButton.Yes)
                    quitRequested()
            })
        } else {
            quitRequested()
        }
    }

    DialogsLoader { id: dialogs }

    Image {
        source: "qrc:/Application/images/bg_index.png"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 280 - height / 2
    }

    Rectangle {
        objectName: "expiredStrip"
        visible: win.expiredLogin
        z: 2
        width: parent.width
        height: 35
        color: Theme.expiredStrip
        Text {
            anchors.centerIn: parent
            color: Theme.textInverse
            text: "刷新登陆令牌失败，请重新登录"
            textFormat: Text.PlainText
        }
    }

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        y: 35
        width: 280
        spacing: 8

        Item {
            width: 280
            height: 200
            Image {
                anchors.centerIn: parent
                width: 280
                height: 280
                fillMode: Image.PreserveAspectFit
                sourceSize.width: 280
                source: oem.main_logo !== "" ? Helper.fileUrl(oem.main_logo)
                                                     : "qrc:/Application/images/logo.svg"
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: oem.banner !== "" ? oem.banner : "唯因材施教　愿教学相长"
            textFormat: Text.PlainText
            font.family: "微软雅黑"
            font.pixelSize: oem.banner_font_px > 0 ? oem.banner_font_px : Theme.fontBanner
            font.bold: true
            color: oem.banner_color !== "" ? oem.banner_color : Theme.brandText
        }
        Item { width: 1; height: 20 }
        TextField {
            id: userField
            objectName: "usernameField"
            width: 280
            text: win.username
            enabled: !win.expiredLogin
            placeholderText: "用户名/邮箱/手机"
            Keys.onReturnPressed: win.pressLogin()
            Keys.onEnterPressed: win.pressLogin()
        }
        TextField {
            id: passwordField
            objectName: "passwordField"
            width: 280
            echoMode: TextInput.Password
            placeholderText: "请输入密码"
            Keys.onReturnPressed: win.pressLogin()
            Keys.onEnterPressed: win.pressLogin()
        }
        Row {
            objectName: "captchaRow"
            visible: win.captchaShown
            spacing: 10
            TextField {
                id: codeField
                objectName: "captchaField"
                width: 170
                maximumLength: 4
                validator: RegExpValidator { regExp: /[A-Za-z0-9]{0,4}/ }
                placeholderText: "请输入验证码"
                Keys.onReturnPressed: win.pressLogin()
                Keys.onEnterPressed: win.pressLogin()
            }
            CaptchaPicture {
                objectName: "captchaImage"
                base: App.locationUrl
                token: win.captchaToken
                onClicked: {
                    win.captchaToken = ""
                    win.verification_code = ""
                    codeField.text = ""
                    win.updateCaptcha()
                }
            }
        }
        Item { width: 1; height: 20 }
        C.Button {
            id: loginButton
            objectName: "loginButton"
            width: 280
            height: 44
            contentItem: Text {
                text: "登 录"
                color: Theme.loginButtonText
                font.bold: true
                font.pixelSize: Theme.fontLoginButton
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                color: Theme.brandFill
                border.color: Theme.loginButtonBorder
                border.width: loginButton.pressed ? 0 : 1
                radius: 3
            }
            onClicked: win.pressLogin()
        }
        Item {
            width: 280
            height: 30
            C.CheckBox {
                objectName: "saveUsernameBox"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "记住用户名"
                checked: win.saveUsername
                onToggled: win.saveUsername = checked
            }
            Text {
                objectName: "forgetLink"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "忘记密码？"
                color: Theme.textMuted
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: win.openForgetPassword()
                }
            }
        }
    }

    // Loaded anew on each click, so the window starts with empty fields.
    function openForgetPassword() {
        forget.source = ""
        forget.source = "ForgetPassword.qml"
    }
    property alias forgetLoader: forget
    Loader { id: forget }
    // The reset window is a window of its own: when it goes, the keys come back here.
    Connections {
        target: forget.item
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (forget.item && !forget.item.visible && win.visible) {
                win.requestActivate()
                win.focusFirstEmpty()
            }
        }
    }

    Loader {
        id: panel
        objectName: "mainPanel"
        anchors.fill: parent
    }
}
