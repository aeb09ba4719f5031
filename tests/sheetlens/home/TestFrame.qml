// A review frame for the home page's tests: it keeps what the home page handed over and, as
// the real frame does, posts its pending edit before it lets the breadcrumb leave.
import QtQuick 2.12
import qv.cadrel.App 1.0

Item {
    id: frame
    objectName: "testFrame"
    property string uuidx: ""
    property string paperName: ""
    property Item breadcrumb
    property bool onlyShowView: false
    property Item dialog: null
    property Item topMask: null
    property var pushDataCallBack: null
    property bool pending: false
    signal pushDataCalled(var idx)

    property var pushData: function (idx, item) {
        pushDataCalled(idx)
        if (!pending) {
            pushDataCallBack(idx, item)
            return
        }
        // The edit: a harmless request whose answer lets the page go.
        App.httpRequest("get", "/users/list/u", App.makeAuthHeader()).connect("finished", function () {
            frame.pending = false
            pushDataCallBack(idx, item)
            return true
        })
    }
}
