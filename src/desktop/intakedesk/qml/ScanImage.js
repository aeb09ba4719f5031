// Pure rules of the image-only run page: pairs, the upload chain's position, what "完成扫描"
// submits and counts. Page entries are {filename, uuid, flag, del}; flag is an UploadState.
.pragma library
.import "UploadState.js" as UploadState

// The address request's file name for a page's picture: BMP files are announced as such,
// everything else the page handles is JPEG.
function addressName(path) {
    return /\.bmp$/i.test(String(path)) ? "img.bmp" : "img.jpg"
}

// Where the upload chain stands after moving past deleted pages. A deleted pair whose uploads
// still run holds the chain until they answer, so only one pair is ever in flight.
function skipDeleted(images, curr) {
    var i = curr
    while (i < images.length && images[i].del && images[i].flag !== UploadState.Sending)
        i += 1
    return i
}

// The first page of the pair to send now, or -1 when the chain has nothing to send: at the end,
// at a page already in hand, or waiting for the pair's second page.
function pairToSend(images, curr) {
    if (curr >= images.length || images[curr].flag >= UploadState.Sending)
        return -1
    if (curr + 1 >= images.length)
        return -1
    return curr
}

// The pages that make up the last complete pair: a lone last page after the end of the batch
// never finds its partner, so the chain is done once it has passed every complete pair.
function chainDone(scanCount, currUpload) {
    return currUpload >= scanCount - scanCount % 2
}

// "完成扫描": offered while pages may still come (it then asks to leave) and once the batch has
// ended and the chain is done.
function finishEnabled(completedScan, scanCount, currUpload) {
    return completedScan < 0 || chainDone(scanCount, currUpload)
}

// The page indices deleted together with page idx: both of its pair, the last first. A page
// whose partner has not arrived is deleted alone only once no page can come any more.
function deletion(idx, count, ended) {
    var other = idx % 2 === 0 ? idx + 1 : idx - 1
    if (other < count)
        return other > idx ? [other, idx] : [idx, other]
    return ended ? [idx] : []
}

// What a finish submits and counts: the uuid of every pair whose two pages are uploaded and not
// deleted (in page order), the uploaded pages of those pairs (u) and the failed pages (e).
function summary(images) {
    var ids = []
    var u = 0
    var e = 0
    var pending = null
    for (var i = 0; i < images.length; ++i) {
        var p = images[i]
        if (p.del)
            continue
        if (p.flag === UploadState.Uploaded) {
            if (pending !== null && p.uuid === pending) {
                ids.push(p.uuid)
                u += 2
                pending = null
            } else {
                pending = p.uuid
            }
        } else if (p.flag === UploadState.Failed) {
            e += 1
        }
    }
    return { ids: ids, u: u, e: e }
}

function confirmText(scanCount, u, e) {
    return "本次共扫描试卷" + scanCount + "份，有效上传试卷" + u + "份，异常试卷" + e + "份\n是否保存本次试卷数据？"
}

// The address reply when it is usable: a uuid and two signed addresses; otherwise null.
function addressReply(r) {
    if (r === undefined || r === null || typeof r !== "object")
        return null
    if (typeof r.uuid !== "string" || r.uuid === "")
        return null
    var urls = r.signed_urls
    if (!Array.isArray(urls) || urls.length < 2 || typeof urls[0] !== "string" || typeof urls[1] !== "string")
        return null
    return { uuid: r.uuid, urls: [urls[0], urls[1]] }
}
