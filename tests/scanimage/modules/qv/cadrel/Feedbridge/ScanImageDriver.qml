// Test double of the image-only bridge: records its configuration and every slot call, and lets
// a test deliver pages as the real bridge does (the n-th saved page is SavePath/n.jpeg, then
// scanProgress(n, 0)) and end the batch (scanProgress(n, 1)). Calls are also kept in BridgeLog.
import QtQuick 2.12
import qv.qmlcomponents 1.0

QtObject {
    id: bridge
    property var config
    // {name, args} of every config assignment and slot call, in order.
    property var calls: []
    property int saved: 0

    signal scanProgress(int scanCnt, int scanFlag)

    function record(name, args) {
        BridgeLog.record(name, args)
        var c = calls.slice()
        c.push({ name: name, args: args })
        calls = c
    }
    function callCount(name) {
        var n = 0
        for (var i = 0; i < calls.length; ++i)
            if (calls[i].name === name)
                n += 1
        return n
    }

    property bool configSeen: false
    function takeConfig() {
        configSeen = true
        record("config", [config])
        // The real bridge makes the save folder when it is missing.
        if (config && config.SavePath)
            Helper.EnsureDirectoryExists(String(config.SavePath))
    }
    onConfigChanged: takeConfig()
    // A value given at creation may come without a change notice.
    Component.onCompleted: if (!configSeen && config !== undefined) takeConfig()

    function StartScan(path) { record("StartScan", [path]); return true }
    function NextScan() { record("NextScan", []); return true }
    function ExitScan() { record("ExitScan", []); return true }

    // Saves a copy of `picture` as the next page and reports it; the saved path, or "" when the
    // copy failed (nothing is reported then).
    function deliver(picture) {
        var to = String(config.SavePath) + "/" + (saved + 1) + ".jpeg"
        if (!Helper.copyFile(picture, to))
            return ""
        saved += 1
        scanProgress(saved, 0)
        return to
    }
    function finish() { scanProgress(saved, 1) }
}
