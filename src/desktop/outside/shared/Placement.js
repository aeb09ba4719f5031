.pragma library
// Where a window of the given size stands centred on an area {x, y, width, height} (its parent
// window, else its screen), never above or left of the area.

function centred(area, width, height) {
    var a = area || {}
    var ax = Number(a.x) || 0, ay = Number(a.y) || 0
    var aw = Number(a.width) || 0, ah = Number(a.height) || 0
    return { x: Math.round(ax + Math.max(0, (aw - width) / 2)),
             y: Math.round(ay + Math.max(0, (ah - height) / 2)) }
}

// True when the rectangle {x, y, width, height} lies wholly inside `over`.
function inside(r, over) {
    return r.x >= over.x && r.y >= over.y && r.x + r.width <= over.x + over.width
           && r.y + r.height <= over.y + over.height
}

// Where a dialog of the given size stands: centred on its area, unless it would hide the dialog
// `under` (open already, {x, y, width, height}) wholly; then `step` down and right of it, so
// that the title and the edge of the one behind still show.
function placeOver(area, width, height, under, step) {
    var at = centred(area, width, height)
    if (!under || !inside(under, { x: at.x, y: at.y, width: width, height: height }))
        return at
    return { x: Math.round(Number(under.x) + step), y: Math.round(Number(under.y) + step) }
}
