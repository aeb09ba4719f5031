// The picker of a recognition run: opens the recognition run page with the payload.
import QtQuick 2.12

IntakedeskBase {
    id: recognition
    objectName: "intakedeskRecognition"
    onOpen: {
        var page = home.runPage("IntakedeskProcess.qml")
        if (!page)
            return
        var props = data.exam !== undefined
            ? { exam_data: data.exam, scanToUser: "", userId: "", uuidPapers: data.uuidPapers }
            : { scanToUser: data.scanToUser, uuidPapers: data.uuidPapers, userId: recognition.userId }
        if (data.paper)
            props.paper = data.paper
        breadcrumb.visible = false
        stack.push({ item: page, properties: props, immediate: true })
    }
}
