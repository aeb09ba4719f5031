.pragma library
// Which standard buttons a message box shows, in its order, and which of them Return and
// Escape stand for. Button values are those of StandardButton (QtQuick.Dialogs), which a
// library script cannot import: they are written out here.

var Ok = 0x00000400, Save = 0x00000800, SaveAll = 0x00001000, Open = 0x00002000
var Yes = 0x00004000, YesToAll = 0x00008000, No = 0x00010000, NoToAll = 0x00020000
var Abort = 0x00040000, Retry = 0x00080000, Ignore = 0x00100000, Close = 0x00200000
var Cancel = 0x00400000, Discard = 0x00800000, Help = 0x01000000, Apply = 0x02000000
var Reset = 0x04000000, RestoreDefaults = 0x08000000
var NoButton = 0

// [value, label, name] in the order a box shows them.
var order = [
    [Ok, "确定", "Ok"], [Save, "保存", "Save"], [SaveAll, "全部保存", "SaveAll"], [Open, "打开", "Open"],
    [Yes, "是", "Yes"], [YesToAll, "全部是", "YesToAll"], [No, "否", "No"], [NoToAll, "全部否", "NoToAll"],
    [Abort, "中止", "Abort"], [Retry, "重试", "Retry"], [Ignore, "忽略", "Ignore"], [Close, "关闭", "Close"],
    [Cancel, "取消", "Cancel"], [Discard, "放弃", "Discard"], [Help, "帮助", "Help"], [Apply, "应用", "Apply"],
    [Reset, "重置", "Reset"], [RestoreDefaults, "恢复默认", "RestoreDefaults"]
]

// The entries of `order` that `buttons` asks for; Ok alone when it asks for none.
function shown(buttons) {
    var list = []
    for (var i = 0; i < order.length; ++i)
        if (buttons & order[i][0])
            list.push(order[i])
    if (list.length === 0)
        list.push(order[0])
    return list
}

function firstOf(buttons, prefer) {
    for (var i = 0; i < prefer.length; ++i)
        if (buttons & prefer[i])
            return prefer[i]
    return NoButton
}

// Return: the accepting button, else the only one. A box of Help or Reset alone has none, so
// Return never does what the user did not see highlighted.
function defaultButton(buttons) {
    var list = shown(buttons)
    var b = firstOf(buttons, [Ok, Yes, Save, Open, SaveAll, YesToAll, Retry, Apply])
    if (b !== NoButton)
        return b
    return list.length === 1 ? list[0][0] : NoButton
}

// Escape and the window's close button: the cancelling button, else the only one.
function escapeButton(buttons) {
    var list = shown(buttons)
    var b = firstOf(buttons, [Cancel, No, Close, Abort, Ignore])
    if (b !== NoButton)
        return b
    return list.length === 1 ? list[0][0] : NoButton
}
