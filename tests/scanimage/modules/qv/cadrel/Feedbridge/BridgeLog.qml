// Every call of every bridge double, kept when a page (and its bridge) is gone.
pragma Singleton
import QtQuick 2.12

QtObject {
    property var calls: []

    function record(name, args) {
        var c = calls.slice()
        c.push({ name: name, args: args })
        calls = c
    }
    function count(name) {
        return calls.filter(function (c) { return c.name === name }).length
    }
    function clear() { calls = [] }
}
