.pragma library
// The dialog windows open now, oldest first, across every dialog service of the application,
// so that a new one is placed where it hides none of them wholly.

var windows = []

function add(w) {
    // A window destroyed with its owner (a context rebuilt) reads back nothing: it is gone.
    windows = windows.filter(function (o) { return o !== w && o && o.visible !== undefined })
    windows.push(w)
}

function remove(w) {
    windows = windows.filter(function (o) { return o !== w })
}

// The newest open dialog other than `except`, as {x, y, width, height}, or null.
function newest(except) {
    for (var i = windows.length - 1; i >= 0; --i) {
        var w = windows[i]
        if (w && w !== except && w.visible === true)
            return { x: w.x, y: w.y, width: w.width, height: w.height }
    }
    return null
}
