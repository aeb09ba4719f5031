// State and requests of the marking-task lists: the unset tasks, one page of the
// score-synchronisation list, and the rows of the rule view. Each list keeps at most one
// request whose reply is used.
import QtQuick 2.12
import qv.cadrel.Controls 1.0
import qv.cadrel.shared 1.0
import "HomeRules.js" as HomeRules
import qv.cadrel.App 1.0

Item {
    id: api

    // Given by the review home page: the page itself (its signals, the review frame's address),
    // its breadcrumb and page stack, the dialog service and the busy mask.
    property Item home: null
    property Breadcrumb breadcrumb: null
    property Item stack: null
    property DialogsLoader dialog: null
    property TopMask topMask: null

    property int globalPage: 1
    property int totalPage: 1
    // Rows of one page, taken from the list area at each request.
    property real listAreaHeight: 0
    readonly property int perPage: HomeRules.perPage(listAreaHeight)
    property int unsetSort: 0
    property int syncSort: 0
    property string settingUuid: ""
    property string settingPaperName: ""
    property int goWhichPage: 0
    property bool flag1: false
    property int syncCount: 0
    property var unsetRet: null
    property var scoreSyncRet: null

    property ListModel unsetList: ListModel { dynamicRoles: true }
    property ListModel scoreSyncList: ListModel { dynamicRoles: true }

    // Opens the review frame of a paper; defined by the page.
    function pushReview(title, uuid, name, readOnly) { return false }

    function showTime(v) {
        return App.dateTransform(new Date(v))
    }

    function drop(handle) {
        if (handle)
            handle.disconnect()
        return null
    }

    function getUnsetPapers(flag) {
        unsetList.clear()
        unsetRet = drop(unsetRet)
        var handle = App.httpRequest("get", "/scorerules/papers/list", App.makeAuthHeader())
        unsetRet = handle
        handle.connect("errorChanged", function (reply) {
            console.log("unset tasks: " + reply.error)
            return true
        }).connect("finished", function (reply, h) {
            if (unsetRet !== h)
                return true
            unsetRet = null
            var rows = HomeRules.unsetRows(App.jsonParse(reply.responseText), flag, showTime)
            for (var i = 0; i < rows.length; ++i)
                unsetList.append(rows[i])
            return true
        })
    }

    function getScoreSyncPapers(text, page) {
        flag1 = false
        if (settingUuid !== "" && goWhichPage === 2 && !api.stack.busy) {
            var uuid = settingUuid
            var name = settingPaperName
            settingUuid = ""
            goWhichPage = 0
            pushReview("分数同步", uuid, name, false)
            return
        }
        scoreSyncList.clear()
        scoreSyncRet = drop(scoreSyncRet)
        var per = perPage
        var handle = App.httpRequest("get", HomeRules.syncQuery(text, page, per, syncSort), App.makeAuthHeader(),
                                 undefined, 30000)
        scoreSyncRet = handle
        handle.connect("errorChanged", function (reply) {
            console.log("score-synchronisation list: " + reply.error)
            return true
        }).connect("finished", function (reply, h) {
            if (scoreSyncRet !== h)
                return true
            scoreSyncRet = null
            var r = HomeRules.syncPage(App.jsonParse(reply.responseText), per, showTime)
            if (!r) {
                totalPage = 1
                globalPage = 1
                syncCount = 0
                flag1 = true
                return true
            }
            totalPage = r.totalPage
            globalPage = page
            for (var i = 0; i < r.rows.length; ++i)
                scoreSyncList.append(r.rows[i])
            syncCount = r.count
            flag1 = true
            return true
        })
    }

    // After a sync of the paper: its rows show the sync's time, and with it the report link.
    // Without a time in the answer the page is read again.
    function markSynced(uuid, answer) {
        if (!answer || HomeRules.isEmptyTime(answer.sync_time)) {
            getScoreSyncPapers(typeof api.searchText === "function" ? api.searchText() : "", globalPage)
            return
        }
        var shown = showTime(answer.sync_time)
        for (var i = 0; i < scoreSyncList.count; ++i)
            if (scoreSyncList.get(i).paper_uuid === uuid)
                scoreSyncList.setProperty(i, "sync_time", shown)
    }

    // Fills `model` with the markers of each question of a rule, in the order the reply
    // lists the questions.
    function getScoreRule(ruleUuid, model) {
        App.httpRequest("get", "/users/list/u", App.makeAuthHeader()).connect("errorChanged", function (reply, h) {
            console.log("rule view, users: " + reply.error)
            h.disconnect()
            return true
        }).connect("finished", function (reply) {
            var u = reply.status === 200 ? App.jsonParse(reply.responseText) : undefined
            if (!u)
                return true
            var users = u.users
            App.httpRequest("get", "/scorerules/" + encodeURIComponent(ruleUuid), App.makeAuthHeader())
            .connect("errorChanged", function (reply2, h2) {
                console.log("rule view, rule: " + reply2.error)
                h2.disconnect()
                return true
            }).connect("finished", function (reply2) {
                var text = reply2.responseText
                var r = reply2.status === 200 ? App.jsonParse(text) : undefined
                if (!r || !r.config_json || typeof r.config_json.question_config !== "object")
                    return true
                var rows = HomeRules.ruleRows(users, r.config_json.question_config,
                                              HomeRules.keyOrder(text, ["config_json", "question_config"]))
                for (var i = 0; i < rows.length; ++i)
                    model.append(rows[i])
                return true
            })
            return true
        })
    }
}
