import QtQuick 2.12
import QtTest 1.2
import qv.cadrel.Intakedesk 1.0
import qv.cadrel.App 1.0

// The teacher grouping of the picker, run under two process locales with the same table. The
// picker is made outside a context: this stand-in application answers its requests with nothing.
Item {
    id: top
    width: 100
    height: 100

    QtObject {
        id: standIn
        property var user_info: ({ user_id: "" })
        function makeAuthHeader() { return {} }
        function httpRequest() {
            var h = { connect: function () { return h }, disconnect: function () {} }
            return h
        }
        function jsonParse(t) { return JSON.parse(t) }
    }
    Component.onCompleted: App.register(standIn)

    TestCase {
        name: "SegSort"

        function picker() {
            var c = Qt.createComponent("qrc:/intakedesk/qml/IntakedeskBase.qml")
            compare(c.status, Component.Ready, c.errorString())
            return createTemporaryObject(c, top)
        }
        function users(names) {
            var out = []
            for (var i = 0; i < names.length; ++i)
                out.push({ id: String(i + 1), name: names[i] })
            return out
        }
        function shape(groups) {
            var out = []
            for (var i = 0; i < groups.length; ++i)
                out.push(groups[i].letter + ":" + groups[i].data.map(function (u) { return u.name }).join(","))
            return out
        }

        function test_groups_data() {
            return [
                { tag: "mixed", names: ["王", "Anna", "Ivy", "*教务", "9班主任", "阿朵", "李明"],
                  want: ["*:*教务", "A:阿朵,Anna", "L:李明", "W:王", "#:9班主任,Ivy"] },
                { tag: "sample school", names: ["王芳", "李明", "Anna", "Ivy", "*教务", "9班主任"],
                  want: ["*:*教务", "A:Anna", "L:李明", "W:王芳", "#:9班主任,Ivy"] },
                { tag: "pinyin order within a letter", names: ["张伟", "赵敏", "周杰", "朱琳"],
                  want: ["Z:张伟,赵敏,周杰,朱琳"] },
                { tag: "case and boundaries", names: ["bob", "八一", "Bill", "阿", "帀", "Zed"],
                  want: ["A:阿", "B:八一,Bill,bob", "Z:帀,Zed"] },
                { tag: "no letter", names: ["Uma", "Vic", "#1", "-"], want: ["#:-,#1,Uma,Vic"] },
                { tag: "empty", names: [], want: [] }
            ]
        }
        function test_groups(d) {
            var p = picker()
            var groups = p.pySegSort(users(d.names))
            verify(groups !== null)
            compare(shape(groups), d.want)
        }

        // The drop-down rows carry their group and their place in the received list.
        function test_rows() {
            var p = picker()
            var list = users(["王芳", "Ivy", "阿朵"])
            p.usersArrived(list)
            compare(p.userRows.count, 3)
            var got = []
            for (var i = 0; i < 3; ++i) {
                var r = p.userRows.get(i)
                got.push(r.group + "/" + r.name + "/" + r.idx + "/" + r.id)
            }
            compare(got, ["A/阿朵/2/3", "W/王芳/0/1", "#/Ivy/1/2"])
        }
    }
}
