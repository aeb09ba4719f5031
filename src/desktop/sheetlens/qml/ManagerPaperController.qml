// The controller of the marking-task lists (ManagerPaper.qml is its view): the pager, the tab,
// the sort headers and the row actions, which open the marking-rules dialog, the review frame,
// the rule view and the report download. A QML object rather than a script library: it works
// through the dialogs, the busy mask, the breadcrumb and the page stack of the home page, which
// the view hands on. The lists with their state and requests are the page's own (ManagePaperAPI.qml).
import QtQuick 2.12
import QtQuick.Dialogs 1.2
import qv.qmlcomponents 1.0
import qv.cadrel.Controls 1.0
import qv.cadrel.shared 1.0
import "HomeRules.js" as HomeRules
import qv.cadrel.App 1.0

QtObject {
    id: ctl

    // The page with the lists: a ManagePaperAPI whose searchText() gives the search field's text.
    property var lists
    // The rule view's content, made by the view.
    property Component ruleView
    // The review home page's part (see ManagePaperAPI.qml).
    property Item home: null
    property Breadcrumb breadcrumb: null
    property Item stack: null
    property DialogsLoader dialog: null
    property TopMask topMask: null

    // Both lists again: the unset tasks in the given order, the page of the sync list shown.
    function load(unsetOrder) {
        lists.getUnsetPapers(unsetOrder)
        lists.getScoreSyncPapers(lists.searchText(), lists.globalPage)
    }

    function message(text) {
        ctl.dialog.messageBox({ title: "提示", text: text, icon: StandardIcon.Information,
                            buttons: StandardButton.Yes })
    }
    function unionMessage() { message("联盟试卷请到网页端操作") }

    function pushReview(title, uuid, name, readOnly) {
        if (ctl.stack.busy)
            return false
        ctl.breadcrumb.model.append({ title: title })
        ctl.home.onlyShowView = readOnly
        ctl.stack.push({ item: String(ctl.home.reviewPage), properties: { uuidx: uuid, paperName: name, breadcrumb: ctl.breadcrumb,
                                                              onlyShowView: readOnly, dialog: ctl.dialog, topMask: ctl.topMask,
                                                              pushDataCallBack: ctl.home.pushDataCallBack }, immediate: true })
        return true
    }

    // Pager and tab: each keeps the search field's text unless said otherwise.
    function prevPage() {
        if (lists.globalPage - 1 >= 1)
            lists.getScoreSyncPapers(lists.searchText(), lists.globalPage - 1)
    }
    function nextPage() {
        if (lists.globalPage + 1 <= lists.totalPage)
            lists.getScoreSyncPapers(lists.searchText(), lists.globalPage + 1)
    }
    function jump(text) {
        var n = HomeRules.jumpPage(text, lists.totalPage)
        if (n > 0)
            lists.getScoreSyncPapers(lists.searchText(), n)
    }
    function search() { lists.getScoreSyncPapers(lists.searchText(), 1) }
    function openTab() { lists.getScoreSyncPapers("", 1) }
    function toggleUnsetSort() {
        lists.unsetSort = 1 - lists.unsetSort
        lists.getUnsetPapers(lists.unsetSort)
    }
    function toggleSyncSort() {
        lists.syncSort = 1 - lists.syncSort
        lists.getScoreSyncPapers(lists.searchText(), lists.globalPage)
    }

    // ------------------------------------------------------------------ row actions

    function openSetting(row) {
        if (HomeRules.isUnion(row)) {
            unionMessage()
            return
        }
        var name = row.paper_name
        ctl.dialog.custom({ title: "设置", itemSource: Qt.resolvedUrl("Setting.qml"),
                        itemParam: { paperName: name, score_rule_uuid: row.score_rule_uuid, uuid: row.paper_uuid } },
                      function (uuid, status) {
                          lists.settingUuid = uuid === undefined || uuid === null ? "" : String(uuid)
                          lists.settingPaperName = name
                          lists.goWhichPage = status === undefined || status === null ? 0 : status
                          lists.getUnsetPapers(lists.unsetSort)
                          lists.getScoreSyncPapers("", 1)
                          return 0
                      })
    }

    function deleteRule(row) {
        var rule = row.score_rule_uuid
        ctl.dialog.messageBox({ title: "提示", text: "确定要删除？", icon: StandardIcon.Information,
                            buttons: StandardButton.Yes | StandardButton.No }, function (button) {
            if (button !== StandardButton.Yes)
                return
            ctl.topMask.show("正在删除...")
            Request.once(App.httpRequest("delete", "/scorerules/" + encodeURIComponent(rule), App.makeAuthHeader()),
                         function (reply, failed) {
                ctl.topMask.hide()
                if (failed) {
                    console.log("删除失败 " + reply.error)
                } else if (reply.status === 204) {
                    for (var i = 0; i < lists.unsetList.count; ++i) {
                        if (lists.unsetList.get(i).score_rule_uuid === rule) {
                            lists.unsetList.remove(i)
                            break
                        }
                    }
                } else {
                    console.log("删除失败 " + reply.status)
                }
            })
        })
    }

    // "详情" (read-only) and "分数同步": the scores are counted first, up to three attempts.
    function openReview(row, title, readOnly) {
        if (ctl.stack.busy)
            return
        if (!readOnly && HomeRules.isUnion(row)) {
            unionMessage()
            return
        }
        var uuid = row.paper_uuid
        var name = row.paper_name
        ctl.topMask.show("分数统计中...")
        Request.retry(3, function (report) {
            Request.once(App.httpRequest("get", "/aif/scores?paper_id=" + encodeURIComponent(uuid), App.makeAuthHeader()),
                         function (reply, failed) {
                if (failed)
                    console.log("score count: " + reply.error)
                report(!failed && reply.status >= 200 && reply.status < 300, reply)
            })
        }, function (ok, reply) {
            ctl.topMask.hide()
            if (ok) {
                lists.markSynced(uuid, App.jsonParse(reply.responseText))
                pushReview(title, uuid, name, readOnly)
            } else {
                message("网络操作异常，请重试")
            }
        })
    }

    function openRuleView(row) {
        ctl.dialog.custom({ title: "查看设置", itemSource: ruleView,
                        itemParam: { paper_name: row.paper_name, paper_uuid: row.paper_uuid,
                                     score_rule_uuid: row.score_rule_uuid } }, function () {})
    }

    function downloadReport(row) {
        var fail = function () {
            ctl.topMask.hide()
            message("下载失败")
        }
        ctl.topMask.show("正在下载...")
        Request.once(App.httpRequest("get", "/statistics/" + encodeURIComponent(row.paper_uuid) + "/extraexcel",
                                     App.makeAuthHeader()), function (reply, failed) {
            if (failed) {
                console.log("report: " + reply.error)
                fail()
                return
            }
            var r = reply.status >= 200 && reply.status < 300 ? App.jsonParse(reply.responseText) : undefined
            var url = r ? r.signed_url : undefined
            if (!HomeRules.isWebAddress(url)) {
                fail()
                return
            }
            Request.once(App.httpRequest("get", url, {}), function (reply2, failed2) {
                if (failed2) {
                    console.log("report file: " + reply2.error)
                    fail()
                    return
                }
                if (!(reply2.status >= 200 && reply2.status < 300)) {
                    fail()
                    return
                }
                ctl.topMask.hide()
                saveReport(reply2)
            })
        })
    }

    function saveReport(reply) {
        var folder = App.setting.path.tmp + "report/"
        var zip = folder + "excel.zip"
        if (!Helper.EnsureDirectoryExists(folder) || !reply.writeToFile(zip)) {
            message("文件保存失败，请重新下载")
            return
        }
        ctl.dialog.fileSaveDialog({ title: "选择文件", selectFolder: false, selectMultiple: false,
                                selectExisting: false, nameFilters: ["ZIP files (*.zip)"] }, function (file) {
            if (!file)
                return
            var target = Helper.toLocalFile(file)
            if (target === "" || !Helper.copyFile(zip, HomeRules.withSuffix(target, ".zip")))
                message("文件保存失败，请重新下载")
        })
    }

    function unsetAction(link, row) {
        if (!row)
            return
        if (link === "设置")
            openSetting(row)
        else if (link === "删除")
            deleteRule(row)
        else if (link === "详情")
            openReview(row, "详情", true)
    }

    function syncAction(link, row) {
        if (!row)
            return
        if (link === "查看设置")
            openRuleView(row)
        else if (link === "分数同步")
            openReview(row, "分数同步", false)
        else if (link === "下载报表")
            downloadReport(row)
    }
}
