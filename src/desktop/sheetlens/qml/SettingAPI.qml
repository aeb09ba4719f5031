// Requests of the marking-rules dialog: whether the paper can be marked online only (from its
// template), and saving a paper-reading rule.
import QtQuick 2.12
import qv.qmlcomponents 1.0
import qv.cadrel.App 1.0

Item {
    id: api

    property string paperName: ""
    property string score_rule_uuid: ""
    property string uuid: ""
    property int marking_mode: 0

    // marking_mode from the template's JSON.txt, once the user list answers 200.
    function loadMarkingMode() {
        App.httpRequest("get", "/users/list/u", App.makeAuthHeader()).connect("errorChanged", function (reply, h) {
            console.log("marking rules, users: " + reply.error)
            h.disconnect()
            return true
        }).connect("finished", function (reply) {
            if (reply.status !== 200)
                return true
            var handle = App.templetManager.get(api.uuid)
            if (!handle)
                return true
            var read = function () {
                var file = handle.path + "JSON.txt"
                if (!Helper.FileExists(file))
                    return
                var t = App.jsonParse(Helper.ReadTextFile(file))
                api.marking_mode = t && typeof t === "object" && t.marking_mode === 1 ? 1 : 0
            }
            if (handle.isFinished())
                read()
            else
                handle.finished.connect(read)
            return true
        })
    }

    // done(ok): ok true after a 204.
    function saveRule(done) {
        Request.once(App.httpRequest("post", "/scorerules/v2/" + encodeURIComponent(score_rule_uuid), App.makeAuthHeader(),
                                     { json: { mode: 0, paper_uuid: uuid } }), function (reply, failed) {
            if (failed)
                console.log("saving the marking rule: " + reply.error)
            else if (reply.status !== 204)
                console.log("saving the marking rule: status " + reply.status)
            done(!failed && reply.status === 204)
        })
    }
}
