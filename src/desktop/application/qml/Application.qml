// The application context: server addresses, data folders, the outside services, the logged-in
// user (through `login`) and the request helpers. The pages reach it through the App singleton,
// which it registers with once complete.
import QtQuick 2.12
import qv.qmlcomponents 1.0
import qv.qmlcomponents 1.0 as Outside
import qv.cadrel.shared 1.0
import qv.oem 1.0
import qv.cadrel.App 1.0
import "Rules.js" as Rules
import "../../common/Ids.js" as Ids

Outside.Application {
    id: app

    property alias oem_cfg: oem
    readonly property string appDir: App.applicationDirPath
    readonly property string api_version: "1.0.0"
    readonly property string locationUrl: App.appLocationUrl
    readonly property string gotoUrl: App.appGotoWebUrl
    readonly property int scanSelImage: App.myScanSelImage
    readonly property string homeUrl: "www.cadrel.example"
    readonly property int proxyNet: App.myProxyNet
    readonly property string rootDataPath: "cadrel_1"
    readonly property AppSetting setting: makeSetting()
    readonly property var environment: ({ isDesktop: Qt.platform.os !== "ios" && Qt.platform.os !== "android" })
    property alias network: net
    property alias templetManager: templets
    property alias scanTempletManager: scanTemplets
    property alias remoteAccessImpl: remote
    property alias studentsRegister: login.studentsRegister
    property alias user_info: login.user_info
    property alias iconFont: icons
    property alias assets: assets
    property alias scanConfig: scanConfig
    // Where the main window is looked for after the first login.
    readonly property url mainWindowUrl: Qt.resolvedUrl("ui/MainWindow.qml")

    // Names the desktop client to the web service in "User-Agent".
    readonly property string clientId: "qvcadrel"

    signal reLogin()

    // The data folders, made on first reading (the root is known once its binding ran).
    function makeSetting() {
        var path = folders.path
        if (path.root === "")
            return folders
        // The root first, so it is made with mode 0700 like every folder below it.
        var all = [path.root, path.scan_model, path.model, path.printing, path.job, path.tmp, path.db]
        for (var i = 0; i < all.length; ++i) {
            if (!Helper.EnsureDirectoryExists(all[i]))
                console.warn("cannot create the data folder " + all[i])
        }
        return folders
    }

    function makeApiHeader(h) {
        var header = h === undefined || h === null ? {} : h
        header["Accept-Version"] = api_version
        header["User-Agent"] = clientId + "/" + version
        return header
    }

    function makeTokenHeader(h) {
        var header = h === undefined || h === null ? {} : h
        var token = user_info && user_info.access_token ? user_info.access_token : ""
        header["Authorization"] = "Bearer " + token
        return header
    }

    function makeAuthHeader(h) {
        return makeTokenHeader(makeApiHeader(h))
    }

    function jsonParse(text) {
        try {
            return JSON.parse(text)
        } catch (e) {
            console.log(e.name + ": " + e.message)
            return undefined
        }
    }

    // The handle of one request: handlers run with (reply, handle) until they return true or
    // the handle is disconnected.
    function makeHandle(reply) {
        return Request.handle(reply)
    }

    function httpRequest(method, url, header, body, timeout) {
        var reply = net.send(method, url, header, Rules.requestBody(body),
                             timeout === undefined || timeout === null ? 0 : timeout)
        return Request.handle(reply)
    }

    function loadTemplet(uuid) {
        if (!Ids.isServiceId(String(uuid)))
            return null
        var file = setting.path.scan_model + uuid + "/JSON.txt"
        if (!Helper.FileExists(file))
            return null
        var v = jsonParse(Helper.ReadTextFile(file))
        return v === undefined ? null : v
    }

    function dateTransform(date) {
        return Rules.dateTransform(date)
    }

    // The shell builds a new context; this one goes with it.
    function reload() {
        App.requestReload()
    }

    function logOff() {
        App.switchSchoolData = undefined
        reload()
    }

    // The main window goes into the login window's panel once per context; it comes with its
    // own issue, so a build without it stays at the login window's level.
    function loadMainWindow() {
        var panel = login.ui.mainPanel
        if (panel.source != "" || panel.item)
            return
        if (!Helper.FileExists(":/Application/qml/ui/MainWindow.qml")) {
            console.log("no main window in this build")
            return
        }
        panel.source = mainWindowUrl
    }

    OEMInfo { id: oem }
    NetManager { id: net; objectName: "network" }
    TempletManager {
        id: templets
        objectName: "templets"
        path_model: app.setting.path.model
        network: net
    }
    TempletManager {
        id: scanTemplets
        objectName: "scanTemplets"
        path_model: app.setting.path.scan_model
        signed_url_keys: ["scan_zip_url", "signed_url"]
        network: net
    }
    RemoteAccess { id: remote }
    AccessManager { id: access }
    AppSetting {
        id: folders
        path: DataFolders { root: SystemEnvironment.APPDATAPATH + "/" + app.rootDataPath + "/" }
    }
    Assets { id: assets; objectName: "assets" }
    IconFont { id: icons }
    DialogsLoader { id: dialog; objectName: "dialog" }

    ScanConfig {
        id: scanConfig
        objectName: "scanConfig"
    }

    Login {
        id: login
        objectName: "login"
        oem: app.oem_cfg
        onLoginSucceed: {
            app.loadMainWindow()
            refreshToken.restart()
        }
    }

    // Renews the access token before it expires; after four failed attempts the login window
    // comes back for the same user.
    Timer {
        id: refreshToken
        objectName: "refreshToken"
        repeat: true
        running: false
        interval: Rules.refreshInterval(app.user_info.expires_in)
        onTriggered: {
            stop()
            var header = makeApiHeader()
            header["Authorization"] = "Bearer " + (user_info.refresh_token || "")
            var path = "/authorizations/" + encodeURIComponent(user_info.auth_id || "")
            // The first try and three more.
            Request.retry(4, function (report) {
                Request.once(httpRequest("put", path, header), function (reply, failed) {
                    var r = !failed && reply.status === 200 ? jsonParse(reply.responseText) : undefined
                    report(!!(r && r.access_token), r)
                })
            }, function (ok, r) {
                if (ok) {
                    login.storeAuthorization(r)
                    refreshToken.start()
                    app.reLogin()
                } else {
                    login.expire()
                }
            })
        }
    }

    Component.onCompleted: {
        templets.headerProvider = makeAuthHeader
        scanTemplets.headerProvider = makeAuthHeader
        // Stays registered until the next context registers or this one is gone (App.live then
        // turns null by itself): ending it here would wake the bindings of pages going with it.
        App.register(app)
    }
}
