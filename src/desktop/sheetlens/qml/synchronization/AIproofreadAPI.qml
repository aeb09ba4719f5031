// State and the four requests of the AI proofreading page. One answer page is asked for at a
// time: a new question, filter or page drops the request before it, and every shown answer
// keeps the question number and full score of the request that brought it.
import QtQuick 2.12
import "ProofRules.js" as ProofRules
import qv.cadrel.App 1.0

Item {
    id: api

    property int currentPage: 1
    property int totalPage: 1
    property var aiQuestionList: []
    property int aiQuestionListLength: 0
    property real totalScore: 0
    property string aiQuestionNum: ""
    property string aiQuestionAnswer: ""
    property var aiQuestionDetail: []
    property int aiQuestionDetailLength: 0
    property int possibilityH: 0
    property int possibilityM: 0
    property int possibilityL: 0
    property bool flag1: true
    property bool flag2: true
    property var classNameList: ["全部班级", "未识别学号"]
    property var classList: [{ name: "全部班级", uuid: "" }, { name: "未识别学号", uuid: "null" }]
    // The answer-page request in flight, and a count of the answer pages shown.
    property var detailRet: null
    property int generation: 0

    // This page never holds unsent edits.
    function hasModifyPaper() { return false }

    // onOk(parsed reply) runs only for a status from 200 to 299 with a JSON text.
    function send(method, path, body, onOk) {
        return App.httpRequest(method, path, App.makeAuthHeader(), body).connect("errorChanged", function (reply, h) {
            console.log("AI proofreading: " + path.split("?")[0] + ": " + reply.error)
            h.disconnect()
            return true
        }).connect("finished", function (reply, h) {
            if (!ProofRules.isSuccess(reply.status))
                return true
            onOk(reply, h)
            return true
        })
    }

    function getQuestionNumList() {
        send("get", ProofRules.questionsPath(uuid), undefined, function (reply) {
            var list = App.jsonParse(reply.responseText)
            if (!Array.isArray(list))
                return
            api.aiQuestionList = list
            api.aiQuestionListLength = list.length
            api.flag1 = false
            api.questionListReady()
        })
    }

    function getClass() {
        send("get", ProofRules.classesPath(uuid), undefined, function (reply) {
            var list = App.jsonParse(reply.responseText)
            if (!Array.isArray(list))
                return
            var names = api.classNameList.slice()
            var classes = api.classList.slice()
            for (var i = 0; i < list.length; ++i) {
                var c = list[i] || {}
                classes.push({ name: c.name, uuid: c.uuid })
                names.push(c.name === undefined || c.name === null ? "" : String(c.name))
            }
            api.classList = classes
            api.classNameList = names
        })
    }

    // Request 3 for the chosen question; the reply of a dropped request is never shown.
    function getQuestionDetails(page, right_wrong, class_uuid) {
        if (detailRet)
            detailRet.disconnect()
        var number = aiQuestionNum
        var full = totalScore
        var handle = send("get", ProofRules.answersPath(uuid, number, page, right_wrong, class_uuid), undefined,
                          function (reply, h) {
            if (api.detailRet !== h)
                return
            var r = App.jsonParse(reply.responseText)
            if (!r || typeof r !== "object")
                return
            api.detailRet = null
            var list = Array.isArray(r.answer_list) ? r.answer_list : []
            for (var i = 0; i < list.length; ++i) {
                if (!list[i] || typeof list[i] !== "object")
                    list[i] = {}
                list[i].question_number = number
                list[i].question_score = full
            }
            api.totalPage = ProofRules.pageCount(r.total)
            api.currentPage = page
            api.generation += 1
            api.aiQuestionDetail = list
            api.aiQuestionDetailLength = Number(r.total) || 0
            var p = r.probability || {}
            api.possibilityL = Number(p.low) || 0
            api.possibilityM = Number(p.middle) || 0
            api.possibilityH = Number(p.high) || 0
            api.flag2 = false
        })
        detailRet = handle
    }

    function proofread(image_uuid, number, newScore, callback) {
        send("post", ProofRules.proofreadPath(image_uuid), { json: ProofRules.proofreadBody(number, newScore) },
             function () { callback() })
    }

    // The question list has arrived; the page chooses its first question.
    signal questionListReady()
}
