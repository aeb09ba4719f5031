import QtQuick 2.12
import QtTest 1.12
import qv.cadrel.Controls 1.0
import qv.cadrel.Formcraft 1.0 as Formcraft
import qv.cadrel.Pressline 1.0 as Pressline

Item {
    id: root
    width: 600
    height: 400

    Navigation {
        id: nav
        width: 170
        height: 400
        property var seen: []
        onClickItem: seen.push({ itemId: itemId, selAtSignal: curSelId })
    }

    Breadcrumb {
        id: crumb
        x: 200
        width: 380
        property var opened: []
        onOpen: opened.push(index)
    }

    Formcraft.HomePage { id: formcraft; x: 200; y: 100; width: 100; height: 100 }
    Pressline.HomePage { id: pressline; x: 320; y: 100; width: 100; height: 100 }

    function find(item, name) {
        if (item.objectName === name)
            return item
        for (var i = 0; i < item.children.length; ++i) {
            var f = find(item.children[i], name)
            if (f)
                return f
        }
        return null
    }

    TestCase {
        name: "Controls"
        when: windowShown

        function test_navigationClickComesBeforeSelection() {
            compare(nav.curSelId, -1)
            nav.model.append({ itemId: 1001, icon: "\ue8b7", title: "我的试卷", collapsed: false,
                               subItems: [{ itemId: 0, title: "制  作" }, { itemId: 2, title: "阅  卷" }] })
            compare(nav.model.get(0).subItems.count, 2)
            var entry = null
            tryVerify(function () { entry = find(nav, "navItem_2"); return entry !== null })
            mouseClick(entry)
            compare(nav.seen.length, 1)
            compare(nav.seen[0].itemId, 2)
            compare(nav.seen[0].selAtSignal, -1)
            compare(nav.curSelId, 2)
            mouseClick(find(nav, "navItem_0"))
            compare(nav.seen[1].itemId, 0)
            compare(nav.seen[1].selAtSignal, 2)
            compare(nav.curSelId, 0)
            // Setting the selection from outside emits nothing.
            nav.curSelId = 2
            compare(nav.seen.length, 2)
            // A collapsed group hides its entries.
            mouseClick(find(nav, "navGroup_1001"))
            tryVerify(function () { return find(nav, "navItem_2") === null })
            verify(nav.model.get(0).collapsed)
        }

        function test_breadcrumbOpensByIndex() {
            crumb.model.append({ title: "扫描" })
            crumb.model.append({ title: "试卷扫描" })
            var second = null
            tryVerify(function () { second = find(crumb, "crumb_1"); return second !== null })
            mouseClick(second)
            mouseClick(find(crumb, "crumb_0"))
            compare(crumb.opened, [1, 0])
        }

        function test_sectionedList() {
            var list = Qt.createQmlObject('import QtQuick 2.12; import qv.cadrel.Controls 1.0; '
                + 'MyListView { width: 200; height: 300; section.property: "g"; '
                + 'model: ListModel { ListElement { g: "A"; t: "1" } ListElement { g: "B"; t: "2" } } '
                + 'delegate: Text { text: t } }', root)
            verify(list.section.delegate !== null)
            compare(list.count, 2)
            list.destroy()
        }

        function test_homePages() {
            // Modules this version does not carry say so in the desktop's own language.
            compare(find(formcraft, "moduleName").text, "试卷制作")
            compare(find(formcraft, "moduleNote").text, "当前版本暂不提供试卷制作功能，敬请期待。")
            compare(find(pressline, "moduleName").text, "试卷打印")
            compare(find(pressline, "moduleNote").text, "当前版本暂不提供试卷打印功能，敬请期待。")
            verify(!formcraft.isJump)
            formcraft.isJump = true
            verify(formcraft.isJump)
        }
    }
}
