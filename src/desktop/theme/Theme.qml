pragma Singleton
import QtQml 2.12

// The desktop's colours and font sizes, named by what they are for, so that the pages of every
// plug-in agree and a change of look is made here once. Some roles share a value and still keep
// names of their own, so that one can change without the other. Font sizes are in pixels, those
// whose name ends in Pt in points (they follow the screen's resolution).
QtObject {
    // ---------------------------------------------------------------- windows and pages
    // The log-in, password-reset and captcha windows.
    readonly property color windowBackground: "#ffffff"
    // Behind the header, the navigation and the pages of the main window.
    readonly property color pageBackground: "#F7F7F7"
    // Where a captcha picture is while it loads.
    readonly property color captchaBackground: "#F3F3F3"
    // The strip over the log-in window once a login has expired.
    readonly property color expiredStrip: "#90e94e27"

    // ---------------------------------------------------------------- branding
    // The defaults where the maker's settings give none.
    // The main window's header and the log-in button.
    readonly property color brandFill: "#FFF486"
    // The log-in banner and the header's name and address.
    readonly property color brandText: "#825121"
    readonly property color loginButtonText: "#85511F"
    readonly property color loginButtonBorder: "#EEE268"
    readonly property color userMenuBorder: "#EBDC4B"
    readonly property color userMenuHover: "#FFF8C4"

    // ---------------------------------------------------------------- text
    // Text, and the outline of a bordered button at rest.
    readonly property color text: "black"
    // Secondary or unavailable text: the forgotten-password link, back arrows, read-only
    // fields, a menu header or entry that cannot be used now.
    readonly property color textMuted: "#999"
    // Captions under choices, a pager's page number.
    readonly property color textSecondary: "#666666"
    // What stands for absent content: a field's placeholder, the empty picture column.
    readonly property color textFaint: "#ccc"
    // Text and glyphs on a dark or coloured ground.
    readonly property color textInverse: "white"
    // Wrong or missing input, required marks, non-zero problem counts and their marks.
    readonly property color alert: "red"
    // A number or tag to see at once: the score, the uploaded count, the union mark.
    readonly property color emphasis: "red"
    // A sheet's missing-answer and missing-mark flags.
    readonly property color flagText: "#f39d39"
    // The same flags on a coloured row (the current sheet, a sheet with a number problem).
    readonly property color flagTextOnRow: "#a33a00"
    // Links of the review pages' tables and lists.
    readonly property color link: "#0066ff"
    // Links of the scanning pages.
    readonly property color scanLink: "#169bd5"
    // The links of the sheet list's head: the sheet count, the missing sheets, a problem count
    // while it is zero.
    readonly property color countLink: "blue"

    // ---------------------------------------------------------------- lines and outlines
    // Frames of boxes, panes, drop-downs and thumbnails; the scanning form's fields.
    readonly property color border: "#ccc"
    // One-pixel rules between rows, cells, sections and answers.
    readonly property color divider: "#ccc"
    // The rule under a page's title bar.
    readonly property color headerDivider: "#d3d3d3"
    // The review page's picture area and question list.
    readonly property color paneBorder: "#999"
    // Input controls at rest: text fields, combo boxes, tick boxes.
    readonly property color fieldBorder: "#999"
    // Text fields at rest where the window asks for a lighter look (password reset).
    readonly property color fieldBorderLight: "#e5e5e5"
    readonly property color fieldBorderHover: "#79e"
    readonly property color fieldBorderFocus: "#37b"
    // What is under the pointer or has focus: a bordered button's outline and label, a pager
    // button's outline, a small field's outline.
    readonly property color accent: "#82bcfa"
    // Outline and label of a bordered button that cannot be pressed; a toolbar glyph that
    // cannot be used.
    readonly property color buttonDisabled: "#ccc"
    // The scanning form's start button while it cannot start: a shade darker than the others.
    readonly property color startButtonDisabled: "#999999"
    // An icon button's outline under the pointer.
    readonly property color iconButtonBorder: "#B3B3B3"
    readonly property color pagerBorder: "#cdcdcd"

    // ---------------------------------------------------------------- fills
    // Text fields, the scanning form's fields, tick boxes.
    readonly property color fieldBackground: "#ffffff"
    // The shade along a text field's top edge.
    readonly property color fieldShade: "#e0e0e0"
    readonly property color comboBackground: "#f8f8f8"
    // Bordered buttons.
    readonly property color buttonBackground: "white"
    // Rows of lists, drop-downs and menus; a thumbnail's caption.
    readonly property color rowBackground: "white"
    // A drop-down's row under the pointer.
    readonly property color rowHover: "#eef1f6"
    // The review frame's menu entry under the pointer.
    readonly property color menuHover: "#eef4fb"
    // The review panel's question row being corrected.
    readonly property color rowEditing: "#eef4fb"
    // A choice cell of the review panel's question row: its border, and its fill when chosen.
    readonly property color answerCell: "#C5D3DC"
    // The current sheet of the sheet lists.
    readonly property color rowCurrent: "#f4ca54"
    // A sheet whose student number is unread or repeated.
    readonly property color rowError: "#f9c2be"
    // The highlighted name of the name search.
    readonly property color rowSearchCurrent: "#cde"
    // The chosen question of the AI proofreading.
    readonly property color rowQuestionChosen: "#fbe49d"
    // The header row of a list with columns.
    readonly property color tableHeader: "#eee"
    // The band that opens a group of questions.
    readonly property color sectionBand: "lightsteelblue"
    // A ticked tick box.
    readonly property color tick: "#3a8ee6"
    readonly property color pagerFill: "#f2f2f2"
    // A small filled button with a white label (the pager's jump).
    readonly property color darkButtonFill: "#666666"
    // The button beside the navigation, top to bottom.
    readonly property color sideButtonTop: "#f1f1f1"
    readonly property color sideButtonBottom: "#e4e4e4"
    // The review page's toolbar, a checked toolbar button and one under the pointer.
    readonly property color toolbar: "#778899"
    readonly property color toolbarChecked: "#30ffffff"
    readonly property color toolbarBorderHover: "#79e"

    // The marking-task lists: the band over the tasks not yet set, and the badges of a paper
    // marked on paper (read) or online.
    readonly property color taskBand: "#ffcc00"
    readonly property color taskHeaderDivider: "#cdcdcd"
    // The chosen row of a task or recognition list.
    readonly property color rowChosen: "#f3f3f3"
    readonly property color badgeReadBorder: "#249ede"
    readonly property color badgeReadText: "#0099cc"
    readonly property color badgeOnlineBorder: "#f6ed48"
    readonly property color badgeOnlineText: "#ffcc00"
    // The recognition run: the uploaded count, a sheet's state, its row links.
    readonly property color uploadedCount: "#00cc00"
    readonly property color stateNormal: "#59c83b"
    readonly property color rowLink: "#1e90ff"

    // ---------------------------------------------------------------- marks on the sheet
    // Student-number bubbles on the sheet picture: the digit read, and every bubble of a
    // column where none was read.
    readonly property color codeBubbleRead: "#00FF00"
    readonly property color codeBubbleUnread: "#FF00FF"
    // Confidence of a network's answer: reliable, middling, low.
    readonly property color levelHigh: "#5cc83b"
    readonly property color levelMiddle: "#f8cc46"
    readonly property color levelLow: "#eb3324"

    // ---------------------------------------------------------------- font sizes
    // Warnings under fields, menu entries, captions, the header's address.
    readonly property int fontSmall: 12
    // The letter in a choice cell of the review panel's question row.
    readonly property int fontCell: 10
    // The scanning page's counters.
    readonly property int fontCounter: 13
    // Button labels, bar titles, question group titles.
    readonly property int fontNormal: 14
    // The header's name and user, a small window's prompt.
    readonly property int fontLarge: 16
    readonly property int fontLoginButton: 18
    // A window's title.
    readonly property int fontTitle: 20
    readonly property int fontBanner: 24
    // The note in an empty picture column.
    readonly property int fontEmptyNote: 30
    // Icon-font glyphs: the user menu's arrow; toolbar and delete buttons.
    readonly property int iconSmall: 14
    readonly property int iconNormal: 18
    // Text in text fields.
    // The empty-list note of the score synchronisation.
    readonly property int fontEmptyListPt: 10
    readonly property int fontFieldPt: 11
    // The text of a page's message (the end of a scan) and its links.
    readonly property int fontMessagePt: 14
    // A scanning page's title line.
    readonly property int fontPageTitlePt: 16
    // A page's headline (how many sheets were saved).
    readonly property int fontHeadlinePt: 18
    // The back arrow of a list or page.
    readonly property int iconBackPt: 17
}
