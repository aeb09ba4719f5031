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
