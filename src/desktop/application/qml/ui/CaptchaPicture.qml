// The box of a picture captcha (100 x 44): the picture of the current token, a busy indicator
// while it is on its way, and "点击刷新" when it could not be had. A click asks for another
// captcha (`clicked`); the owner sets the new token.
import QtQuick 2.12
import QtQuick.Controls 2.12 as C
import qv.cadrel.Theme 1.0
import "Captcha.js" as Captcha

Rectangle {
    id: box
    // The API base and the token of the captcha to show; an empty token shows nothing.
    property string base
    property string token
    // Image.Null (no token), Image.Loading, Image.Ready or Image.Error.
    readonly property int status: token === "" ? Image.Null : fetchStatus === Image.Ready ? picture.status : fetchStatus
    property int fetchStatus: Image.Null
    signal clicked()

    width: 100
    height: 44
    color: Theme.captchaBackground

    onTokenChanged: fetch()
    onBaseChanged: fetch()

    // Without request headers, and uncached: every token is fetched once.
    function fetch() {
        picture.source = ""
        if (token === "" || base === "") {
            fetchStatus = Image.Null
            return
        }
        fetchStatus = Image.Loading
        var asked = token
        var xhr = new XMLHttpRequest()
        xhr.onreadystatechange = function () {
            if (xhr.readyState !== XMLHttpRequest.DONE || asked !== box.token)
                return
            if (xhr.status !== 200 || !xhr.response) {
                fetchStatus = Image.Error
                return
            }
            picture.source = Captcha.pictureUrl(xhr.getResponseHeader("Content-Type"), new Uint8Array(xhr.response))
            fetchStatus = Image.Ready
        }
        xhr.open("GET", base + "/captchas/" + encodeURIComponent(asked))
        xhr.responseType = "arraybuffer"
        xhr.send()
    }

    C.BusyIndicator {
        anchors.centerIn: parent
        width: 30
        height: 30
        running: box.visible && box.status === Image.Loading
        visible: running
    }
    Image {
        id: picture
        objectName: "captchaPicture"
        anchors.fill: parent
        cache: false
    }
    Text {
        objectName: "captchaFailed"
        anchors.centerIn: parent
        visible: box.status === Image.Error
        text: "点击刷新"
        color: Theme.textMuted
        font.pixelSize: Theme.fontSmall
        textFormat: Text.PlainText
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: box.clicked()
    }
}
