pragma Singleton
import QtQml 2.12
import qv.qmlcomponents 1.0
import "Request.js" as Request

// What the pages reach of the application, in one place and with types: the values the shell
// reads at start (it fills them from C++ before anything is loaded), the state that outlives a
// rebuild of the application, and the services of the live application object, which registers
// itself here when it is complete. One instance per engine, so it is there before the first
// application and after the last. Each service has its own type; the records that come from
// the web service (the user, the switch hand-over) stay script values.
QtObject {
    id: app

    // ---------------------------------------------------------------- from the shell
    // The launcher's folder.
    property string applicationDirPath: ""
    // The web service's API base and the web site (oem.ini, else Cadrel.ini, else the defaults).
    property string appLocationUrl: ""
    property string appGotoWebUrl: ""
    // The API base is a test server.
    property bool isAppAlpha: false
    // Cadrel.ini /proxy/net and /scan/selimg (the image-only run's file choice).
    property int myProxyNet: 0
    property int myScanSelImage: 0

    // ---------------------------------------------------------------- across a rebuild
    // A school switch hands the new tokens and user details to the next application here.
    property var switchSchoolData
    // The shell rebuilds the application on this; the application never reaches the shell's
    // loader itself.
    signal reloadRequested()
    function requestReload() { reloadRequested() }

    // ---------------------------------------------------------------- the live application
    // The application object now running; null before the first one and once it is gone.
    property QtObject live: null
    function register(application) { live = application }

    // The application's name (the shell sets it from oem.ini) and the maker's home page.
    readonly property string name: live ? live.name : ""
    readonly property string homeUrl: live ? live.homeUrl : ""
    readonly property string appDir: live ? live.appDir : ""
    readonly property string locationUrl: live ? live.locationUrl : ""
    readonly property string gotoUrl: live ? live.gotoUrl : ""
    readonly property int scanSelImage: live ? live.scanSelImage : 0
    readonly property int proxyNet: live ? live.proxyNet : 0
    readonly property string clientId: live ? live.clientId : ""
    // Data folders: setting.path.{scan_model, model, printing, job, tmp, db}.
    readonly property AppSetting setting: live ? live.setting : null
    // The logged-in user and its tokens, as the web service gave them.
    readonly property var user_info: live ? live.user_info : undefined
    // The shell's branding values (its OEMInfo, registered by the shell process only).
    readonly property QtObject oem_cfg: live ? live.oem_cfg : null
    readonly property NetManager network: live ? live.network : null
    readonly property TempletManager templetManager: live ? live.templetManager : null
    readonly property TempletManager scanTempletManager: live ? live.scanTempletManager : null
    readonly property RemoteAccess remoteAccessImpl: live ? live.remoteAccessImpl : null
    readonly property StudentsRegister studentsRegister: live ? live.studentsRegister : null
    readonly property IconFont iconFont: live ? live.iconFont : null
    // The packaged pictures and the stored scan settings.
    readonly property Assets assets: live ? live.assets : null
    readonly property ScanConfig scanConfig: live ? live.scanConfig : null

    // The access token was renewed.
    signal reLogin()
    property Connections relay: Connections {
        target: app.live
        ignoreUnknownSignals: true
        function onReLogin() { app.reLogin() }
    }

    function httpRequest(method, url, header, body, timeout) {
        return live.httpRequest(method, url, header, body, timeout)
    }
    // One request answered exactly once, by the rule of Request.once: answer(reply, failed).
    // options: those of Request.once, timeout (ms), and label: a transport failure (no status)
    // is logged as "<label>: <method> <path> error <code>", without the address's query.
    function request(method, url, header, body, answer, options) {
        var o = options || {}
        return Request.once(httpRequest(method, url, header, body, o.timeout), function (reply, failed) {
            if (o.label && reply.error !== 0 && reply.status === 0) {
                var s = String(url)
                var q = s.indexOf("?")
                console.log(o.label + ": " + method + " " + (q < 0 ? s : s.substring(0, q)) + " error " + reply.error)
            }
            answer(reply, failed)
        }, o)
    }
    function makeApiHeader(h) { return live.makeApiHeader(h) }
    function makeTokenHeader(h) { return live.makeTokenHeader(h) }
    function makeAuthHeader(h) { return live.makeAuthHeader(h) }
    function jsonParse(text) { return live.jsonParse(text) }
    function loadTemplet(uuid) { return live.loadTemplet(uuid) }
    function dateTransform(date) { return live.dateTransform(date) }
    function reload() { live.reload() }
    function logOff() { live.logOff() }
}
