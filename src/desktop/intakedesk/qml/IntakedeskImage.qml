// The picker of an image-only run: opens the image-only run page for the chosen teacher.
import QtQuick 2.12

IntakedeskBase {
    id: imagePicker
    objectName: "intakedeskImage"
    onOpen: {
        var page = home.runPage("ScanImageProcess.qml")
        if (!page)
            return
        breadcrumb.visible = false
        stack.push({ item: page, properties: { scanToUser: data.scanToUser === undefined ? "" : data.scanToUser,
                                               userId: imagePicker.userId }, immediate: true })
    }
}
