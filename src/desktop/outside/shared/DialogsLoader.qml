// The dialog service of a window: message boxes, custom dialogs and file dialogs, each
// answering through a callback. With the test hooks on, queued or scripted answers stand in
// for the user, and every dialog is logged.
import QtQuick 2.12
import QtQuick.Dialogs 1.2
import qv.qmlcomponents 1.0
import "Placement.js" as Placement
import "OpenDialogs.js" as OpenDialogs

Item {
    id: loader
    visible: false

    // Answers come queued, as a user's would, never inside the call that opened the dialog.
    function later(f) {
        Qt.callLater(f)
    }

    function buttonValue(button) {
        if (typeof button === "number")
            return button
        if (typeof button === "string" && StandardButton[button] !== undefined)
            return StandardButton[button]
        return StandardButton.NoButton
    }

    function fileAnswer(files, multiple) {
        if (files === undefined || files === null || files === false || files === "")
            return false
        var list = Array.isArray(files) ? files : [files]
        var out = []
        for (var i = 0; i < list.length; ++i) {
            var f = String(list[i])
            out.push(f.indexOf("file:") === 0 ? f : Helper.fileUrl(f))
        }
        if (out.length === 0)
            return false
        return multiple ? out : out[0]
    }

    // Centred on the window it belongs to, else on its screen, whatever the window manager does;
    // moved off a dialog still open that it would hide wholly. Counted among the open dialogs
    // until it is answered.
    function place(w) {
        var p = w.transientParent
        var area = p ? { x: p.x, y: p.y, width: p.width, height: p.height }
                     : { x: w.screen ? w.screen.virtualX : 0, y: w.screen ? w.screen.virtualY : 0,
                         width: w.screen ? w.screen.width : 0, height: w.screen ? w.screen.height : 0 }
        var at = Placement.placeOver(area, w.width, w.height, OpenDialogs.newest(w), 32)
        w.x = at.x
        w.y = at.y
        OpenDialogs.add(w)
    }

    function messageBox(options, callback) {
        var o = options || {}
        var title = o.title === undefined || o.title === null ? "" : String(o.title)
        var text = o.text === undefined || o.text === null ? "" : String(o.text)
        var buttons = o.buttons === undefined ? StandardButton.Ok : o.buttons
        var scripted = TestHooks.takeDialogAnswer("messageBox", title, text)
        if (scripted) {
            var button = buttonValue(scripted.button)
            TestHooks.logDialog("messageBox", title, text, button)
            later(function () { if (callback) callback(button) })
            return null
        }
        var w = messageComponent.createObject(loader, {
            title: title, text: text, buttons: buttons,
            icon: o.icon === undefined ? StandardIcon.NoIcon : o.icon
        })
        var entry = TestHooks.logDialog("messageBox", title, text, null)
        w.answer.connect(function (b) {
            TestHooks.setDialogAnswer(entry, b)
            OpenDialogs.remove(w)
            w.destroy()
            if (callback)
                callback(b)
        })
        place(w)
        w.show()
        w.requestActivate()
        return w
    }

    function custom(options, callback) {
        var o = options || {}
        var title = o.title === undefined || o.title === null ? "" : String(o.title)
        var w = customComponent.createObject(loader, { title: title })
        var entry = TestHooks.logDialog("custom", title, "", null)
        var finish = function () {
            if (w.ended)
                return
            w.ended = true
            var args = Array.prototype.slice.call(arguments)
            TestHooks.setDialogAnswer(entry, args)
            OpenDialogs.remove(w)
            w.close()
            w.destroy()
            if (callback)
                callback.apply(null, args)
        }
        w.dismissed.connect(function () {
            TestHooks.setDialogAnswer(entry, "closed")
            OpenDialogs.remove(w)
            w.destroy()
        })
        // itemSource: a Component or an absolute address (Qt.resolvedUrl in the caller). The
        // content declares what it wants of `callback` (ends the dialog with its answer), `dlg`
        // (the window) and `dialog` (this service, for the dialogs it opens itself).
        var item = DialogSupport.createContent(o.itemSource, w.holder, { callback: finish, dlg: w, dialog: loader },
                                               o.itemParam || {})
        if (!item) {
            w.ended = true
            w.destroy()
            return null
        }
        if (item.width > 0 && item.height > 0) {
            w.width = item.width
            w.height = item.height
        } else if (item.implicitWidth > 0 && item.implicitHeight > 0) {
            w.width = item.implicitWidth
            w.height = item.implicitHeight
        }
        if (!(item.width > 0 && item.height > 0))
            item.anchors.fill = w.holder
        if (typeof item.initParam === "function")
            item.initParam()
        place(w)
        w.show()
        w.requestActivate()
        return w
    }

    function openFileDialog(kind, options, callback, existing) {
        var o = options || {}
        var title = o.title === undefined || o.title === null ? "" : String(o.title)
        var multiple = !!o.selectMultiple
        var scripted = TestHooks.takeDialogAnswer(kind, title, "")
        if (scripted) {
            var files = fileAnswer(scripted.files, multiple)
            TestHooks.logDialog(kind, title, "", files)
            later(function () { if (callback) callback(files) })
            return null
        }
        var d = fileComponent.createObject(loader, {
            title: title,
            selectExisting: o.selectExisting === undefined ? existing : !!o.selectExisting,
            selectFolder: !!o.selectFolder,
            selectMultiple: multiple,
            nameFilters: o.nameFilters === undefined ? [] : o.nameFilters
        })
        if (o.folder !== undefined)
            d.folder = o.folder
        var entry = TestHooks.logDialog(kind, title, "", null)
        var done = false
        d.accepted.connect(function () {
            if (done) return
            done = true
            var urls = []
            for (var i = 0; i < d.fileUrls.length; ++i)
                urls.push(String(d.fileUrls[i]))
            var result = urls.length === 0 ? false : (multiple ? urls : urls[0])
            TestHooks.setDialogAnswer(entry, result)
            d.destroy()
            if (callback) callback(result)
        })
        d.rejected.connect(function () {
            if (done) return
            done = true
            TestHooks.setDialogAnswer(entry, false)
            d.destroy()
            if (callback) callback(false)
        })
        d.open()
        return d
    }

    function fileDialog(options, callback) {
        return openFileDialog("fileDialog", options, callback, true)
    }

    function fileSaveDialog(options, callback) {
        return openFileDialog("fileSaveDialog", options, callback, false)
    }

    Component { id: messageComponent; MessageWindow {} }
    Component { id: customComponent; CustomWindow {} }
    Component { id: fileComponent; FileDialog {} }
}
