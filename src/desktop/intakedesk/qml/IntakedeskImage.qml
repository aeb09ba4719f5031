// The picker of an image-only run: asks for the image-only run page for the chosen teacher.
import QtQuick 2.12

IntakedeskBase {
    id: imagePicker
    objectName: "intakedeskImage"
    // The run page's properties; the scanning home page opens it.
    signal openRun(var props)
    onOpen: openRun({ scanToUser: data.scanToUser === undefined ? "" : data.scanToUser,
                      userId: imagePicker.userId })
}
