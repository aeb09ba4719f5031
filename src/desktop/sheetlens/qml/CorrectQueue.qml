// The edit queue of the review page: the sheets corrected since they were last posted, each in
// one of the states of Rules.QueueState, posted one at a time in the order of their index.
import QtQuick 2.12
import "CorrectRules.js" as Rules
import qv.cadrel.App 1.0

QtObject {
    id: queue

    required property CorrectSheets sheets
    required property CorrectRequests requests

    // Sheet index -> Rules.QueueState; a new object whenever the sheet list is rebuilt.
    property var modifyPaperSet: ({})

    // The queue is empty (idx -1) or posting sheet idx failed.
    signal submitModifyCallBack(int idx)

    function addModifyPaper(idx) {
        if (idx < 0)
            return
        var st = modifyPaperSet[idx]
        if (st === undefined)
            modifyPaperSet[idx] = Rules.QueueState.Waiting
        else if (st === Rules.QueueState.Posting)
            modifyPaperSet[idx] = Rules.QueueState.PostingChanged
    }

    function hasModifyPaper() { return Rules.queueSize(modifyPaperSet) > 0 }

    function submitModifyPaper() {
        // Only waiting sheets: one being posted is posted again after that when it changed.
        var idx = Rules.nextToPost(modifyPaperSet)
        if (idx < 0)
            return
        var p = sheets.paperList[idx]
        if (!p || !p.view) {
            delete modifyPaperSet[idx]
            submitModifyPaper()
            return
        }
        var set = modifyPaperSet
        modifyPaperSet[idx] = Rules.QueueState.Posting
        App.request("post", "/answerimage/full/" + p.remote.id, App.makeAuthHeader(),
                { json: Rules.postBody(p.view) }, function (reply) {
            // A list rebuilt meanwhile has its own queue.
            if (set !== modifyPaperSet)
                return
            if (p.deleted) {
                // Deleted meanwhile: nothing to post again, nothing to report.
                delete modifyPaperSet[idx]
                if (hasModifyPaper())
                    submitModifyPaper()
                else
                    submitModifyCallBack(-1)
                return
            }
            if (reply.status === 204) {
                if (modifyPaperSet[idx] === Rules.QueueState.PostingChanged)
                    modifyPaperSet[idx] = Rules.QueueState.Waiting
                else
                    delete modifyPaperSet[idx]
                if (hasModifyPaper())
                    submitModifyPaper()
                else
                    submitModifyCallBack(-1)
            } else {
                console.log("posting sheet " + idx + ": status " + reply.status + ", error " + reply.error)
                modifyPaperSet[idx] = Rules.QueueState.Waiting
                submitModifyCallBack(idx)
            }
        }, requests.options)
    }

    // Deleted sheets are posted no more (they would fail every later flush); one being posted
    // leaves the queue when its post answers.
    function dropDeleted(idx) {
        if (modifyPaperSet[idx] === Rules.QueueState.Waiting)
            delete modifyPaperSet[idx]
    }
}
