// The requests of one review page: every request the page's parts send is listed here, and
// all end with the page, so no answer reaches a page that is gone.
import QtQuick 2.12
import qv.cadrel.App 1.0

QtObject {
    // False once the page is being destroyed: late callbacks (a dialog's answer) do nothing.
    property bool alive: true
    readonly property var openHandles: []

    // One request of the page: done(reply) once, at its end whatever the status; nothing once
    // the page is gone.
    readonly property var options: ({ finishedOnly: true, open: openHandles, label: "request failed" })
    function ok2xx(reply) { return reply.status >= 200 && reply.status <= 299 }
    function downloadHeader() { return { "Content-Type": "application/octet-stream" } }

    Component.onDestruction: {
        alive = false
        Request.endAll(openHandles)
    }
}
