// The application's icon font (its file is among the application's resources); `name` is its family for font.family. Each glyph text is one
// character of the private-use area.
import QtQuick 2.12

FontLoader {
    source: "qrc:/Application/fonts/iconfont.ttf"
    readonly property string qq: "\uf11a"
    readonly property string weibo: "\uf12a"
    readonly property string wechat: "\uf09a"
    readonly property string camera: "\ue80b"
    readonly property string computer: "\ue806"
    readonly property string share: "\ue802"
    readonly property string answer: "\ue80c"
    readonly property string face: "\ue823"
    readonly property string character: "\ue84a"
    readonly property string file: "\ue872"
    readonly property string clock: "\ue834"
    readonly property string add: "\ue888"
    readonly property string paly: "\ue81e"
    readonly property string rightArrow: "\ue832"
    readonly property string rightArrow2: "\ue861"
    readonly property string search: "\ue893"
    readonly property string edit: "\ue880"
    readonly property string del: "\ue879"
    readonly property string send: "\ue874"
    readonly property string up: "\ue898"
    readonly property string down: "\ue899"
    readonly property string setting: "\ue854"
    readonly property string filter: "\ue89b"
    readonly property string disable: "\ue8a1"
}
