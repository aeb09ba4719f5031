// The picker of a recognition run: asks for the recognition run page with the payload.
import QtQuick 2.12

IntakedeskBase {
    id: recognition
    objectName: "intakedeskRecognition"
    // The run page's properties; the scanning home page opens it.
    signal openRun(var props)
    onOpen: {
        var props = data.exam !== undefined
            ? { exam_data: data.exam, scanToUser: "", userId: "", uuidPapers: data.uuidPapers }
            : { scanToUser: data.scanToUser, uuidPapers: data.uuidPapers, userId: recognition.userId }
        if (data.paper)
            props.paper = data.paper
        openRun(props)
    }
}
